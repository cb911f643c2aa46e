#pragma once
// The value text forms every message, command line and request uses.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace base {

/// Shortest round-trip digits; plain for 1e-4 <= |x| < 1e6 (and 0), else
/// exponent form with sign and at least two digits ("1e+06", "2.5e-05").
std::string formatG(double x);

/// Plain decimal notation, never an exponent, fewest round-trip digits
/// ("1000000000000000000000" for 1e21, "0.0000001" for 1e-7).
std::string formatPlain(double x);

/// Default text form of a JSON value ("%v"): strings as they are, numbers
/// via formatG, "true"/"false", "<nil>" for null, "[a b]", "map[k:v]".
std::string vform(const nlohmann::json& v);
inline std::string vform(std::string_view s) { return std::string(s); }
inline std::string vform(const char* s) { return std::string(s); }
std::string vform(double x);
std::string vform(std::int64_t i);
inline std::string vform(int i) { return vform(static_cast<std::int64_t>(i)); }
inline std::string vform(bool b) { return b ? "true" : "false"; }

/// Double-quoted text with backslash escapes ("%q"); invalid UTF-8 bytes as
/// \xNN, non-printable characters as \xNN, \uNNNN or \UNNNNNNNN.
std::string quote(std::string_view s);

/// The backslash escape quoted text and JSON share for `c` (\" \\ \b \f \n \r \t); null for any other.
const char* shortEscape(long c);
/// Appends the low `width` hex digits of `v`, lower case.
void appendHex(std::string& out, unsigned long v, int width);
/// Two lower-case hex digits per byte of `data` (digests, ids, colours).
std::string hexBytes(const unsigned char* data, size_t n);

/// Decodes one UTF-8 sequence at s[i]: (code point, size), or (-1, 1) when invalid.
std::pair<long, size_t> decodeRune(std::string_view s, size_t i);

/// Equality ignoring ASCII letter case (other bytes compared as they are).
bool equalFoldASCII(std::string_view a, std::string_view b);
/// Prefix test ignoring ASCII letter case.
bool hasPrefixFoldASCII(std::string_view s, std::string_view prefix);
/// ASCII lower case of a text (other bytes unchanged).
std::string lowerASCII(std::string_view s);

/// Replaces invalid UTF-8 sequences with U+FFFD.
std::string toValidUTF8(std::string_view s);

/// True for the Unicode White_Space characters (ASCII blanks, NEL, NBSP,
/// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isSpaceRune(long r);

/// The view without leading and trailing white space (isSpaceRune).
std::string_view trimSpace(std::string_view s);

}  // namespace base
