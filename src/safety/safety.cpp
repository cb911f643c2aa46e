#include "safety/safety.hpp"

#include <re2/re2.h>

#include <vector>

#include "base/textform.hpp"

namespace safety {
namespace {

// The console reads keywords case-insensitively and accepts any unique
// abbreviation: "Del Sequence 5" deletes like "Delete Sequence 5", "Mo" is
// Move, and "/o" means "/Overwrite" (no other option starts with o). So the
// guard takes every abbreviation of Delete and Remove from three letters on,
// of Move from two, and of Overwrite from one; a false alarm costs a
// confirmation, a miss can wipe a show. Cut stays the full word: "Cu" is Cue.
// Beside them: the show-file commands (a new, loaded, deleted or saved show
// replaces or removes a show file), Clone (it writes the source's values into
// fixtures that have their own), Oops (it undoes the user's last action),
// Unblock (it drops the blocked values of cues) and Assign (it replaces what
// an executor or a DMX address held, which the guard cannot see).
const RE2& destructiveStart() {
  static const RE2 re(
      R"((?i)^(Del(e(te?)?)?|Rem(o(ve?)?)?|Mo(ve?)?|Cut|(Delete|New|Load|Save)Sh(ow?)?|Clo(ne?)?|Oo(ps?)?|)"
      R"(Unb(l(o(ck?)?)?)?|As(s(i(gn?)?)?)?)\b)");
  return re;
}
// /Overwrite replaces what it stores onto; /Remove takes stored values out.
const RE2& destructiveOption() {
  static const RE2 re(R"((?i)/(O(v(e(r(w(r(i(te?)?)?)?)?)?)?)?|Rem(o(ve?)?)?)\b)");
  return re;
}
// Store, and what it stores onto: a cue (a bare number, Cue, or the sequence
// or executor that holds it) merges by default, and Store Macro creates or
// keeps the macro. Everything else it stores onto (a group, a preset, a
// world, a MAtricks ...) has its content replaced unless the store merges.
const RE2& storeWord() {
  static const RE2 re(R"((?i)^St(o(re?)?)?$)");
  return re;
}
const RE2& keepingTarget() {
  static const RE2 re(R"((?i)^(Cue|Seq(u(e(n(ce?)?)?)?)?|Ex(e(c(u(t(or?)?)?)?)?)?|Mac(ro?)?)$)");
  return re;
}
const RE2& mergeOption() {
  static const RE2 re(R"((?i)^Merge$)");
  return re;
}
const RE2& readStart() {
  static const RE2 re(R"((?i)^(List|Dump|Export)\b)");
  return re;
}

// Whether the console reading this quote set could see a ";" as a separator.
// It quotes with double quotes; the stand-in also takes single quotes; a
// reader that ignores quotes splits at every ";". The guard classifies the
// commands under all three readings and keeps the worst, so that neither a
// quote of one kind inside one of the other nor a ";" inside a name can hide
// a command from it.
constexpr std::string_view kQuoteRules[] = {"\"", "\"'", ""};

// How deep command texts inside command texts are followed; deeper means the
// guard cannot see what would run, so it counts as destructive.
constexpr int kMaxDepth = 8;

// Code points; an invalid UTF-8 byte decodes as -1 and is none of these.
bool isControl(long r) { return (r >= 0 && r < 0x20) || r == 0x7F || (r >= 0x80 && r <= 0x9F); }
bool isLineBreak(long r) { return r == '\n' || r == '\r' || r == 0x85 || r == 0x2028 || r == 0x2029; }

// What the console skips before a keyword, and invisible characters that would
// hide the keyword from a reader of the log.
bool isBlank(long r) {
  return isControl(r) || base::isSpaceRune(r) || (r >= 0x200B && r <= 0x200D) || r == 0x2060 || r == 0xFEFF;
}

bool isQuote(char c, std::string_view quotes) { return quotes.find(c) != std::string_view::npos; }

// The commands of a line under one quote rule: split at ";" outside quotes
// and at every line break, which also ends an open quote.
std::vector<std::string_view> splitCommands(std::string_view line, std::string_view quotes) {
  std::vector<std::string_view> out;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < line.size();) {
    auto [r, n] = base::decodeRune(line, i);
    if (isLineBreak(r)) {
      out.push_back(line.substr(start, i - start));
      start = i + n;
      quote = 0;
    } else if (quote) {
      if (line[i] == quote) quote = 0;
    } else if (isQuote(line[i], quotes)) {
      quote = line[i];
    } else if (line[i] == ';') {
      out.push_back(line.substr(start, i - start));
      start = i + 1;
    }
    i += n;
  }
  out.push_back(line.substr(start));
  return out;
}

struct Token {
  std::string_view text;  // for a quoted token, the text between the quotes
  bool quoted = false;
  size_t start = 0;  // where the token begins in the command, quote included
};

std::vector<Token> tokens(std::string_view command, std::string_view quotes) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < command.size()) {
    auto [r, n] = base::decodeRune(command, i);
    if (isBlank(r)) {
      i += n;
      continue;
    }
    if (isQuote(command[i], quotes)) {
      size_t end = command.find(command[i], i + 1);
      size_t stop = end == std::string_view::npos ? command.size() : end;
      out.push_back({command.substr(i + 1, stop - i - 1), true, i});
      i = end == std::string_view::npos ? command.size() : end + 1;
      continue;
    }
    size_t j = i;
    while (j < command.size()) {
      auto [rj, nj] = base::decodeRune(command, j);
      if (isBlank(rj) || isQuote(command[j], quotes)) break;
      j += nj;
    }
    out.push_back({command.substr(i, j - i), false, i});
    i = j;
  }
  return out;
}

// The command after any leading white space, control or invisible characters.
std::string_view afterBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto [r, n] = base::decodeRune(s, i);
    if (!isBlank(r)) break;
    i += n;
  }
  return s.substr(i);
}

CommandClass higher(CommandClass a, CommandClass b) { return rank(b) > rank(a) ? b : a; }

CommandClass classifyAll(std::string_view line, int depth);

bool fullMatch(std::string_view s, const RE2& re) {
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), re);
}

// The letters a word begins with: "Group1" is Group to the console.
std::string_view leadingLetters(std::string_view word) {
  size_t n = 0;
  while (n < word.size() && ((word[n] >= 'A' && word[n] <= 'Z') || (word[n] >= 'a' && word[n] <= 'z'))) ++n;
  return word.substr(0, n);
}

// A Store that replaces the content of what it stores onto: the first word
// after Store that is not an option names the target; /Merge anywhere outside
// quotes keeps the content.
bool replacingStore(const std::vector<Token>& toks) {
  if (toks.empty() || toks[0].quoted || !fullMatch(toks[0].text, storeWord())) return false;
  bool merge = false;
  std::optional<std::string_view> target;
  for (size_t k = 1; k < toks.size(); ++k) {
    if (toks[k].quoted) continue;
    std::string_view t = toks[k].text;
    for (size_t slash = t.find('/'); slash != std::string_view::npos; slash = t.find('/', slash + 1)) {
      if (fullMatch(leadingLetters(t.substr(slash + 1)), mergeOption())) merge = true;
    }
    if (!target && t.front() != '/') target = leadingLetters(t);
  }
  // A bare Store, or one followed by a number, stores a cue.
  if (merge || !target || target->empty()) return false;
  return !fullMatch(*target, keepingTarget());
}

// The class of the command itself, by its first word and its options.
CommandClass ownClass(std::string_view command, const std::vector<Token>& toks) {
  std::string_view head = afterBlanks(command);
  const re2::StringPiece h(head.data(), head.size());
  const re2::StringPiece s(command.data(), command.size());
  if (RE2::PartialMatch(h, destructiveStart()) || RE2::PartialMatch(s, destructiveOption()) ||
      replacingStore(toks))
    return Destructive;
  if (RE2::PartialMatch(h, readStart())) return Read;
  return Write;
}

// A "Command" property holds a command line that runs later (a macro line, a
// cue's command): it is classified as if it were sent now. The value is the
// quoted text after the property name, or, unquoted, the rest of the command.
CommandClass classifyCommand(std::string_view command, std::string_view quotes, int depth) {
  auto toks = tokens(command, quotes);
  CommandClass best = ownClass(command, toks);
  for (size_t k = 0; k + 1 < toks.size() && best != Destructive; ++k) {
    if (!base::equalFoldASCII(toks[k].text, "Command")) continue;
    if (depth >= kMaxDepth) return Destructive;
    std::string_view stored = toks[k + 1].quoted ? toks[k + 1].text : command.substr(toks[k + 1].start);
    best = higher(best, classifyAll(stored, depth + 1));
  }
  return best;
}

// The highest class of the line's commands under one quote rule; none when
// every command is blank.
std::optional<CommandClass> classifyLine(std::string_view line, std::string_view quotes, int depth) {
  std::optional<CommandClass> best;
  for (std::string_view command : splitCommands(line, quotes)) {
    if (afterBlanks(command).empty()) continue;
    CommandClass c = classifyCommand(command, quotes, depth);
    best = best ? higher(*best, c) : c;
  }
  return best;
}

CommandClass classifyAll(std::string_view line, int depth) {
  std::optional<CommandClass> best;
  for (std::string_view quotes : kQuoteRules) {
    if (auto c = classifyLine(line, quotes, depth)) best = best ? higher(*best, *c) : *c;
  }
  return best.value_or(Write);
}

}  // namespace

int rank(CommandClass c) {
  if (c == Read) return 0;
  if (c == Destructive) return 2;
  return 1;
}

CommandClass classifySegment(std::string_view segment) {
  CommandClass best = Read;
  bool any = false;
  for (std::string_view quotes : kQuoteRules) {
    CommandClass c = classifyCommand(segment, quotes, 0);
    best = any ? higher(best, c) : c;
    any = true;
  }
  return best;
}

CommandClass Classify(std::string_view commandLine) { return classifyAll(commandLine, 0); }

std::optional<long> controlCharacter(std::string_view commandLine) {
  for (size_t i = 0; i < commandLine.size();) {
    auto [r, n] = base::decodeRune(commandLine, i);
    // A tab is plain white space to the console and to the guard alike.
    if ((isControl(r) && r != '\t') || r == 0x2028 || r == 0x2029) return r;
    i += n;
  }
  return std::nullopt;
}

bool IsReadOnly(const base::Env& env) {
  auto v = env("MA3_READ_ONLY");
  if (!v) return false;
  std::string s = *v;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s == "1" || s == "true" || s == "yes";
}

}  // namespace safety
