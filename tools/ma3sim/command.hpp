#pragma once
// One command of a line being executed: its tokens, the helpers its
// handlers share, and one handler per keyword that starts a command. The
// handlers live by family in the commands_*.cpp files.
#include <optional>
#include <string>
#include <vector>

#include "ma3sim/address.hpp"
#include "ma3sim/console.hpp"
#include "ma3sim/resolver.hpp"
#include "ma3sim/status.hpp"

namespace ma3sim {

// ---- values ----

struct Value {
  bool isPreset = false;
  double number = 0;
  Handle preset;
};

/// At's value: a number (with an optional sign), Full, Zero, Off or Preset P.N.
tl::expected<Value, Status> parseValue(Cursor& c, const Show& show);
/// A name or property value: quoted text, a plain word or a number.
std::optional<std::string> parseText(Cursor& c);
/// The full name of an option ("/o" is "Overwrite"); empty when unknown or ambiguous.
std::string optionName(const std::string& o);
std::string inQuotes(const std::string& s);

// ---- one command ----

/// One command being executed: its tokens and the helpers its handlers share.
/// A handler reads its words from the cursor and changes the show.
class Console::Command {
 public:
  Command(Console& console, std::vector<Token> tokens, int depth)
      : console_(console), show_(console.show_), c_(std::move(tokens)), resolver_(show_), depth_(depth) {
    first_ = *c_.peek();
  }

  /// A selection that starts with "+" or "-" adds to or takes from the selection.
  Status signedSelection() {
    c_.next();
    if (!c_.peekObject()) return syntax("a selection must follow " + inQuotes(first_.text));
    return select(first_.type == Type::Plus, first_.type == Type::Minus);
  }

  /// A bare number selects fixtures, the console's default object.
  Status numberSelection() {
    std::vector<Token> toks;
    Token fix;
    fix.type = Type::Word;
    fix.text = "Fixture";
    fix.kw = Kw::Fixture;
    fix.keyword = "Fixture";
    toks.push_back(fix);
    while (!c_.atEnd()) toks.push_back(c_.next());
    c_ = Cursor(std::move(toks));
    return select(false, false);
  }

  // The handlers, one per keyword that starts a command.
  Status selection() { return select(false, false); }
  Status at();
  Status attribute();
  Status clear();
  Status store();
  Status label();
  Status changeDestination();
  Status insert();
  Status set();
  Status remove();
  Status list();
  Status playback();
  Status goTo();
  Status executor() { return executorCommand(); }
  Status sequence();
  Status macro();
  Status preset();
  Status page();
  Status plugin();
  Status reloadPlugins();

 private:
  Status trailing() {
    if (c_.atEnd()) return okStatus();
    return syntax("unexpected " + inQuotes(c_.peek()->text));
  }

  static Status needIds(const ObjectSpec& spec) {
    for (const auto& t : spec)
      if (!t.path.back().ids) return syntax(t.path.back().keyword + " needs a number");
    return okStatus();
  }

  tl::expected<std::vector<int>, Status> fixturesOf(const std::vector<Handle>& hs) const;
  tl::expected<std::vector<int>, Status> selectionOf(const ObjectSpec& spec) const;
  void applyValue(const std::string& attr, double v, bool clampPercent);
  void applyPreset(const Handle& h);
  Status atValue();
  Status select(bool add, bool remove);
  tl::expected<std::vector<int>, Status> playbackTargets(const std::vector<Step>& path) const;
  Status executorCommand();
  Status storeCue(int seqNo, std::optional<CueNo> cueNo, const std::optional<std::string>& name,
                  bool overwrite);
  Status storeMacro(const std::string& id, const std::optional<std::string>& name, bool overwrite);
  Status storeGroup(const std::string& id, const std::optional<std::string>& name, bool merge);
  Status storePreset(const std::string& id, const std::optional<std::string>& name, bool merge);
  Status deleteObject(const Handle& h);

  Console& console_;
  Show& show_;
  Cursor c_;
  Resolver resolver_;
  Token first_;
  int depth_;
};

}  // namespace ma3sim
