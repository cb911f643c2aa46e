// Label, ChangeDestination, Insert, Set, Delete and List.
#include "ma3sim/command.hpp"

#include <algorithm>

namespace ma3sim {

// Gives the same name to each object the list resolves to. The whole command is parsed before
// anything is looked up, so a syntax error changes nothing. An object that cannot be labelled
// stops the loop, and names set before it stay.
Console::Status Console::Command::label() {
  c_.next();
  auto spec = c_.parseObjectList();
  // No value means a sign with nothing usable after it; an empty list means that no object keyword
  // came.
  if (!spec || spec->empty()) return syntax("Label needs an object");
  if (auto n = needIds(*spec); !n.ok()) return n;
  // The address takes quoted text as an id, so in Label Macro "Intro" the text is already used up
  // and the name is missing here.
  auto name = parseText(c_);
  if (!name) return syntax("Label needs a name");
  if (auto t = trailing(); !t.ok()) return t;
  auto hs = resolver_.resolve(*spec);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(spec->front().path) + " does not exist");
  for (const auto& h : *hs) {
    switch (h.kind) {
      case Kind::Macro:
        show_.macro(h.macro())->name = *name;
        break;
      case Kind::Sequence:
        show_.sequence(h.sequence())->name = *name;
        break;
      case Kind::Group:
        show_.group(h.group())->name = *name;
        break;
      case Kind::PresetPool:
        show_.presetPool(h.pool())->name = *name;
        break;
      case Kind::Preset:
        for (auto& p : show_.presetPool(h.pool())->presets)
          if (p.no == h.preset()) p.name = *name;
        break;
      case Kind::Cue: {
        Cue* cue = findCue(*show_.sequence(h.sequence()), h.cue());
        if (!cue) return illegal("OffCue and CueZero cannot be labelled");
        cue->name = *name;
        break;
      }
      // The label goes to the sequence the executor holds, so the new name also shows wherever
      // else that sequence is used.
      case Kind::Executor: {
        const Executor* e = show_.executor(h.page(), h.executor());
        Sequence* s = show_.sequence(e->sequence);
        // An executor may hold no sequence, for instance after deleteObject has cleared it.
        if (!s) return illegal(address(show_, h) + " has no object to label");
        s->name = *name;
        break;
      }
      default:
        return illegal(className(h.kind) + " objects cannot be labelled");
    }
  }
  return okStatus();
}

// The destination is kept in the show as a macro number, with 0 for Root, and insert() reads it
// from there.
Console::Status Console::Command::changeDestination() {
  c_.next();
  // The comma expression consumes the ".." token and yields true. Both words lead to 0, because
  // only a macro can be set as destination below, and its parent is then the root.
  if (c_.acceptKw(Kw::Root) || (c_.peekType(Type::Parent) && (c_.next(), true))) {
    if (auto t = trailing(); !t.ok()) return t;
    show_.destinationMacro = 0;
    return okStatus();
  }
  auto path = c_.parsePath();
  if (path.empty()) return syntax("ChangeDestination needs an object, Root or ..");
  if (auto t = trailing(); !t.ok()) return t;
  // Refuses ranges such as "Macro 1 Thru 3" and longer paths before the resolver is asked.
  if (path.size() != 1 || path[0].kw != Kw::Macro || !path[0].ids || path[0].ids->thru)
    return illegal("ma3sim can only change the destination to a macro or Root");
  auto hs = resolver_.resolvePath(path);
  if (!hs) return hs.error();
  if (hs->size() != 1 || hs->front().kind != Kind::Macro) return illegal(describe(path) + " does not exist");
  show_.destinationMacro = static_cast<int>(hs->front().a);
  return okStatus();
}

Console::Status Console::Command::insert() {
  c_.next();
  // Options are accepted and ignored. takeOptions rebuilds the token list without moving the read
  // position, which works because the one token already read is the command word and not an
  // option.
  c_.takeOptions();
  std::optional<std::int64_t> at;
  if (c_.peekType(Type::Number)) {
    std::int64_t n = 0;
    // parseIntText also refuses "1.5", which the tokenizer passes as a Number.
    if (!parseIntText(c_.next().text, n) || n < 1) return illegal("Insert needs a line number");
    at = n;
  }
  if (auto t = trailing(); !t.ok()) return t;
  Macro* m = show_.macro(show_.destinationMacro);
  if (!m) return illegal("Insert needs a macro as destination (ChangeDestination Macro N)");
  size_t pos = m->lines.size();
  if (at) {
    // One past the end is allowed. With three lines, "Insert 4" gives position 3 and appends,
    // while "Insert 5" is refused.
    if (*at > static_cast<std::int64_t>(m->lines.size()) + 1)
      return illegal("no line " + std::to_string(*at));
    pos = static_cast<size_t>(*at - 1);
  }
  m->lines.insert(m->lines.begin() + static_cast<std::ptrdiff_t>(pos), MacroLine{});
  return okStatus();
}

Console::Status Console::Command::set() {
  c_.next();
  auto spec = c_.parseObjectList();
  if (!spec || spec->empty()) return syntax("Set needs an object");
  if (auto n = needIds(*spec); !n.ok()) return n;
  // The word Property may be left out; the next text is the property name either way.
  c_.acceptKw(Kw::Property);
  auto prop = parseText(c_);
  if (!prop) return syntax("Set needs a property name");
  // A value typed as a number stays text here, and setProperty receives it as a string.
  auto value = parseText(c_);
  if (!value) return syntax("Set needs a value for " + inQuotes(*prop));
  if (auto t = trailing(); !t.ok()) return t;
  auto hs = resolver_.resolve(*spec);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(spec->front().path) + " does not exist");
  // Stops at the first object that refuses the value; objects before it keep their new value.
  for (const auto& h : *hs)
    if (auto r = setProperty(show_, h, *prop, *value); !r) return illegal(r.error().message());
  return okStatus();
}

// ---- deleting and listing ----

Console::Status Console::Command::remove() {
  c_.next();
  // NoConfirmation, also as "/nc" or "/no", is accepted but changes nothing, since no question is
  // asked here.
  for (const auto& o : c_.takeOptions())
    if (optionName(o) != "NoConfirmation") return syntax("Delete takes no option /" + o);
  auto spec = c_.parseObjectList();
  if (!spec || spec->empty()) return syntax("Delete needs an object");
  // Looks at the last step of each path, so "Delete Sequence 1 Cue" is refused before it reaches
  // the resolver.
  if (auto n = needIds(*spec); !n.ok()) return n;
  if (auto t = trailing(); !t.ok()) return t;
  auto hs = resolver_.resolve(*spec);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(spec->front().path) + " does not exist");
  // Macro lines go last, highest line first, so the numbers of the others stay valid.
  std::vector<Handle> order, lines;
  for (const auto& h : *hs) (h.kind == Kind::MacroLine ? lines : order).push_back(h);
  std::sort(lines.begin(), lines.end(),
            [](const Handle& a, const Handle& b) { return a.a != b.a ? a.a < b.a : a.b > b.b; });
  order.insert(order.end(), lines.begin(), lines.end());
  for (const auto& h : order)
    if (auto st = deleteObject(h); !st.ok()) return st;
  return okStatus();
}

// Removes one object and clears what refers to it by number. An object that went earlier in the
// same command mostly counts as done, because the handles were all resolved before the first
// deletion.
Console::Status Console::Command::deleteObject(const Handle& h) {
  switch (h.kind) {
    case Kind::Macro:
      std::erase_if(show_.macros, [&](const Macro& m) { return m.no == h.a; });
      // Otherwise a macro stored later under the same number would silently become the target of
      // Insert.
      if (show_.destinationMacro == h.a) show_.destinationMacro = 0;
      return okStatus();
    case Kind::MacroLine: {
      Macro* m = show_.macro(h.macro());
      // remove() deletes whole macros before single lines, so the macro may already be gone.
      if (m && h.b >= 1 && h.b <= static_cast<std::int64_t>(m->lines.size()))
        m->lines.erase(m->lines.begin() + (h.b - 1));
      return okStatus();
    }
    case Kind::Sequence:
      std::erase_if(show_.sequences, [&](const Sequence& s) { return s.no == h.a; });
      // Executors point to a sequence by number. They stay in the show, but with 0 they no longer
      // hold one.
      for (auto& e : show_.executors)
        if (e.sequence == h.a) e.sequence = 0;
      return okStatus();
    case Kind::Cue: {
      Sequence* s = show_.sequence(h.sequence());
      // Happens with "Delete Sequence 1 + Sequence 1 Cue 2", where the sequence goes first and
      // takes its cues along.
      if (!s) return okStatus();
      if (!findCue(*s, h.cue())) return illegal("OffCue and CueZero cannot be deleted");
      std::erase_if(s->cues, [&](const Cue& x) { return x.no == h.b; });
      // The sequence cannot stay on a cue that no longer exists, so it is also switched off.
      if (s->currentCue == h.b) {
        s->currentCue.reset();
        s->active = false;
      }
      return okStatus();
    }
    case Kind::Group:
      std::erase_if(show_.groups, [&](const Group& g) { return g.no == h.a; });
      return okStatus();
    case Kind::Preset: {
      PresetPool* pool = show_.presetPool(h.pool());
      if (pool) std::erase_if(pool->presets, [&](const Preset& p) { return p.no == h.b; });
      return okStatus();
    }
    default:
      return illegal(className(h.kind) + " objects cannot be deleted by ma3sim");
  }
}

Console::Status Console::Command::list() {
  c_.next();
  c_.takeOptions();
  if (c_.atEnd()) {
    console_.print("Macros: " + std::to_string(show_.macros.size()) +
                   ", Sequences: " + std::to_string(show_.sequences.size()) +
                   ", Groups: " + std::to_string(show_.groups.size()) +
                   ", Preset pools: " + std::to_string(show_.presetPools.size()) +
                   ", Fixtures: " + std::to_string(show_.patch().size()));
    return okStatus();
  }
  // There is no needIds check as in the editing commands, so "List Macro" goes to the resolver
  // without a number.
  auto spec = c_.parseObjectList();
  if (!spec || spec->empty()) return syntax("List needs an object type");
  if (auto t = trailing(); !t.ok()) return t;
  auto hs = resolver_.resolve(*spec);
  if (!hs) return hs.error();
  // Finding nothing is a normal answer for List, not an error as in Label, Set and Delete.
  if (hs->empty()) console_.print("No objects");
  for (const auto& h : *hs) {
    std::string line = address(show_, h);
    // If the name cannot be read, is not text or is empty, the line shows the address alone.
    auto nm = property(show_, h, "Name");
    if (nm) {
      if (const auto* s = std::get_if<std::string>(&*nm); s && !s->empty()) line += " " + inQuotes(*s);
    }
    auto kids = children(show_, h);
    if (!kids.empty()) line += " (" + std::to_string(kids.size()) + " children)";
    console_.print(line);
  }
  return okStatus();
}

}  // namespace ma3sim
