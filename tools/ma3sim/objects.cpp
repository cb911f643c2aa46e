#include "ma3sim/objects.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/textform.hpp"

namespace ma3sim {

namespace {

PropValue num(double x) { return PropValue(x); }
PropValue text(const std::string& s) { return PropValue(s); }

const Sequence* seqOf(const Show& show, const Handle& h) { return show.sequence(static_cast<int>(h.a)); }

/// The cue a handle names; OffCue and CueZero exist in every sequence.
bool cueExists(const Show& show, std::int64_t seq, std::int64_t cue) {
  const Sequence* s = show.sequence(static_cast<int>(seq));
  if (!s) return false;
  return cue == kOffCue || cue == 0 || findCue(*s, cue) != nullptr;
}

const Cue* cueOf(const Show& show, const Handle& h) {
  const Sequence* s = seqOf(show, h);
  return s ? findCue(*s, h.b) : nullptr;
}

const Preset* presetOf(const Show& show, const Handle& h) {
  const PresetPool* p = show.presetPool(static_cast<int>(h.a));
  if (!p) return nullptr;
  for (const auto& pr : p->presets)
    if (pr.no == h.b) return &pr;
  return nullptr;
}

const MacroLine* lineOf(const Show& show, const Handle& h) {
  const Macro* m = show.macro(static_cast<int>(h.a));
  if (!m || h.b < 1 || h.b > static_cast<std::int64_t>(m->lines.size())) return nullptr;
  return &m->lines[static_cast<size_t>(h.b - 1)];
}

const Stage* stageOf(const Show& show, const Handle& h) {
  if (h.a < 0 || h.a >= static_cast<std::int64_t>(show.stages.size())) return nullptr;
  return &show.stages[static_cast<size_t>(h.a)];
}

Handle collection(Kind k, std::int64_t a = 0) { return Handle{k, a, 0, 0}; }

std::string xmlEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789ABCDEF";
          out += "&#x";
          out += hex[c >> 4];
          out += hex[c & 15];
          out += ';';
        } else {
          out += ch;
        }
    }
  }
  return out;
}

void writeXml(const Show& show, const Handle& h, int depth, std::string& out) {
  std::string indent(static_cast<size_t>(depth) * 4, ' ');
  out += indent + "<" + className(h.kind);
  for (const auto& p : properties(show, h)) {
    if (std::holds_alternative<std::monostate>(p.value)) continue;
    out += " " + p.name + "=\"" + xmlEscape(displayText(show, h, p)) + "\"";
  }
  auto kids = children(show, h);
  if (kids.empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  for (const auto& k : kids) writeXml(show, k, depth + 1, out);
  out += indent + "</" + className(h.kind) + ">\n";
}

}  // namespace

std::string className(Kind kind) {
  switch (kind) {
    case Kind::DataPool:
      return "DataPool";
    case Kind::Macros:
      return "Macros";
    case Kind::Macro:
      return "Macro";
    case Kind::MacroLine:
      return "MacroLine";
    case Kind::Sequences:
      return "Sequences";
    case Kind::Sequence:
      return "Sequence";
    case Kind::Cue:
      return "Cue";
    case Kind::Part:
      return "Part";
    case Kind::PresetPools:
      return "PresetPools";
    case Kind::PresetPool:
      return "PresetPool";
    case Kind::Preset:
      return "Preset";
    case Kind::Groups:
      return "Groups";
    case Kind::Group:
      return "Group";
    case Kind::Patch:
      return "Patch";
    case Kind::Stages:
      return "Stages";
    case Kind::Stage:
      return "Stage";
    case Kind::Fixtures:
      return "Fixtures";
    case Kind::Fixture:
      return "Fixture";
    case Kind::FixtureTypes:
      return "FixtureTypes";
    case Kind::FixtureType:
      return "FixtureType";
    case Kind::Executor:
      return "Executor";
  }
  return "Object";
}

bool exists(const Show& show, const Handle& h) {
  switch (h.kind) {
    case Kind::DataPool:
    case Kind::Macros:
    case Kind::Sequences:
    case Kind::PresetPools:
    case Kind::Groups:
    case Kind::Patch:
    case Kind::Stages:
    case Kind::FixtureTypes:
      return true;
    case Kind::Macro:
      return show.macro(static_cast<int>(h.a)) != nullptr;
    case Kind::MacroLine:
      return lineOf(show, h) != nullptr;
    case Kind::Sequence:
      return seqOf(show, h) != nullptr;
    case Kind::Cue:
      return cueExists(show, h.a, h.b);
    case Kind::Part:
      return h.c == 0 && cueExists(show, h.a, h.b);
    case Kind::PresetPool:
      return show.presetPool(static_cast<int>(h.a)) != nullptr;
    case Kind::Preset:
      return presetOf(show, h) != nullptr;
    case Kind::Group:
      return show.group(static_cast<int>(h.a)) != nullptr;
    case Kind::Stage:
    case Kind::Fixtures:
      return stageOf(show, h) != nullptr;
    case Kind::Fixture:
      return show.fixtureByFid(static_cast<int>(h.a)) != nullptr;
    case Kind::FixtureType:
      return h.a >= 0 && h.a < static_cast<std::int64_t>(show.fixtureTypes.size());
    case Kind::Executor:
      return show.executor(static_cast<int>(h.a), static_cast<int>(h.b)) != nullptr;
  }
  return false;
}

std::vector<Prop> properties(const Show& show, const Handle& h) {
  if (!exists(show, h)) return {};
  std::vector<Prop> p;
  switch (h.kind) {
    case Kind::DataPool:
      p = {{"No", num(1)}, {"Name", text("Default")}};
      break;
    case Kind::Macros:
    case Kind::Sequences:
    case Kind::PresetPools:
    case Kind::Groups:
    case Kind::Patch:
    case Kind::Stages:
    case Kind::Fixtures:
    case Kind::FixtureTypes:
      p = {{"Name", text(className(h.kind))}};
      break;
    case Kind::Macro: {
      const Macro* m = show.macro(static_cast<int>(h.a));
      p = {{"No", num(m->no)}, {"Name", text(m->name)}};
      break;
    }
    case Kind::MacroLine: {
      const MacroLine* l = lineOf(show, h);
      PropValue wait;
      if (l->wait.is_number())
        wait = l->wait.get<double>();
      else if (l->wait.is_string())
        wait = l->wait.get<std::string>();
      p = {{"No", num(static_cast<double>(h.b))}, {"Command", text(l->command)}, {"Wait", wait}};
      break;
    }
    case Kind::Sequence: {
      const Sequence* s = seqOf(show, h);
      p = {{"No", num(s->no)}, {"Name", text(s->name)}, {"CommandEnable", PropValue(s->commandEnable)}};
      break;
    }
    case Kind::Cue: {
      if (h.b == kOffCue) {
        p = {{"No", PropValue()}, {"Name", text("OffCue")}, {"TrigType", text("Go")}};
        break;
      }
      if (h.b == 0) {
        p = {{"No", num(0)}, {"Name", text("CueZero")}, {"TrigType", text("Go")}};
        break;
      }
      const Cue* c = cueOf(show, h);
      p = {
          {"No", num(static_cast<double>(c->no))}, {"Name", text(c->name)},   {"TrigType", text(c->trigType)},
          {"TrigTime", num(c->trigTime)},          {"CueFade", num(c->fade)}, {"CueDelay", num(c->delay)}};
      break;
    }
    case Kind::Part: {
      const Cue* c = cueOf(show, h);
      p = {{"No", num(0)}, {"Name", text("Main")}, {"Command", text(c ? c->command : "")}};
      break;
    }
    case Kind::PresetPool: {
      const PresetPool* pool = show.presetPool(static_cast<int>(h.a));
      p = {{"No", num(pool->no)}, {"Name", text(pool->name)}};
      break;
    }
    case Kind::Preset: {
      const Preset* pr = presetOf(show, h);
      p = {{"No", num(pr->no)}, {"Name", text(pr->name)}};
      break;
    }
    case Kind::Group: {
      const Group* g = show.group(static_cast<int>(h.a));
      p = {{"No", num(g->no)}, {"Name", text(g->name)}};
      break;
    }
    case Kind::Stage: {
      const Stage* s = stageOf(show, h);
      p = {{"No", num(s->no)}, {"Name", text(s->name)}};
      break;
    }
    case Kind::Fixture: {
      const Fixture* f = show.fixtureByFid(static_cast<int>(h.a));
      PropValue type;
      for (size_t i = 0; i < show.fixtureTypes.size(); ++i)
        if (show.fixtureTypes[i].name == f->type)
          type = Handle{Kind::FixtureType, static_cast<std::int64_t>(i)};
      std::string patch;
      if (f->universe > 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d.%03d", f->universe, f->address);
        patch = buf;
      }
      p = {{"FID", num(f->fid)},    {"CID", f->cid ? num(*f->cid) : PropValue()},
           {"Name", text(f->name)}, {"FixtureType", type},
           {"Mode", text(f->mode)}, {"Patch", text(patch)}};
      break;
    }
    case Kind::FixtureType: {
      const FixtureType& t = show.fixtureTypes[static_cast<size_t>(h.a)];
      p = {{"No", num(t.no)}, {"Name", text(t.name)}, {"ShortName", text(t.shortName)}};
      break;
    }
    case Kind::Executor: {
      const Executor* e = show.executor(static_cast<int>(h.a), static_cast<int>(h.b));
      const Sequence* s = show.sequence(e->sequence);
      p = {{"No", num(e->no)},
           {"Page", num(e->page)},
           {"Name", text(s ? s->name : "")},
           {"Object", s ? PropValue(Handle{Kind::Sequence, s->no}) : PropValue()},
           {"Fader", num(e->fader)}};
      break;
    }
  }
  return p;
}

std::optional<PropValue> property(const Show& show, const Handle& h, std::string_view name) {
  for (auto& p : properties(show, h))
    if (base::equalFoldASCII(p.name, name)) return std::move(p.value);
  return std::nullopt;
}

std::vector<Handle> children(const Show& show, const Handle& h) {
  std::vector<Handle> out;
  if (!exists(show, h)) return out;
  switch (h.kind) {
    case Kind::DataPool:
      out = {collection(Kind::Groups), collection(Kind::Sequences), collection(Kind::Macros),
             collection(Kind::PresetPools)};
      break;
    case Kind::Macros:
      for (const auto& m : show.macros) out.push_back({Kind::Macro, m.no});
      break;
    case Kind::Macro: {
      const Macro* m = show.macro(static_cast<int>(h.a));
      for (size_t i = 0; i < m->lines.size(); ++i)
        out.push_back({Kind::MacroLine, h.a, static_cast<std::int64_t>(i + 1)});
      break;
    }
    case Kind::Sequences:
      for (const auto& s : show.sequences) out.push_back({Kind::Sequence, s.no});
      break;
    case Kind::Sequence: {
      out.push_back({Kind::Cue, h.a, kOffCue});
      out.push_back({Kind::Cue, h.a, 0});
      for (const auto& c : seqOf(show, h)->cues) out.push_back({Kind::Cue, h.a, c.no});
      break;
    }
    case Kind::Cue:
      out.push_back({Kind::Part, h.a, h.b, 0});
      break;
    case Kind::PresetPools:
      for (const auto& p : show.presetPools) out.push_back({Kind::PresetPool, p.no});
      break;
    case Kind::PresetPool:
      for (const auto& pr : show.presetPool(static_cast<int>(h.a))->presets)
        out.push_back({Kind::Preset, h.a, pr.no});
      break;
    case Kind::Groups:
      for (const auto& g : show.groups) out.push_back({Kind::Group, g.no});
      break;
    case Kind::Patch:
      out = {collection(Kind::FixtureTypes), collection(Kind::Stages)};
      break;
    case Kind::Stages:
      for (size_t i = 0; i < show.stages.size(); ++i)
        out.push_back({Kind::Stage, static_cast<std::int64_t>(i)});
      break;
    case Kind::Stage:
      out.push_back({Kind::Fixtures, h.a});
      break;
    case Kind::Fixtures:
      for (const auto& f : stageOf(show, h)->fixtures) out.push_back({Kind::Fixture, f.fid});
      break;
    case Kind::FixtureTypes:
      for (size_t i = 0; i < show.fixtureTypes.size(); ++i)
        out.push_back({Kind::FixtureType, static_cast<std::int64_t>(i)});
      break;
    default:
      break;
  }
  return out;
}

std::optional<Handle> childNamed(const Show& show, const Handle& h, std::string_view name) {
  for (const auto& c : children(show, h)) {
    switch (c.kind) {
      case Kind::Macros:
      case Kind::Sequences:
      case Kind::PresetPools:
      case Kind::Groups:
      case Kind::Stages:
      case Kind::Fixtures:
      case Kind::FixtureTypes:
        if (base::equalFoldASCII(className(c.kind), name)) return c;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::string address(const Show& show, const Handle& h) {
  auto n = [](std::int64_t x) { return std::to_string(x); };
  switch (h.kind) {
    case Kind::Macro:
      return "Macro " + n(h.a);
    case Kind::MacroLine:
      return "Macro " + n(h.a) + "." + n(h.b);
    case Kind::Sequence:
      return "Sequence " + n(h.a);
    case Kind::Cue:
      return "Sequence " + n(h.a) + " Cue " + (h.b == kOffCue ? std::string("\"OffCue\"") : cueNoText(h.b));
    case Kind::Part:
      return "Sequence " + n(h.a) + " Cue " + (h.b == kOffCue ? std::string("\"OffCue\"") : cueNoText(h.b)) +
             " Part " + n(h.c);
    case Kind::PresetPool:
      return "Preset " + n(h.a);
    case Kind::Preset:
      return "Preset " + n(h.a) + "." + n(h.b);
    case Kind::Group:
      return "Group " + n(h.a);
    case Kind::Fixture:
      return "Fixture " + n(h.a);
    case Kind::Stage: {
      const Stage* s = stageOf(show, h);
      return "Stage " + n(s ? s->no : h.a + 1);
    }
    case Kind::FixtureType:
      return "FixtureType " + n(h.a + 1);
    case Kind::Executor:
      return "Executor " + n(h.a) + "." + n(h.b);
    case Kind::DataPool:
      return "DataPool 1";
    default:
      return className(h.kind);
  }
}

std::string displayText(const Show& show, const Handle& owner, const Prop& prop) {
  const PropValue& v = prop.value;
  if (const auto* d = std::get_if<double>(&v)) {
    if (owner.kind == Kind::Cue && base::equalFoldASCII(prop.name, "No"))
      return cueNoText(static_cast<CueNo>(*d));
    return base::formatG(*d);
  }
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "Yes" : "No";
  if (const auto* h = std::get_if<Handle>(&v)) {
    auto name = property(show, *h, "Name");
    if (name)
      if (const auto* s = std::get_if<std::string>(&*name)) return *s;
    return address(show, *h);
  }
  return "";
}

std::string exportXml(const Show& show, const Handle& h) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GMA3 DataVersion=\"2.4.2.2\">\n";
  writeXml(show, h, 1, out);
  out += "</GMA3>\n";
  return out;
}

}  // namespace ma3sim
