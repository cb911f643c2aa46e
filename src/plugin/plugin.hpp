#pragma once
// The console plugin's files as Velkora ships them (generated from
// Velkora.lua and Velkora.xml at build time).
#include <string_view>

namespace plugin {

/// "Velkora.lua" byte for byte: CRLF line ends, BASE and FINGERPRINT as shipped.
std::string_view luaText();

/// "Velkora.xml" byte for byte.
std::string_view xmlText();

}  // namespace plugin
