// Store: the programmer into cues, groups and presets; new macros.
#include "ma3sim/command.hpp"

#include <algorithm>
#include <unordered_set>

namespace ma3sim {

Console::Status Console::Command::store() {
  c_.next();
  bool merge = false, overwrite = false;
  for (const auto& o : c_.takeOptions()) {
    std::string n = optionName(o);
    if (n.empty()) return syntax("unknown option /" + o);
    if (n == "Merge")
      merge = true;
    else if (n == "Overwrite")
      overwrite = true;
    else if (n != "NoConfirmation")
      return illegal("the option /" + n + " is not supported by ma3sim");
  }
  if (merge && overwrite) return illegal("/Merge and /Overwrite exclude each other");
  std::vector<Step> path = c_.parsePath();
  std::optional<std::string> name;
  if (!c_.atEnd()) {
    name = parseText(c_);
    if (!name) return syntax("unexpected " + inQuotes(c_.peek()->text));
  }
  if (auto t = trailing(); !t.ok()) return t;
  for (const auto& s : path)
    if (!s.ids || s.ids->thru || !s.ids->from || s.ids->from->isName)
      return illegal("Store needs one object number: " + describe(s));
  auto intOf = [](const Step& s, std::int64_t& v) { return parseIntText(s.ids->from->text, v); };

  if (path.empty()) return storeCue(show_.selectedSequence, std::nullopt, name, overwrite);
  if (path.size() == 2 && path[0].kw == Kw::Sequence && path[1].kw == Kw::Cue) {
    std::int64_t seq = 0;
    auto cue = parseCueNo(path[1].ids->from->text);
    if (!intOf(path[0], seq)) return illegal("no sequence " + path[0].ids->from->text);
    if (!cue) return illegal("cue number " + path[1].ids->from->text + " has more than three decimals");
    return storeCue(static_cast<int>(seq), cue, name, overwrite);
  }
  if (path.size() != 1) return illegal("cannot store " + describe(path));
  const Step& s = path[0];
  const std::string& id = s.ids->from->text;
  switch (s.kw) {
    case Kw::Cue: {
      auto cue = parseCueNo(id);
      if (!cue) return illegal("cue number " + id + " has more than three decimals");
      return storeCue(show_.selectedSequence, cue, name, overwrite);
    }
    case Kw::Sequence: {
      std::int64_t seq = 0;
      if (!intOf(s, seq) || seq < 1) return illegal("no sequence " + id);
      return storeCue(static_cast<int>(seq), std::nullopt, name, overwrite);
    }
    case Kw::Macro:
      return storeMacro(id, name, overwrite);
    case Kw::Group:
      return storeGroup(id, name, merge);
    case Kw::Preset:
      return storePreset(id, name, merge);
    default:
      return illegal("cannot store " + describe(s));
  }
}

// Store [Sequence S] [Cue N]: the programmer into a cue, merged unless overwriting.
Console::Status Console::Command::storeCue(int seqNo, std::optional<CueNo> cueNo,
                                           const std::optional<std::string>& name, bool overwrite) {
  if (seqNo <= 0) return illegal("no sequence is selected");
  Sequence* s = show_.sequence(seqNo);
  if (!s) {
    Sequence fresh;
    fresh.no = seqNo;
    fresh.name = "Sequence " + std::to_string(seqNo);
    s = &show_.putSequence(std::move(fresh));
  }
  if (!cueNo) cueNo = s->cues.empty() ? 1000 : (s->cues.back().no / 1000 + 1) * 1000;
  if (*cueNo <= 0) return illegal("cue 0 cannot be stored");
  Cue* existing = findCue(*s, *cueNo);
  if (!existing) {
    Cue cue;
    cue.no = *cueNo;
    cue.values = show_.programmer;
    if (name) cue.name = *name;
    putCue(*s, std::move(cue));
    return okStatus();
  }
  if (overwrite) {
    existing->values = show_.programmer;
  } else {
    for (const auto& [fid, vals] : show_.programmer)
      for (const auto& [a, v] : vals) existing->values[fid][a] = v;
  }
  if (name) existing->name = *name;
  return okStatus();
}

Console::Status Console::Command::storeMacro(const std::string& id, const std::optional<std::string>& name,
                                             bool overwrite) {
  std::int64_t no = 0;
  if (!parseIntText(id, no) || no < 1) return illegal("Store Macro needs a macro number, not " + id);
  Macro* m = show_.macro(static_cast<int>(no));
  if (!m) {
    Macro fresh;
    fresh.no = static_cast<int>(no);
    fresh.name = "Macro " + std::to_string(no);
    m = &show_.putMacro(std::move(fresh));
  } else if (overwrite) {
    m->lines.clear();
  }
  if (name) m->name = *name;
  return okStatus();
}

Console::Status Console::Command::storeGroup(const std::string& id, const std::optional<std::string>& name,
                                             bool merge) {
  std::int64_t no = 0;
  if (!parseIntText(id, no) || no < 1) return illegal("no group " + id);
  if (show_.selection.empty()) return illegal("nothing selected to store into Group " + id);
  auto patch = show_.patch();
  std::vector<int> fids;
  for (int idx : show_.selection) fids.push_back(patch[static_cast<size_t>(idx)]->fid);
  Group* g = show_.group(static_cast<int>(no));
  if (!g) {
    Group fresh;
    fresh.no = static_cast<int>(no);
    fresh.name = "Group " + std::to_string(no);
    g = &show_.putGroup(std::move(fresh));
    g->fids = fids;
  } else if (merge) {
    std::unordered_set<int> have(g->fids.begin(), g->fids.end());
    for (int fid : fids)
      if (have.insert(fid).second) g->fids.push_back(fid);
  } else {
    g->fids = fids;
  }
  if (name) g->name = *name;
  return okStatus();
}

Console::Status Console::Command::storePreset(const std::string& id, const std::optional<std::string>& name,
                                              bool merge) {
  auto parts = splitDots(id);
  std::int64_t poolNo = 0, no = 0;
  if (parts.size() != 2 || !parseIntText(parts[0], poolNo) || !parseIntText(parts[1], no) || no < 1)
    return illegal("Store Preset needs pool.number, not " + id);
  PresetPool* pool = show_.presetPool(static_cast<int>(poolNo));
  if (!pool) return illegal("no preset pool " + parts[0]);
  AttrValues vals;
  auto patch = show_.patch();
  for (int idx : show_.selection) {
    auto it = show_.programmer.find(patch[static_cast<size_t>(idx)]->fid);
    if (it == show_.programmer.end()) continue;
    for (const auto& [a, v] : it->second) vals.emplace(a, v);
  }
  if (vals.empty()) return illegal("no programmer values of the selection to store");
  Preset* target = nullptr;
  for (auto& p : pool->presets)
    if (p.no == no) target = &p;
  if (!target) {
    Preset fresh;
    fresh.no = static_cast<int>(no);
    fresh.name = "Preset " + id;
    auto it = std::lower_bound(pool->presets.begin(), pool->presets.end(), fresh.no,
                               [](const Preset& p, int n) { return p.no < n; });
    target = &*pool->presets.insert(it, std::move(fresh));
  }
  if (merge) {
    for (const auto& [a, v] : vals) target->values[a] = v;
  } else {
    target->values = vals;
  }
  if (name) target->name = *name;
  return okStatus();
}

}  // namespace ma3sim
