#pragma once
// The console's command-line words: splitting a line into commands and a
// command into tokens, with keywords matched ignoring case and abbreviable.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ma3sim {

/// Keywords the stand-in executes; `Unsupported` is a real console keyword it does not.
enum class Kw {
  None,
  At,
  Attribute,
  ChangeDestination,
  Channel,
  Clear,
  ClearActive,
  ClearAll,
  ClearSelection,
  Cue,
  Delete,
  Executor,
  Fixture,
  Full,
  GoPlus,
  GoMinus,
  Goto,
  Group,
  Insert,
  Label,
  List,
  Macro,
  Off,
  On,
  Page,
  Part,
  Plugin,
  Preset,
  Property,
  ReloadPlugins,
  Root,
  Sequence,
  Set,
  Store,
  Thru,
  Zero,
  Unsupported,
};

struct Token {
  enum class Type { Word, Number, String, Option, Plus, Minus, Parent };
  Type type = Type::Word;
  std::string text;     ///< as typed; for strings the text between the quotes
  Kw kw = Kw::None;     ///< for words: the keyword, None for a plain word
  std::string keyword;  ///< for keywords: the full name ("Sequence" for "seq")
};

/// Splits a line at every ";" outside quotes (" or ') and at every line break
/// (CR or LF, which also ends an open quote); parts are not trimmed.
std::vector<std::string> splitCommands(std::string_view line);

/// The keyword a word stands for: full name, alias or unique prefix, ignoring
/// case; None when it is no keyword or an ambiguous prefix.
Kw keywordOf(std::string_view word, std::string* fullName = nullptr);

/// Tokens of one command; fails with the text of the syntax error. A quote
/// left open runs to the end of the command, as on the console.
base::Result<std::vector<Token>> tokenize(std::string_view command);

/// True for keywords that name objects (Fixture, Macro, Cue, ...).
bool isObjectKeyword(Kw kw);

}  // namespace ma3sim
