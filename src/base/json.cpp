#include "base/json.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/textform.hpp"

namespace base {

std::string formatJSONNumber(double x);  // textform.cpp

namespace {

void appendHex4(std::string& out, unsigned v) {
  out += "\\u";
  appendHex(out, v, 4);
}

// An ASCII byte the writer copies as it is.
bool plainASCII(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void writeString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (plainASCII(c)) {  // a run of them in one append: most text is nothing else
      size_t j = i + 1;
      while (j < s.size() && plainASCII(static_cast<unsigned char>(s[j]))) ++j;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (c < 0x80) {
      if (const char* e = shortEscape(c))
        out += e;
      else if (c < 0x20 || c == '<' || c == '>' || c == '&')
        appendHex4(out, c);
      else
        out += static_cast<char>(c);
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

// Iterative, so that no nesting depth can exhaust the stack; writing stops
// once the text is longer than `limit`.
template <class J>
void writeValue(std::string& out, const J& root, int indent, size_t limit) {
  struct Frame {
    const J* v;
    typename J::const_iterator it;
  };
  std::vector<Frame> stack;
  auto over = [&] { return out.size() > limit; };
  // False when the indentation was cut at the limit: nothing may follow it.
  auto newline = [&](size_t depth) {
    if (indent <= 0) return true;
    out += '\n';
    const size_t n = static_cast<size_t>(indent) * depth;
    const size_t room =
        limit == std::string::npos ? n : limit + 1 - std::min(out.size(), limit + 1);  // npos: no limit
    out.append(std::min(n, room), ' ');
    return n <= room;
  };
  // Writes a scalar or an empty container whole; opens any other container.
  auto open = [&](const J& v) {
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
      case nlohmann::json::value_t::array:
      case nlohmann::json::value_t::object:
        if (v.empty()) {
          out += v.is_array() ? "[]" : "{}";
          return;
        }
        out += v.is_array() ? '[' : '{';
        stack.push_back(Frame{&v, v.cbegin()});
        return;
    }
  };
  open(root);
  while (!stack.empty() && !over()) {
    Frame& f = stack.back();
    if (f.it == f.v->cend()) {
      const bool isArray = f.v->is_array();
      stack.pop_back();
      if (!newline(stack.size())) return;
      out += isArray ? ']' : '}';
      continue;
    }
    if (f.it != f.v->cbegin()) out += ',';
    if (!newline(stack.size())) return;
    if (f.v->is_object()) {
      writeString(out, f.it.key());
      out += indent > 0 ? ": " : ":";
    }
    const J& child = *f.it;
    ++f.it;
    open(child);  // may grow the stack: `f` is not used after this
  }
}

}  // namespace

bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Result<JSON> parseJSON(std::string_view text) {
  // Nesting is measured before parsing, so nothing walks into an unbounded
  // depth (and no parse callback: it would rescan each container).
  if (nestsDeeperThan(text, kMaxJSONDepth))
    return fail("nested deeper than " + std::to_string(kMaxJSONDepth));
  try {
    JSON root = JSON::parse(text.begin(), text.end());
    // Numbers are doubles on the wire. They are turned so after the parse, in
    // one pass: a parse callback makes the reader rescan the enclosing array
    // or object at the end of every object, which grows with the square of a
    // list of records.
    std::vector<JSON*> todo{&root};
    while (!todo.empty()) {
      JSON* j = todo.back();
      todo.pop_back();
      if (j->is_number_integer() || j->is_number_unsigned())
        *j = j->get<double>();
      else if (j->is_structured())
        for (auto& child : *j) todo.push_back(&child);
    }
    return root;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string writeJSON(const JSON& v) {
  std::string out;
  writeValue(out, v, 0, std::string::npos);
  return out;
}
std::string writeJSON(const OrderedJSON& v) {
  std::string out;
  writeValue(out, v, 0, std::string::npos);
  return out;
}
std::string writeJSONIndent(const JSON& v) {
  std::string out;
  writeValue(out, v, 2, std::string::npos);
  return out;
}
std::string writeJSONIndent(const OrderedJSON& v) {
  std::string out;
  writeValue(out, v, 2, std::string::npos);
  return out;
}
std::string writeJSONIndentCapped(const JSON& v, size_t maxBytes) {
  std::string out;
  writeValue(out, v, 2, maxBytes);
  return out;
}
std::string jsonString(std::string_view s) {
  std::string out;
  writeString(out, s);
  return out;
}
std::string jsonNumber(double x) { return std::isfinite(x) ? formatJSONNumber(x) : "null"; }

}  // namespace base
