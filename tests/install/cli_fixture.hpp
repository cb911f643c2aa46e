#pragma once
// The plugin texts that the command-line test tool carries.
#include <string>

namespace installtest {

inline const std::string kCLILua =
    "-- Velkora\r\nlocal BASE = \"@MA3_SHARED_DIR@\"\r\nlocal FINGERPRINT = \"dev\"\r\nreturn main\r\n";
inline const std::string kCLIXML = "<?xml version=\"1.0\"?>\r\n<GMA3><Plugin Name=\"Velkora\"/></GMA3>\r\n";

}  // namespace installtest
