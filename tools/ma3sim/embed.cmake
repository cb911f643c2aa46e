# Turns the demo show into a C++ source, so ma3sim runs without its source tree.
# cmake -DIN=demo.json -DOUT=demo_show.cpp -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include \"ma3sim/show.hpp\"\n\nnamespace ma3sim {\nnamespace {\nconst unsigned char kDemo[] = {\n${bytes}};\n}  // namespace\n\nstd::string_view demoShowJSON() { return {reinterpret_cast<const char*>(kDemo), sizeof kDemo}; }\n\n}  // namespace ma3sim\n")
file(RENAME "${OUT}.tmp" "${OUT}")
