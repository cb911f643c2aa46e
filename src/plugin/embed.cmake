# Turns the plugin's two files into a C++ source that carries their bytes.
# Run at build time: cmake -DLUA=... -DXML=... -DOUT=... -P embed.cmake
function(byte_array var file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Twenty bytes per line keeps the generated file readable in a diff tool.
  string(REPEAT "0x[0-9a-f][0-9a-f]," 20 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  set(${var} "${bytes}" PARENT_SCOPE)
endfunction()

byte_array(lua_bytes "${LUA}")
byte_array(xml_bytes "${XML}")

file(WRITE "${OUT}.tmp" "// Generated from Velkora.lua and Velkora.xml by embed.cmake; do not edit.
#include \"plugin/plugin.hpp\"

namespace plugin {
namespace {
// A final NUL keeps the arrays non-empty; it is not part of the text.
const unsigned char kLua[] = {
    ${lua_bytes}0x00};
const unsigned char kXML[] = {
    ${xml_bytes}0x00};
}  // namespace

std::string_view luaText() { return {reinterpret_cast<const char*>(kLua), sizeof kLua - 1}; }
std::string_view xmlText() { return {reinterpret_cast<const char*>(kXML), sizeof kXML - 1}; }

}  // namespace plugin
")
file(RENAME "${OUT}.tmp" "${OUT}")
