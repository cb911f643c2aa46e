// The commands that select fixtures and give them values.
#include "ma3sim/command.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/textform.hpp"

namespace ma3sim {

// The fixtures an object list selects (groups expand to their members).
tl::expected<std::vector<int>, Console::Status> Console::Command::fixturesOf(
    const std::vector<Handle>& hs) const {
  OrderedSet<int> fids;
  for (const auto& h : hs) {
    if (h.kind == Kind::Fixture)
      fids.add(static_cast<int>(h.a));
    else if (h.kind == Kind::Group)
      for (int fid : show_.group(h.group())->fids) fids.add(fid);
    else
      return tl::unexpected(illegal(className(h.kind) + " objects cannot be selected"));
  }
  return fids.items();
}

// A selection list with its signs applied to fixtures, not to handles, so
// "Group 1 - Fixture 3" removes one member of the group.
tl::expected<std::vector<int>, Console::Status> Console::Command::selectionOf(const ObjectSpec& spec) const {
  OrderedSet<int> fids;
  for (const auto& term : spec) {
    for (const auto& step : term.path)
      if (step.kw != Kw::Fixture && step.kw != Kw::Channel && step.kw != Kw::Group)
        return tl::unexpected(illegal(step.keyword + " cannot be part of a fixture selection"));
    auto hs = resolver_.resolvePath(term.path);
    if (!hs) return tl::unexpected(hs.error());
    auto f = fixturesOf(*hs);
    if (!f) return f;
    for (int fid : *f) {
      if (term.minus)
        fids.remove(fid);
      else
        fids.add(fid);
    }
  }
  return fids.items();
}

void Console::Command::applyValue(const std::string& attr, double v, bool clampPercent) {
  auto patch = show_.patch();
  for (int idx : show_.selection) {
    if (idx < 0 || idx >= static_cast<int>(patch.size())) continue;
    const Fixture* f = patch[static_cast<size_t>(idx)];
    auto attrs = show_.attributesOf(*f);
    if (std::find(attrs.begin(), attrs.end(), attr) == attrs.end()) continue;
    show_.programmer[f->fid][attr] = clampPercent ? std::clamp(v, 0.0, 100.0) : v;
  }
  show_.valueSinceSelection = true;
}

void Console::Command::applyPreset(const Handle& h) {
  const PresetPool* pool = show_.presetPool(h.pool());
  const Preset* preset = nullptr;
  for (const auto& p : pool->presets)
    if (p.no == h.preset()) preset = &p;
  for (const auto& [attr, v] : preset->values) applyValue(attr, v, false);
  show_.valueSinceSelection = true;
}

// "At value" for the current selection: the dimmer, or a preset's values.
Console::Status Console::Command::atValue() {
  auto v = parseValue(c_, show_);
  if (!v) return v.error();
  if (auto t = trailing(); !t.ok()) return t;
  if (show_.selection.empty()) console_.print("Nothing selected");
  if (v->isPreset)
    applyPreset(v->preset);
  else
    applyValue("Dimmer", v->number, true);
  return okStatus();
}

Console::Status Console::Command::select(bool add, bool remove) {
  auto spec = c_.parseObjectList();
  if (!spec || spec->empty()) return syntax("selection expected");
  for (const auto& t : *spec)
    if (!t.path.back().ids) return syntax(t.path.back().keyword + " needs a number");
  auto fids = selectionOf(*spec);
  if (!fids) return fids.error();
  if (fids->empty()) return illegal(describe(spec->front().path) + " selects no patched fixture");
  std::vector<int> idxs;
  idxs.reserve(fids->size());
  for (int fid : *fids) idxs.push_back(show_.patchIndexOfFid(fid));
  auto& sel = show_.selection;
  if (remove) {
    std::unordered_set<int> gone(idxs.begin(), idxs.end());
    sel.erase(std::remove_if(sel.begin(), sel.end(), [&](int i) { return gone.count(i) != 0; }), sel.end());
  } else {
    if (!add && show_.valueSinceSelection) sel.clear();
    std::unordered_set<int> have(sel.begin(), sel.end());
    for (int i : idxs)
      if (have.insert(i).second) sel.push_back(i);
  }
  show_.valueSinceSelection = false;
  if (c_.acceptKw(Kw::At)) return atValue();
  return trailing();
}

Console::Status Console::Command::at() {
  c_.next();
  return atValue();
}

Console::Status Console::Command::attribute() {
  c_.next();
  auto name = parseText(c_);
  if (!name) return syntax("Attribute needs an attribute name");
  std::string attr;
  for (const auto& a : show_.attributeDefinitions())
    if (base::equalFoldASCII(a, *name)) attr = a;
  if (attr.empty()) return illegal("unknown attribute " + inQuotes(*name));
  if (c_.atEnd()) return okStatus();
  if (!c_.acceptKw(Kw::At)) return syntax("unexpected " + inQuotes(c_.peek()->text));
  auto v = parseValue(c_, show_);
  if (!v) return v.error();
  if (v->isPreset) return illegal("an attribute takes a number");
  if (auto t = trailing(); !t.ok()) return t;
  if (show_.selection.empty()) console_.print("Nothing selected");
  applyValue(attr, v->number, false);
  return okStatus();
}

Console::Status Console::Command::clear() {
  c_.next();
  c_.takeOptions();
  if (auto t = trailing(); !t.ok()) return t;
  Kw kw = first_.kw;
  bool clearSel =
      kw == Kw::ClearSelection || kw == Kw::ClearAll || (kw == Kw::Clear && !show_.selection.empty());
  bool clearValues =
      kw == Kw::ClearActive || kw == Kw::ClearAll || (kw == Kw::Clear && show_.selection.empty());
  if (clearSel) show_.selection.clear();
  if (clearValues) show_.programmer.clear();
  show_.valueSinceSelection = false;
  return okStatus();
}

Console::Status Console::Command::preset() {
  c_.next();
  auto id = c_.parseID();
  if (!id) return syntax("Preset needs a number");
  if (auto t = trailing(); !t.ok()) return t;
  auto hs = resolver_.resolvePath({Step{Kw::Preset, "Preset", IDRange{id, std::nullopt, false}}});
  if (!hs) return hs.error();
  if (hs->empty() || hs->front().kind != Kind::Preset)
    return illegal("Preset " + id->text + " does not exist");
  applyPreset(hs->front());
  return okStatus();
}

}  // namespace ma3sim
