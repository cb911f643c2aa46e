#include "base/textform.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace base {
namespace {

struct Digits {
  bool neg = false;
  std::string digits;  // significant digits, no leading zeros (except "0")
  int exp = 0;         // decimal exponent of the first digit (d.ddd × 10^exp)
};

// Shortest round-trip digits, taken from the scientific form so that large
// values never print their exact binary expansion.
Digits shortestDigits(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  Digits d;
  if (!s.empty() && s[0] == '-') {
    d.neg = true;
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  for (char c : mant)
    if (c != '.') d.digits.push_back(c);
  int ex = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), ex);
  d.exp = ex;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string layoutExp(const Digits& d, bool jsonStyle) {
  std::string out = d.neg ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += d.exp < 0 ? '-' : '+';
  int a = std::abs(d.exp);
  if (a < 10 && !(jsonStyle && d.exp < 0)) out += '0';
  out += std::to_string(a);
  return out;
}

std::string layoutPlain(const Digits& d) {
  std::string out = d.neg ? "-" : "";
  const std::string& g = d.digits;
  int point = d.exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += g;
  } else if (static_cast<size_t>(point) >= g.size()) {
    out += g;
    out.append(static_cast<size_t>(point) - g.size(), '0');
  } else {
    out.append(g, 0, static_cast<size_t>(point));
    out += '.';
    out.append(g, static_cast<size_t>(point));
  }
  return out;
}

std::string nonFinite(double x) {
  if (std::isnan(x)) return "NaN";
  return x > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::pair<long, size_t> decodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && n >= 2 && cont(i + 1)) return {((c & 0x1F) << 6) | (b(i + 1) & 0x3F), 2};
  if (c >= 0xE0 && c <= 0xEF && n >= 3 && cont(i + 1) && cont(i + 2)) {
    long r = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    return {-1, 1};
  }
  if (c >= 0xF0 && c <= 0xF4 && n >= 4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    long r = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
  }
  return {-1, 1};
}

namespace {

// Printable as a quoted text shows it: letters, marks, numbers, punctuation,
// symbols and the ASCII space. Controls, format characters, separators other
// than space, private use and non-characters are escaped.
bool isPrint(long r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r <= 0xA0 || r == 0xAD) return false;
  if ((r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x890 || r == 0x891 ||
      r == 0x8E2 || r == 0x180E || r == 0x1680)
    return false;
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) ||
      r == 0x3000)
    return false;
  if (r >= 0xD800 && r <= 0xF8FF) return false;  // surrogates and private use
  if ((r >= 0xFDD0 && r <= 0xFDEF) || r == 0xFEFF || (r >= 0xFFF0 && r <= 0xFFFB)) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE, U+xFFFF in every plane
  if (r == 0x110BD || r == 0x110CD || (r >= 0x13430 && r <= 0x1343F) || (r >= 0x1BCA0 && r <= 0x1BCA3) ||
      (r >= 0x1D173 && r <= 0x1D17A))
    return false;
  if (r >= 0xE0000 && r <= 0xE0FFF) return r >= 0xE0100 && r <= 0xE01EF;  // tags no, selectors yes
  if (r >= 0xF0000) return false;                                         // supplementary private use
  return true;
}

}  // namespace

void appendHex(std::string& out, unsigned long v, int width) {
  static const char* kHex = "0123456789abcdef";
  for (int i = width - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xF];
}

std::string hexBytes(const unsigned char* data, size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) appendHex(out, data[i], 2);
  return out;
}

const char* shortEscape(long c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

std::string formatG(double x) {
  if (!std::isfinite(x)) return nonFinite(x);
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  Digits d = shortestDigits(x);
  if (d.exp < -4 || d.exp >= 6) return layoutExp(d, false);
  return layoutPlain(d);
}

std::string formatPlain(double x) {
  if (!std::isfinite(x)) return nonFinite(x);
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  return layoutPlain(shortestDigits(x));
}

std::string formatJSONNumber(double x);  // used by json.cpp

std::string formatJSONNumber(double x) {
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  Digits d = shortestDigits(x);
  double a = std::fabs(x);
  if (a < 1e-6 || a >= 1e21) return layoutExp(d, true);
  return layoutPlain(d);
}

std::string vform(double x) { return formatG(x); }
std::string vform(std::int64_t i) { return std::to_string(i); }

std::string vform(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "<nil>";
    case nlohmann::json::value_t::string:
      return v.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return formatG(v.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        out += vform(e);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {  // json objects iterate in key order
        if (!first) out += ' ';
        first = false;
        out += k + ":" + vform(e);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::binary:
      return "<binary>";
  }
  return "";
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto [r, size] = decodeRune(s, i);
    if (r < 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (const char* e = shortEscape(r)) {
          out += e;
        } else if (isPrint(r)) {
          out.append(s.substr(i, size));
        } else if (r < 0x80) {
          out += "\\x";
          appendHex(out, static_cast<unsigned long>(r), 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, static_cast<unsigned long>(r), 4);
        } else {
          out += "\\U";
          appendHex(out, static_cast<unsigned long>(r), 8);
        }
    }
    i += size;
  }
  return out + "\"";
}

namespace {
char lowerASCIIChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerASCIIChar(a[i]) != lowerASCIIChar(b[i])) return false;
  return true;
}

bool hasPrefixFoldASCII(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalFoldASCII(s.substr(0, prefix.size()), prefix);
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCIIChar(c);
  return out;
}

std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto [r, size] = decodeRune(s, i);
    if (r < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(i, size));
    i += size;
  }
  return out;
}

bool isSpaceRune(long r) {
  if (r <= 0x20) return r == ' ' || (r >= '\t' && r <= '\r');
  if (r < 0x85) return false;
  return r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 ||
         r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    auto [r, n] = decodeRune(s, b);
    if (!isSpaceRune(r)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last sequence (at most four bytes).
    size_t k = e - 1;
    while (k > b && e - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    auto [r, n] = decodeRune(s, k);
    if (k + n != e || !isSpaceRune(r)) break;
    e = k;
  }
  return s.substr(b, e - b);
}

}  // namespace base
