/*
 * Turns parsed address steps back into command-line text, and reads number text as a whole number
 * or as dot-separated parts.
 */
#include "ma3sim/address.hpp"

namespace ma3sim {

std::string describe(const Step& s) {
  std::string out = s.keyword;
  if (!s.ids) return out;
  auto idText = [](const ID& id) { return id.isName ? "\"" + id.text + "\"" : id.text; };
  if (s.ids->from) out += " " + idText(*s.ids->from);
  if (s.ids->thru) out += " Thru";
  if (s.ids->to) out += " " + idText(*s.ids->to);
  return out;
}

std::string describe(const std::vector<Step>& path) {
  std::string out;
  for (const auto& s : path) out += (out.empty() ? "" : " ") + describe(s);
  return out;
}

bool parseIntText(const std::string& s, std::int64_t& out) {
  // Twelve digits stay far below the int64 limit, so the sum below cannot overflow; out is written
  // only on success.
  if (s.empty() || s.size() > 12) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

std::vector<std::string> splitDots(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    // Empty parts are kept: "1..2" gives "1", "" and "2", and an empty string gives one empty
    // part.
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace ma3sim
