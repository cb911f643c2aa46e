#include "ma3sim/objects.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/textform.hpp"
#include "ma3sim/fields.hpp"
#include "xmltree/xmltree.hpp"

namespace ma3sim {

namespace {

const Sequence* seqOf(const Show& show, const Handle& h) { return show.sequence(h.sequence()); }

/// The cue a handle names; OffCue and CueZero exist in every sequence.
bool cueExists(const Show& show, std::int64_t seq, std::int64_t cue) {
  const Sequence* s = show.sequence(static_cast<int>(seq));
  if (!s) return false;
  return cue == kOffCue || cue == 0 || findCue(*s, cue) != nullptr;
}

const Cue* cueOf(const Show& show, const Handle& h) {
  const Sequence* s = seqOf(show, h);
  return s ? findCue(*s, h.cue()) : nullptr;
}

const Preset* presetOf(const Show& show, const Handle& h) {
  const PresetPool* p = show.presetPool(h.pool());
  if (!p) return nullptr;
  for (const auto& pr : p->presets)
    if (pr.no == h.preset()) return &pr;
  return nullptr;
}

const MacroLine* lineOf(const Show& show, const Handle& h) {
  const Macro* m = show.macro(h.macro());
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
          static const char* kHex = "0123456789ABCDEF";
          out += "&#x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
          out += ';';
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// A value as the shortest text that reads back as the same double.
std::string exactText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::optional<double> exactValue(std::string_view s) {
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// What an object holds beyond its properties and children, as the console's
// export carries it too: a cue part's values ("F101.Dimmer"), a group's
// fixtures, a preset's values. One element each, so the listing of an export
// still counts cues first.
std::string contentXML(const Show& show, const Handle& h, const std::string& indent) {
  std::string attrs;
  std::string name = "Values";
  if (h.kind == Kind::Part) {
    const Cue* c = cueOf(show, h);
    if (!c) return "";
    for (const auto& [fid, values] : c->values)
      for (const auto& [attr, v] : values)
        attrs += " F" + std::to_string(fid) + "." + attr + "=\"" + exactText(v) + "\"";
  } else if (h.kind == Kind::Preset) {
    const Preset* pr = presetOf(show, h);
    if (!pr) return "";
    for (const auto& [attr, v] : pr->values) attrs += " " + attr + "=\"" + exactText(v) + "\"";
  } else if (h.kind == Kind::Group) {
    const Group* g = show.group(h.group());
    if (!g || g->fids.empty()) return "";
    std::string fids;
    for (int f : g->fids) fids += (fids.empty() ? "" : " ") + std::to_string(f);
    name = "Fixtures";
    attrs = " FIDs=\"" + fids + "\"";
  }
  if (attrs.empty()) return "";
  return indent + "    <" + name + attrs + "/>\n";
}

void writeXML(const Show& show, const Handle& h, int depth, std::string& out) {
  std::string indent(static_cast<size_t>(depth) * 4, ' ');
  out += indent + "<" + className(h.kind);
  for (const auto& p : properties(show, h)) {
    if (std::holds_alternative<std::monostate>(p.value)) continue;
    out += " " + p.name + "=\"" + xmlEscape(displayText(show, h, p)) + "\"";
  }
  auto kids = children(show, h);
  std::string content = contentXML(show, h, indent);
  if (kids.empty() && content.empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n" + content;
  for (const auto& k : kids) writeXML(show, k, depth + 1, out);
  out += indent + "</" + className(h.kind) + ">\n";
}

base::Result<double> numberAttr(const xmltree::Node& el, std::string_view name, double fallback) {
  if (!el.HasAttr(name)) return fallback;
  auto v = exactValue(el.Attr(name));
  if (!v) return base::fail(std::string(name) + " is not a number: " + std::string(el.Attr(name)));
  return *v;
}

base::Result<AttrValues> attrValues(const xmltree::Node& values) {
  AttrValues out;
  for (const auto& [attr, text] : values.Attrs()) {
    auto v = exactValue(text);
    if (!v) return base::fail("value of " + attr + " is not a number: " + text);
    out[attr] = *v;
  }
  return out;
}

base::Result<Cue> importCue(const xmltree::Node& el, CueNo no) {
  Cue c;
  c.no = no;
  c.name = std::string(el.Attr("Name"));
  if (el.HasAttr("TrigType")) c.trigType = std::string(el.Attr("TrigType"));
  auto time = numberAttr(el, "TrigTime", 0), fade = numberAttr(el, "CueFade", 0),
       delay = numberAttr(el, "CueDelay", 0);
  if (!time || !fade || !delay)
    return base::fail(!time ? time.error() : !fade ? fade.error() : delay.error());
  c.trigTime = *time;
  c.fade = *fade;
  c.delay = *delay;
  auto part = el.Child("Part");
  if (!part) return c;
  c.command = std::string(part->Attr("Command"));
  auto values = part->Child("Values");
  if (!values) return c;
  for (const auto& [key, text] : values->Attrs()) {
    size_t dot = key.find('.');
    int fid = 0;
    auto r = std::from_chars(key.data() + 1, key.data() + (dot == std::string::npos ? 1 : dot), fid);
    auto v = exactValue(text);
    if (key.empty() || key[0] != 'F' || dot == std::string::npos || r.ec != std::errc() || !v)
      return base::fail("cue value " + key + "=" + text + " does not read");
    c.values[fid][key.substr(dot + 1)] = *v;
  }
  return c;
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
      return show.macro(h.macro()) != nullptr;
    case Kind::MacroLine:
      return lineOf(show, h) != nullptr;
    case Kind::Sequence:
      return seqOf(show, h) != nullptr;
    case Kind::Cue:
      return cueExists(show, h.a, h.b);
    case Kind::Part:
      return h.c == 0 && cueExists(show, h.a, h.b);
    case Kind::PresetPool:
      return show.presetPool(h.pool()) != nullptr;
    case Kind::Preset:
      return presetOf(show, h) != nullptr;
    case Kind::Group:
      return show.group(h.group()) != nullptr;
    case Kind::Stage:
    case Kind::Fixtures:
      return stageOf(show, h) != nullptr;
    case Kind::Fixture:
      return show.fixtureByFid(h.fid()) != nullptr;
    case Kind::FixtureType:
      return h.a >= 0 && h.a < static_cast<std::int64_t>(show.fixtureTypes.size());
    case Kind::Executor:
      return show.executor(h.page(), h.executor()) != nullptr;
  }
  return false;
}

namespace {

// The part of an OffCue or CueZero: no stored command.
const Cue kNoCue{};
const Virtual kVirtual{};

/// Calls f(fields, object) with the kind's fields and the show data of the
/// object `h` names, which must exist.
template <class F>
auto withFields(const Show& show, const Handle& h, F&& f) {
  switch (h.kind) {
    case Kind::DataPool:
      return f(dataPoolFields(), kVirtual);
    case Kind::Macro:
      return f(fieldsOf<Macro>(), *show.macro(h.macro()));
    case Kind::MacroLine:
      return f(fieldsOf<MacroLine>(), *lineOf(show, h));
    case Kind::Sequence:
      return f(fieldsOf<Sequence>(), *seqOf(show, h));
    case Kind::Cue:
      if (h.b == kOffCue || h.b == 0) return f(emptyCueFields(), kVirtual);
      return f(fieldsOf<Cue>(), *cueOf(show, h));
    case Kind::Part: {
      const Cue* c = cueOf(show, h);
      return f(partFields(), c ? *c : kNoCue);
    }
    case Kind::PresetPool:
      return f(fieldsOf<PresetPool>(), *show.presetPool(h.pool()));
    case Kind::Preset:
      return f(fieldsOf<Preset>(), *presetOf(show, h));
    case Kind::Group:
      return f(fieldsOf<Group>(), *show.group(h.group()));
    case Kind::Stage:
      return f(fieldsOf<Stage>(), *stageOf(show, h));
    case Kind::Fixture:
      return f(fieldsOf<Fixture>(), *show.fixtureByFid(h.fid()));
    case Kind::FixtureType:
      return f(fieldsOf<FixtureType>(), show.fixtureTypes[static_cast<size_t>(h.a)]);
    case Kind::Executor:
      return f(fieldsOf<Executor>(), *show.executor(h.page(), h.executor()));
    default:  // the collections
      return f(collectionFields(), kVirtual);
  }
}

template <class FieldT>
bool isProperty(const FieldT& f, std::string_view name) {
  return f.listed && !f.name.empty() && base::equalFoldASCII(f.name, name);
}

}  // namespace

std::vector<Prop> properties(const Show& show, const Handle& h) {
  if (!exists(show, h)) return {};
  return withFields(show, h, [&](auto fields, const auto& obj) {
    std::vector<Prop> p;
    p.reserve(fields.size());
    for (const auto& f : fields)
      if (f.listed && !f.name.empty()) p.push_back({std::string(f.name), fieldValue(f, show, h, obj)});
    return p;
  });
}

// Only the one value asked for is worked out: a plugin reads fields one at a time, thousands of them.
std::optional<PropValue> property(const Show& show, const Handle& h, std::string_view name) {
  if (!exists(show, h)) return std::nullopt;
  return withFields(show, h, [&](auto fields, const auto& obj) -> std::optional<PropValue> {
    for (const auto& f : fields)
      if (isProperty(f, name)) return fieldValue(f, show, h, obj);
    return std::nullopt;
  });
}

base::Result<void> setProperty(Show& show, const Handle& h, const std::string& name,
                               const std::string& value) {
  auto set = [&](auto fields, auto& obj) -> base::Result<void> {
    for (const auto& f : fields)
      if (f.settable && !f.name.empty() && base::equalFoldASCII(f.name, name))
        return setField(f, obj, value, name);
    return base::fail(className(h.kind) + " has no property \"" + name + "\" ma3sim can set");
  };
  switch (h.kind) {
    case Kind::MacroLine:
      return set(fieldsOf<MacroLine>(), show.macro(h.macro())->lines[static_cast<size_t>(h.line() - 1)]);
    case Kind::Macro:
      return set(fieldsOf<Macro>(), *show.macro(h.macro()));
    case Kind::Sequence:
      return set(fieldsOf<Sequence>(), *show.sequence(h.sequence()));
    case Kind::Cue:
    case Kind::Part: {
      Cue* cue = findCue(*show.sequence(h.sequence()), h.cue());
      if (!cue) return base::fail("OffCue and CueZero cannot be changed by ma3sim");
      return set(h.kind == Kind::Cue ? fieldsOf<Cue>() : partFields(), *cue);
    }
    case Kind::Group:
      return set(fieldsOf<Group>(), *show.group(h.group()));
    case Kind::PresetPool:
      return set(fieldsOf<PresetPool>(), *show.presetPool(h.pool()));
    case Kind::Preset: {
      for (auto& pr : show.presetPool(h.pool())->presets)
        if (pr.no == h.preset()) return set(fieldsOf<Preset>(), pr);
      return {};
    }
    default: {
      Virtual none;
      return set(std::span<const Field<Virtual>>(), none);
    }
  }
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
      const Macro* m = show.macro(h.macro());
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
      for (const auto& pr : show.presetPool(h.pool())->presets) out.push_back({Kind::Preset, h.a, pr.no});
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

namespace {

base::Result<void> importSequence(Show& show, const Handle& h, const xmltree::Node& el,
                                  const std::string& name) {
  Sequence s;
  s.no = static_cast<int>(h.a);
  s.name = name;
  s.commandEnable = el.Attr("CommandEnable") != "No";
  for (const auto& c : el.Children()) {
    if (c.Name() != "Cue" || !c.HasAttr("No")) continue;  // the OffCue has no number
    auto no = parseCueNo(c.Attr("No"));
    if (!no) return base::fail("cue number does not read: " + std::string(c.Attr("No")));
    if (*no == 0) continue;  // CueZero is implied
    auto cue = importCue(c, *no);
    if (!cue) return base::fail(cue.error());
    putCue(s, std::move(*cue));
  }
  show.putSequence(std::move(s));
  return {};
}

base::Result<void> importMacro(Show& show, const Handle& h, const xmltree::Node& el,
                               const std::string& name) {
  Macro m;
  m.no = static_cast<int>(h.a);
  m.name = name;
  for (const auto& l : el.Children()) {
    if (l.Name() != "MacroLine") continue;
    MacroLine line;
    line.command = std::string(l.Attr("Command"));
    if (l.HasAttr("Wait")) {
      auto v = exactValue(l.Attr("Wait"));
      line.wait = v ? base::JSON(*v) : base::JSON(std::string(l.Attr("Wait")));
    }
    m.lines.push_back(std::move(line));
  }
  show.putMacro(std::move(m));
  return {};
}

base::Result<void> importGroup(Show& show, const Handle& h, const xmltree::Node& el,
                               const std::string& name) {
  Group g;
  g.no = static_cast<int>(h.a);
  g.name = name;
  if (auto f = el.Child("Fixtures")) {
    std::string_view list = f->Attr("FIDs");
    for (size_t i = 0; i < list.size();) {
      size_t j = list.find(' ', i);
      if (j == std::string_view::npos) j = list.size();
      int fid = 0;
      auto r = std::from_chars(list.data() + i, list.data() + j, fid);
      if (r.ec != std::errc() || r.ptr != list.data() + j) return base::fail("fixture list does not read");
      g.fids.push_back(fid);
      i = j + 1;
    }
  }
  show.putGroup(std::move(g));
  return {};
}

base::Result<void> importPreset(Show& show, const Handle& h, const xmltree::Node& el,
                                const std::string& name) {
  PresetPool* pool = show.presetPool(h.pool());
  if (!pool) return base::fail("preset pool " + std::to_string(h.a) + " does not exist");
  Preset p;
  p.no = static_cast<int>(h.b);
  p.name = name;
  if (auto v = el.Child("Values")) {
    auto values = attrValues(*v);
    if (!values) return base::fail(values.error());
    p.values = std::move(*values);
  }
  auto at =
      std::find_if(pool->presets.begin(), pool->presets.end(), [&](const Preset& x) { return x.no >= p.no; });
  if (at != pool->presets.end() && at->no == p.no)
    *at = std::move(p);
  else
    pool->presets.insert(at, std::move(p));
  return {};
}

}  // namespace

base::Result<void> importXML(Show& show, const Handle& h, std::string_view xml) {
  auto root = xmltree::Parse(xml);
  if (!root) return base::fail(root.error());
  auto kids = root->Children();
  const std::string cls = className(h.kind);
  if (kids.size() != 1 || kids[0].Name() != cls) return base::fail("the file holds no " + cls);
  const xmltree::Node& el = kids[0];
  const std::string name(el.Attr("Name"));
  switch (h.kind) {
    case Kind::Sequence:
      return importSequence(show, h, el, name);
    case Kind::Macro:
      return importMacro(show, h, el, name);
    case Kind::Group:
      return importGroup(show, h, el, name);
    case Kind::Preset:
      return importPreset(show, h, el, name);
    default:
      return base::fail(cls + " objects cannot be imported");
  }
}

std::optional<Handle> createChild(Show& show, const Handle& pool, std::int64_t no) {
  if (no < 1) return std::nullopt;
  const int n = static_cast<int>(no);
  switch (pool.kind) {
    case Kind::Sequences:
      if (!show.sequence(n)) {
        Sequence s;
        s.no = n;
        show.putSequence(std::move(s));
      }
      return Handle{Kind::Sequence, no};
    case Kind::Macros:
      if (!show.macro(n)) {
        Macro m;
        m.no = n;
        show.putMacro(std::move(m));
      }
      return Handle{Kind::Macro, no};
    case Kind::Groups:
      if (!show.group(n)) {
        Group g;
        g.no = n;
        show.putGroup(std::move(g));
      }
      return Handle{Kind::Group, no};
    case Kind::PresetPool: {
      Handle h{Kind::Preset, pool.a, no};
      if (!exists(show, pool)) return std::nullopt;
      if (!exists(show, h)) {
        std::string empty = "<GMA3><Preset/></GMA3>";
        if (!importXML(show, h, empty)) return std::nullopt;
      }
      return h;
    }
    default:
      return std::nullopt;
  }
}

std::string exportXML(const Show& show, const Handle& h) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GMA3 DataVersion=\"2.4.2.2\">\n";
  writeXML(show, h, 1, out);
  out += "</GMA3>\n";
  return out;
}

}  // namespace ma3sim
