// Unicode simple case folding for the case-insensitive element lookups.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/textform.hpp"
#include "xmltree/xmltree.hpp"

namespace xmltree {
namespace {

struct FoldPair {
  uint32_t from, to;
};

constexpr FoldPair kFolds[] = {
#include "xmltree/casefold_table.inc"
};

uint32_t foldRune(uint32_t r) {
  auto it = std::lower_bound(std::begin(kFolds), std::end(kFolds), r,
                             [](const FoldPair& p, uint32_t v) { return p.from < v; });
  return it != std::end(kFolds) && it->from == r ? it->to : r;
}

void appendRune(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace

std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
      ++i;
      continue;
    }
    auto [r, n] = base::decodeRune(s, i);
    if (r < 0)
      out += s[i];  // invalid bytes compare as themselves
    else
      appendRune(out, foldRune(static_cast<uint32_t>(r)));
    i += n;
  }
  return out;
}

}  // namespace xmltree
