#include "base/json.hpp"

#include <cmath>

#include "base/textform.hpp"

namespace base {

std::string formatJSONNumber(double x);  // textform.cpp

namespace {

void appendHex4(std::string& out, unsigned v) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  for (int i = 3; i >= 0; --i) out += hex[(v >> (4 * i)) & 0xF];
}

void writeString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          appendHex4(out, c);
          break;
        default:
          if (c < 0x20)
            appendHex4(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    auto [r, len] = decodeRune(s, i);
    if (r < 0) {  // invalid byte: written as U+FFFD so the output stays valid UTF-8
      appendHex4(out, 0xFFFD);
      ++i;
      continue;
    }
    std::string_view seq = s.substr(i, len);
    if (seq == "\xE2\x80\xA8")
      out += "\\u2028";
    else if (seq == "\xE2\x80\xA9")
      out += "\\u2029";
    else
      out.append(seq);
    i += len;
  }
  out += '"';
}

template <class J>
void writeValue(std::string& out, const J& v, int indent, int depth) {
  auto newline = [&](int d) {
    if (indent <= 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float: {
      double x = v.template get<double>();
      out += std::isfinite(x) ? formatJSONNumber(x) : "null";
      return;
    }
    case nlohmann::json::value_t::string:
      writeString(out, v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      if (v.empty()) {
        out += ']';
        return;
      }
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        writeValue(out, e, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      if (v.empty()) {
        out += '}';
        return;
      }
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        writeString(out, it.key());
        out += indent > 0 ? ": " : ":";
        writeValue(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

Result<Json> parseJSON(std::string_view text) {
  // Numbers are doubles on the wire; turn integers into doubles as they arrive.
  auto cb = [](int, Json::parse_event_t ev, Json& parsed) {
    if (ev == Json::parse_event_t::value && (parsed.is_number_integer() || parsed.is_number_unsigned()))
      parsed = parsed.get<double>();
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), cb);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string writeJSON(const Json& v) {
  std::string out;
  writeValue(out, v, 0, 0);
  return out;
}
std::string writeJSON(const OrderedJson& v) {
  std::string out;
  writeValue(out, v, 0, 0);
  return out;
}
std::string writeJSONIndent(const Json& v) {
  std::string out;
  writeValue(out, v, 2, 0);
  return out;
}
std::string writeJSONIndent(const OrderedJson& v) {
  std::string out;
  writeValue(out, v, 2, 0);
  return out;
}
std::string jsonString(std::string_view s) {
  std::string out;
  writeString(out, s);
  return out;
}
std::string jsonNumber(double x) { return std::isfinite(x) ? formatJSONNumber(x) : "null"; }

}  // namespace base
