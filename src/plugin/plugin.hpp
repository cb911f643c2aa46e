#pragma once
// The console plugin's files as Velkora ships them (generated from
// Velkora.lua and Velkora.xml at build time).
#include <string_view>

namespace plugin {

/// The command line that runs the plugin in the console: the object the
/// Setup tab asks the user to create is named "Velkora".
inline constexpr std::string_view kTrigger = "Plugin \"Velkora\"";

/// "Velkora.lua" byte for byte: CRLF line ends, BASE and FINGERPRINT as shipped.
std::string_view luaText();

/// "Velkora.xml" byte for byte.
std::string_view xmlText();

}  // namespace plugin
