#include "safety/safety.hpp"

#include <re2/re2.h>

#include "base/textform.hpp"
#include "platform/platform.hpp"

namespace safety {
namespace {

// RE2's \s is [\t\n\f\r ] and its \b an ASCII word boundary, the console's
// notion of white space and word ends.
//
// The console reads keywords case-insensitively and accepts abbreviations:
// "Del Sequence 5" deletes like "Delete Sequence 5" and "/ov" means
// "/Overwrite". So the guard also takes every abbreviation of three or more
// letters of Delete, Remove and Move, and of two or more letters of
// Overwrite; a false alarm costs a confirmation, a miss can wipe a show.
// Cut stays the full word: "Cu" is Cue.
const RE2& destructiveStart() {
  static const RE2 re(R"((?i)^\s*(Del(e(te?)?)?|Rem(o(ve?)?)?|Mov(e)?|Cut)\b)");
  return re;
}
const RE2& destructiveOption() {
  static const RE2 re(R"((?i)/Ov(e(r(w(r(i(te?)?)?)?)?)?)?\b)");
  return re;
}
const RE2& readStart() {
  static const RE2 re(R"((?i)^\s*(List|Dump|Export)\b)");
  return re;
}

}  // namespace

int rank(CommandClass c) {
  if (c == Read) return 0;
  if (c == Destructive) return 2;
  return 1;
}

CommandClass classifySegment(std::string_view segment) {
  const re2::StringPiece s(segment.data(), segment.size());
  if (RE2::PartialMatch(s, destructiveStart()) || RE2::PartialMatch(s, destructiveOption()))
    return Destructive;
  if (RE2::PartialMatch(s, readStart())) return Read;
  return Write;
}

CommandClass Classify(std::string_view commandLine) {
  CommandClass best = Write;
  bool any = false;
  size_t start = 0;
  while (true) {
    size_t end = commandLine.find(';', start);
    std::string_view seg = commandLine.substr(start, end == std::string_view::npos ? end : end - start);
    if (!base::trimSpace(seg).empty()) {
      CommandClass c = classifySegment(seg);
      if (!any || rank(c) > rank(best)) best = c;
      any = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return best;
}

bool IsReadOnly() {
  auto v = platform::getEnv("MA3_READ_ONLY");
  if (!v) return false;
  std::string s = *v;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s == "1" || s == "true" || s == "yes";
}

}  // namespace safety
