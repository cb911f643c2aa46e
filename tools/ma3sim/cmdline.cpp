/*
 * Breaks a typed line into commands and a command into tokens. splitCommands cuts the text but
 * leaves the quotes in place, so that tokenize can read them again by the same rules. tokenize
 * hands each word to keywordOf, which finds the keyword and its full name. A word that matches
 * nothing still becomes a Word token, with Kw::None, and it is left to the caller to take it as a
 * name or refuse it. The constant keyword tables are the only shared state.
 */
#include "ma3sim/cmdline.hpp"

#include <cctype>

#include "base/textform.hpp"

namespace ma3sim {

namespace {

// A row of either table. In kKeywords the name is the full spelling handed back to callers; in
// kAliases it is a short form, and kw leads to the full row.
struct KeywordDef {
  const char* name;
  Kw kw;
};

// Real console keywords the stand-in does not execute are listed too, so an
// abbreviation is ambiguous exactly where it would be on the console.
const KeywordDef kKeywords[] = {
    {"At", Kw::At},
    {"Attribute", Kw::Attribute},
    {"ChangeDestination", Kw::ChangeDestination},
    {"Channel", Kw::Channel},
    {"Clear", Kw::Clear},
    {"ClearActive", Kw::ClearActive},
    {"ClearAll", Kw::ClearAll},
    {"ClearSelection", Kw::ClearSelection},
    {"Cue", Kw::Cue},
    {"Delete", Kw::Delete},
    {"Executor", Kw::Executor},
    {"Fixture", Kw::Fixture},
    {"Full", Kw::Full},
    {"Go+", Kw::GoPlus},
    {"Go-", Kw::GoMinus},
    {"Goto", Kw::Goto},
    {"Group", Kw::Group},
    {"Insert", Kw::Insert},
    {"Label", Kw::Label},
    {"List", Kw::List},
    {"Macro", Kw::Macro},
    {"Off", Kw::Off},
    {"On", Kw::On},
    {"Page", Kw::Page},
    {"Part", Kw::Part},
    {"Plugin", Kw::Plugin},
    {"Preset", Kw::Preset},
    {"Property", Kw::Property},
    {"ReloadPlugins", Kw::ReloadPlugins},
    {"Root", Kw::Root},
    {"Sequence", Kw::Sequence},
    {"Set", Kw::Set},
    {"Store", Kw::Store},
    {"Thru", Kw::Thru},
    {"Zero", Kw::Zero},
    {"Agenda", Kw::Unsupported},
    {"Appearance", Kw::Unsupported},
    {"Assign", Kw::Unsupported},
    {"Blind", Kw::Unsupported},
    {"Call", Kw::Unsupported},
    {"Copy", Kw::Unsupported},
    {"Cut", Kw::Unsupported},
    {"Default", Kw::Unsupported},
    {"Delay", Kw::Unsupported},
    {"Edit", Kw::Unsupported},
    {"Export", Kw::Unsupported},
    {"Fade", Kw::Unsupported},
    {"Fader", Kw::Unsupported},
    {"FaderMaster", Kw::Unsupported},
    {"Filter", Kw::Unsupported},
    {"Flash", Kw::Unsupported},
    {"Freeze", Kw::Unsupported},
    {"GoFastBack", Kw::Unsupported},
    {"GoFastForward", Kw::Unsupported},
    {"Highlight", Kw::Unsupported},
    {"If", Kw::Unsupported},
    {"Import", Kw::Unsupported},
    {"Invert", Kw::Unsupported},
    {"Kill", Kw::Unsupported},
    {"Layout", Kw::Unsupported},
    {"Learn", Kw::Unsupported},
    {"Load", Kw::Unsupported},
    {"Lock", Kw::Unsupported},
    {"MAtricks", Kw::Unsupported},
    {"Move", Kw::Unsupported},
    {"Next", Kw::Unsupported},
    {"Normal", Kw::Unsupported},
    {"Oops", Kw::Unsupported},
    {"Park", Kw::Unsupported},
    {"Paste", Kw::Unsupported},
    {"Pause", Kw::Unsupported},
    {"Please", Kw::Unsupported},
    {"Preview", Kw::Unsupported},
    {"Previous", Kw::Unsupported},
    {"Rate", Kw::Unsupported},
    {"Record", Kw::Unsupported},
    {"Release", Kw::Unsupported},
    {"Remove", Kw::Unsupported},
    {"Select", Kw::Unsupported},
    {"Selection", Kw::Unsupported},
    {"Solo", Kw::Unsupported},
    {"Speed", Kw::Unsupported},
    {"Stomp", Kw::Unsupported},
    {"Swop", Kw::Unsupported},
    {"Temp", Kw::Unsupported},
    {"Time", Kw::Unsupported},
    {"Timecode", Kw::Unsupported},
    {"Timer", Kw::Unsupported},
    {"Toggle", Kw::Unsupported},
    {"Top", Kw::Unsupported},
    {"Unlock", Kw::Unsupported},
    {"Unpark", Kw::Unsupported},
    {"Update", Kw::Unsupported},
    {"View", Kw::Unsupported},
    {"World", Kw::Unsupported},
};

// Short forms that are prefixes of more than one keyword but that the
// console reads as one of them.
const KeywordDef kAliases[] = {
    {"cd", Kw::ChangeDestination}, {"ch", Kw::Channel},  {"del", Kw::Delete},
    {"exec", Kw::Executor},        {"fix", Kw::Fixture}, {"seq", Kw::Sequence},
};

// The cast matters here and below: a byte above 0x7F in a signed char would be negative, which
// isalpha and isalnum do not accept.
bool isWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::string> splitCommands(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  for (char c : line) {
    // Tested before the quote state, so that a break inside quotes still splits. CR and LF each
    // split, so "a", CR, LF, "b" gives "a", "" and "b".
    if (c == '\n' || c == '\r') {
      // A line break ends the command, and a quote left open with it.
      out.push_back(cur);
      cur.clear();
      quote = 0;
    } else if (quote) {
      // Only the character that opened the quote closes it, so an apostrophe inside double quotes
      // is plain text.
      if (c == quote) quote = 0;
      cur += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      cur += c;
    } else if (c == ';') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last part is added even when empty: an empty line gives one empty command, and "a;" gives
  // "a" and "".
  out.push_back(cur);
  return out;
}

// Tries exact names, then aliases, then prefixes. Exact names must come first, or "Clear" would be
// ambiguous with ClearAll and its other longer forms. When the result is None, fullName is left
// untouched.
Kw keywordOf(std::string_view word, std::string* fullName) {
  if (word.empty()) return Kw::None;
  for (const auto& k : kKeywords)
    if (base::equalFoldASCII(word, k.name)) {
      if (fullName) *fullName = k.name;
      return k.kw;
    }
  // "del" begins both Delete and Delay, so the prefix search alone would return None for it.
  for (const auto& a : kAliases)
    if (base::equalFoldASCII(word, a.name)) {
      // Finding the full name by kw works because each keyword used by an alias has exactly one
      // row in kKeywords. An alias for Unsupported would match many rows and end with the last
      // one's name.
      for (const auto& k : kKeywords)
        if (k.kw == a.kw && fullName) *fullName = k.name;
      return a.kw;
    }
  // A second match means None, even if one of the two is Unsupported: "sto" fits Store and Stomp,
  // while "stor" gives Store.
  const KeywordDef* found = nullptr;
  for (const auto& k : kKeywords) {
    if (!base::hasPrefixFoldASCII(k.name, word)) continue;
    if (found) return Kw::None;  // ambiguous
    found = &k;
  }
  if (!found) return Kw::None;
  if (fullName) *fullName = found->name;
  return found->kw;
}

// Each branch must either move i forward or return, or the loop would never end. On a failure the
// tokens read so far are dropped.
base::Result<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    // Any Unicode white space separates words too (a no-break space pasted
    // from a document, an ideographic space).
    if (auto [r, n] = base::decodeRune(s, i); r > 0x7F && base::isSpaceRune(r)) {
      i += n;
      continue;
    }
    Token t;
    if (c == '"' || c == '\'') {
      // There is no escape character: the next quote of the same kind ends the string, even after
      // a backslash.
      size_t end = s.find(c, i + 1);
      t.type = Token::Type::String;
      if (end == std::string_view::npos) {
        t.text = std::string(s.substr(i + 1));
        i = s.size();
      } else {
        t.text = std::string(s.substr(i + 1, end - i - 1));
        i = end + 1;
      }
    } else if (isDigit(c)) {
      size_t j = i;
      while (j < s.size() && isDigit(s[j])) ++j;
      // A dot belongs to the number only if a digit follows, so "1.2.3" is one Number token, while
      // "1." stops before its dot and fails in the check below.
      while (j + 1 < s.size() && s[j] == '.' && isDigit(s[j + 1])) {
        ++j;
        while (j < s.size() && isDigit(s[j])) ++j;
      }
      // A number may not run into a letter, an underscore or a dot, so "5abc" is an error. A sign
      // may follow directly: "2+3" gives three tokens.
      if (j < s.size() && (isWordChar(s[j]) || s[j] == '.'))
        return base::fail("unexpected \"" + std::string(s.substr(j, 1)) + "\" after the number " +
                          std::string(s.substr(i, j - i)));
      t.type = Token::Type::Number;
      t.text = std::string(s.substr(i, j - i));
      i = j;
    } else if (isWordStart(c)) {
      size_t j = i;
      while (j < s.size() && isWordChar(s[j])) ++j;
      std::string word(s.substr(i, j - i));
      // Go+ and Go- are single keywords.
      if (j < s.size() && (s[j] == '+' || s[j] == '-') && base::equalFoldASCII(word, "go")) {
        // The sign must touch the word. "Go +" with a space gives a Word and a Plus token, and
        // that Word has Kw::None because "Go" begins several keywords.
        word += s[j];
        ++j;
      }
      t.type = Token::Type::Word;
      t.text = word;
      t.kw = keywordOf(word, &t.keyword);
      i = j;
    } else if (c == '/') {
      size_t j = i + 1;
      while (j < s.size() && isWordChar(s[j])) ++j;
      if (j == i + 1) return base::fail("\"/\" must be followed by an option name");
      t.type = Token::Type::Option;
      t.text = std::string(s.substr(i + 1, j - i - 1));
      i = j;
    } else if (c == '+') {
      t.type = Token::Type::Plus;
      t.text = "+";
      ++i;
    } else if (c == '-') {
      t.type = Token::Type::Minus;
      t.text = "-";
      ++i;
    } else if (c == '.' && i + 1 < s.size() && s[i + 1] == '.') {
      t.type = Token::Type::Parent;
      t.text = "..";
      i += 2;
    } else {
      // A single dot ends up here, so ".5" is refused and has to be typed as "0.5".
      return base::fail("unexpected \"" + std::string(1, c) + "\"");
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Cursor::parsePath starts a step at each of these keywords and ends the path at any other. A
// keyword added here is therefore read as part of an address, together with the number or quoted
// text after it.
bool isObjectKeyword(Kw kw) {
  switch (kw) {
    case Kw::Fixture:
    case Kw::Channel:
    case Kw::Group:
    case Kw::Macro:
    case Kw::Sequence:
    case Kw::Cue:
    case Kw::Part:
    case Kw::Preset:
    case Kw::Executor:
    case Kw::Page:
      return true;
    default:
      return false;
  }
}

}  // namespace ma3sim
