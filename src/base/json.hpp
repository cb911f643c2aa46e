#pragma once
// JSON reading and the one JSON writer all of Velkora's output goes through.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace base {

using JSON = nlohmann::json;                 // objects keep keys in byte order
using OrderedJSON = nlohmann::ordered_json;  // objects keep insertion order (records)

/// How deeply arrays and objects may nest in JSON that comes from outside.
/// Deeper text is refused while parsing, before anything recurses over it.
inline constexpr int kMaxJSONDepth = 256;
/// True when brackets outside strings nest deeper than `limit`; a scan, no parse.
bool nestsDeeperThan(std::string_view text, int limit);

/// Parses JSON text; every number becomes a double, as in the wire format.
/// Fails with the parser's message on invalid input, and with "nested deeper
/// than 256" past kMaxJSONDepth.
Result<JSON> parseJSON(std::string_view text);

/// Compact JSON: no white space, keys in the object's order (byte order for
/// JSON), <>& as \u003c \u003e \u0026, U+2028/9 escaped, invalid UTF-8 as
/// U+FFFD, numbers shortest (plain in 1e-6 <= |x| < 1e21, else 1e+21, 1e-7).
std::string writeJSON(const JSON& v);
std::string writeJSON(const OrderedJSON& v);

/// The same encoding, indented by two spaces per level, no final line end.
std::string writeJSONIndent(const JSON& v);
std::string writeJSONIndent(const OrderedJSON& v);

/// writeJSONIndent that stops writing once the text is longer than maxBytes:
/// the first maxBytes bytes are those of the whole text, and a result longer
/// than maxBytes says that the text went on. Time and memory follow maxBytes,
/// not the depth or size of the value.
std::string writeJSONIndentCapped(const JSON& v, size_t maxBytes);

/// A JSON string literal (with quotes) in the writer's escaping.
std::string jsonString(std::string_view s);

/// A JSON number in the writer's form ("5", "1e+21", "1e-7").
std::string jsonNumber(double x);

}  // namespace base
