#include "ma3sim/console.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/textform.hpp"
#include "ma3sim/cmdline.hpp"
#include "ma3sim/command.hpp"
#include "ma3sim/undo.hpp"

namespace ma3sim {

std::string_view outcomeText(Outcome o) {
  switch (o) {
    case Outcome::Ok:
      return "Ok";
    case Outcome::SyntaxError:
      return "Syntax Error";
    case Outcome::IllegalCommand:
      return "Illegal Command";
  }
  return "Ok";
}

namespace {

constexpr int kMaxDepth = 8;

using Handler = Console::Status (Console::Command::*)();

struct CommandEntry {
  Handler run = nullptr;
  unsigned touches = ReadsOnly;
};

/// The handler of each keyword that starts a command, and what it may change.
const CommandEntry* commandFor(Kw kw) {
  using C = Console::Command;
  static const auto kTable = [] {
    std::array<CommandEntry, static_cast<size_t>(Kw::Unsupported) + 1> t{};
    auto add = [&](std::initializer_list<Kw> kws, Handler run, unsigned touches) {
      for (Kw k : kws) t[static_cast<size_t>(k)] = {run, touches};
    };
    add({Kw::Fixture, Kw::Channel, Kw::Group}, &C::selection, Programmer);
    add({Kw::At}, &C::at, Programmer);
    add({Kw::Attribute}, &C::attribute, Programmer);
    add({Kw::Clear, Kw::ClearSelection, Kw::ClearActive, Kw::ClearAll}, &C::clear, Programmer);
    add({Kw::Store}, &C::store, Pools);
    add({Kw::Label}, &C::label, Pools);
    add({Kw::ChangeDestination}, &C::changeDestination, Pools);
    add({Kw::Insert}, &C::insert, Pools);
    add({Kw::Set}, &C::set, Pools);
    add({Kw::Delete}, &C::remove, Pools);
    add({Kw::List}, &C::list, ReadsOnly);
    // Playback runs cue commands, which may change anything.
    add({Kw::GoPlus, Kw::GoMinus, Kw::Off, Kw::On}, &C::playback, All);
    add({Kw::Goto}, &C::goTo, All);
    add({Kw::Executor}, &C::executor, Pools);
    add({Kw::Sequence}, &C::sequence, Pools);
    add({Kw::Macro}, &C::macro, All);
    add({Kw::Preset}, &C::preset, Programmer);
    add({Kw::Page}, &C::page, Pools);
    // A plugin reads the show; it has no way to change it.
    add({Kw::Plugin}, &C::plugin, ReadsOnly);
    add({Kw::ReloadPlugins}, &C::reloadPlugins, ReadsOnly);
    return t;
  }();
  const CommandEntry& e = kTable[static_cast<size_t>(kw)];
  return e.run ? &e : nullptr;
}

}  // namespace

// ---- console ----

Console::Console(Show show, Output out) : show_(std::move(show)), out_(std::move(out)) {}

void Console::print(std::string_view text) const {
  if (out_) out_(text, false);
}

void Console::printError(std::string_view text) const {
  if (out_) out_(text, true);
}

Outcome Console::execute(std::string_view line) {
  Status st = runLine(line, 0);
  if (!st.ok()) printError(std::string(outcomeText(st.outcome)) + ": " + st.message);
  return st.outcome;
}

std::vector<Handle> Console::objectList(std::string_view addr) const {
  auto toks = tokenize(addr);
  if (!toks) return {};
  Cursor c(std::move(*toks));
  auto spec = c.parseObjectList();
  if (!spec || spec->empty() || !c.atEnd()) return {};
  auto hs = Resolver(show_).resolve(*spec);
  return hs ? *hs : std::vector<Handle>{};
}

Console::Status Console::runLine(std::string_view line, int depth) {
  Undo undo;
  for (const auto& cmd : splitCommands(line)) {
    Status st = runCommand(cmd, depth, undo);
    if (!st.ok()) {
      undo.restore(show_);
      return st;
    }
  }
  if (undo.saved()) ++revision_;
  return okStatus();
}

Console::Status Console::runCommand(std::string_view command, int depth, Undo& undo) {
  auto toks = tokenize(command);
  if (!toks) return syntax(toks.error().message());
  if (toks->empty()) return okStatus();
  const Token first = toks->front();
  Command cmd(*this, std::move(*toks), depth);
  if (first.type == Type::Plus || first.type == Type::Minus) {
    undo.save(show_, Programmer);
    return cmd.signedSelection();
  }
  if (first.type == Type::Number) {
    undo.save(show_, Programmer);
    return cmd.numberSelection();
  }
  if (first.type != Type::Word) return syntax("unexpected " + inQuotes(first.text));
  if (first.kw == Kw::None) return syntax("unknown command " + inQuotes(first.text));
  if (first.kw == Kw::Unsupported)
    return illegal("the keyword " + first.keyword + " is not supported by ma3sim");
  const CommandEntry* entry = commandFor(first.kw);
  if (!entry) return illegal(first.keyword + " cannot start a command");
  undo.save(show_, entry->touches);
  return (cmd.*(entry->run))();
}

void Console::runNested(const std::string& line, int depth, const std::string& source) {
  if (depth > kMaxDepth) {
    printError(source + ": commands nested too deeply; not executed");
    return;
  }
  Status st = runLine(line, depth);
  if (!st.ok()) printError(source + ": " + std::string(outcomeText(st.outcome)) + ": " + st.message);
}

void Console::enterCue(int seqNo, CueNo cueNo, int depth) {
  std::set<CueNo> visited{cueNo};
  CueNo cur = cueNo;
  while (true) {
    Sequence* s = show_.sequence(seqNo);
    if (!s) return;
    Cue* c = findCue(*s, cur);
    if (!c) return;
    s->active = true;
    s->currentCue = cur;
    if (s->commandEnable && !c->command.empty()) {
      std::string cmd = c->command;
      runNested(cmd, depth + 1, "Sequence " + std::to_string(seqNo) + " Cue " + cueNoText(cur));
    }
    s = show_.sequence(seqNo);
    if (!s) return;
    auto next = std::upper_bound(s->cues.begin(), s->cues.end(), cur,
                                 [](CueNo no, const Cue& cue) { return no < cue.no; });
    if (next == s->cues.end() || !base::equalFoldASCII(next->trigType, "Follow") || visited.count(next->no))
      return;
    cur = next->no;
    visited.insert(cur);
  }
}

// ---- plugins ----

Console::Status Console::Command::plugin() {
  c_.next();
  auto name = parseText(c_);
  if (!name) return syntax("Plugin needs a plugin name");
  std::string argument;
  if (c_.peekType(Type::String)) argument = c_.next().text;
  if (auto t = trailing(); !t.ok()) return t;
  if (!console_.plugins_) return illegal("no plugin library");
  Outcome o = console_.plugins_->runPlugin(*name, argument);
  if (o != Outcome::Ok) return {o, "no plugin " + inQuotes(*name)};
  return okStatus();
}

Console::Status Console::Command::reloadPlugins() {
  c_.next();
  if (auto t = trailing(); !t.ok()) return t;
  if (console_.plugins_) console_.plugins_->reloadPlugins();
  return okStatus();
}

}  // namespace ma3sim
