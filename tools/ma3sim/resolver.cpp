/*
 * Turns a parsed object list into handles of objects in the show. resolve adds or removes what
 * resolvePath finds for each term. resolvePath lets the outer steps of a path narrow the sequence,
 * cue and page, then lists the candidates for the last step and picks from them with single or
 * range. Numbers are compared as integer vectors, so 2.10 comes after 2.9. An object that is not
 * in the show gives an empty list, an address of the wrong form an error.
 */
#include "ma3sim/resolver.hpp"

#include <algorithm>

namespace ma3sim {

tl::expected<std::vector<Handle>, Status> Resolver::resolve(const ObjectSpec& spec) const {
  // The order of terms counts: a minus term removes only what earlier terms added. Fixtures 1 to
  // 3, minus 2, plus 2 gives 1, 3, 2, because an item added again goes to the end.
  OrderedSet<Handle, HandleHash> out;
  for (const auto& term : spec) {
    auto hs = resolvePath(term.path);
    if (!hs) return hs;
    for (const auto& h : *hs) {
      if (term.minus)
        out.remove(h);
      else
        out.add(h);
    }
  }
  return out.items();
}

tl::expected<std::vector<Handle>, Status> Resolver::resolvePath(const std::vector<Step>& path) const {
  // Defaults for a path without parents: a bare cue belongs to the selected sequence, a bare
  // executor to the current page. The path must hold at least one step, as its last one is read
  // unconditionally.
  int seq = show_.selectedSequence;
  CueNo cue = 0;
  int page = show_.page;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const Step& s = path[i];
    const Step& child = path[i + 1];
    bool pair = (s.kw == Kw::Sequence && child.kw == Kw::Cue) || (s.kw == Kw::Cue && child.kw == Kw::Part) ||
                (s.kw == Kw::Page && child.kw == Kw::Executor);
    if (!pair) return tl::unexpected(illegal(s.keyword + " cannot hold " + child.keyword));
    // A parent has to be one object, so a bare keyword or a Thru range is refused here.
    if (!s.ids || s.ids->thru || !s.ids->from)
      return tl::unexpected(illegal(describe(s) + " must name a single object"));
    const ID& id = *s.ids->from;
    if (s.kw == Kw::Sequence) {
      auto found = single(candidates(Kw::Sequence, 1, seq, page), id, Kw::Sequence);
      if (!found) return tl::unexpected(found.error());
      // A parent that is not in the show is no error; nothing can be found inside it, so the whole
      // path gives an empty list.
      if (found->empty()) return std::vector<Handle>{};
      // A name can match several sequences; the first in list order becomes the parent.
      seq = static_cast<int>(found->front().a);
    } else if (s.kw == Kw::Cue) {
      auto found = id.isName ? single(candidates(Kw::Cue, 1, seq, page), id, Kw::Cue) : cueByNumber(seq, id);
      if (!found) return tl::unexpected(found.error());
      if (found->empty()) return std::vector<Handle>{};
      cue = found->front().b;
    } else {
      std::int64_t p = 0;
      // The page is only read as a number. One without executors simply leaves no candidates
      // later.
      if (id.isName || !parseIntText(id.text, p)) return tl::unexpected(illegal("no page " + id.text));
      page = static_cast<int>(p);
    }
  }
  const Step& last = path.back();
  // The dotted parts decide what gets listed: Macro 2 means macros, Macro 2.1 macro lines. Cues
  // are left out because their dot is a decimal point. In a range the first given end sets the
  // count.
  size_t parts = 1;
  if (last.ids) {
    const ID* any = last.ids->from ? &*last.ids->from : (last.ids->to ? &*last.ids->to : nullptr);
    if (any && !any->isName && last.kw != Kw::Cue) parts = splitDots(any->text).size();
  }
  if (last.kw == Kw::Cue && last.ids && !last.ids->thru && last.ids->from && !last.ids->from->isName)
    return cueByNumber(seq, *last.ids->from);
  auto cands = last.kw == Kw::Part ? partCandidates(seq, cue) : candidates(last.kw, parts, seq, page);
  // No candidates can mean an empty pool or an unsupported kind of address; only the second is an
  // error.
  if (cands.empty() && !supports(last.kw, parts))
    return tl::unexpected(illegal(describe(last) + " is not supported"));
  if (!last.ids) {
    std::vector<Handle> all;
    // A keyword without numbers means all objects of its kind, but not CueZero.
    for (const auto& c : cands)
      if (!(c.h.kind == Kind::Cue && c.h.b == 0)) all.push_back(c.h);
    return all;
  }
  if (!last.ids->thru) return single(cands, *last.ids->from, last.kw);
  return range(cands, *last.ids, last.kw, parts);
}

bool Resolver::supports(Kw kw, size_t parts) {
  switch (kw) {
    case Kw::Macro:
    case Kw::Preset:
    case Kw::Executor:
      return parts <= 2;
    case Kw::Fixture:
    case Kw::Channel:
    case Kw::Group:
    case Kw::Sequence:
    case Kw::Cue:
    case Kw::Part:
      return parts == 1;
    default:
      return false;
  }
}

// Makes a key comparable with those of the candidates. A cue number is one integer in thousandths,
// so 1.5 gives {1500}; other kinds get an element for each dotted part, so 4.12 gives {4, 12}.
tl::expected<Key, Status> Resolver::keyOf(const ID& id, Kw kw, size_t parts) const {
  if (kw == Kw::Cue) {
    auto no = parseCueNo(id.text);
    if (!no) return tl::unexpected(illegal("cue number " + id.text + " has more than three decimals"));
    return Key{*no};
  }
  auto texts = splitDots(id.text);
  // Also refuses a range whose ends differ in depth, such as 1.1 Thru 3.
  if (texts.size() != parts || !supports(kw, texts.size()))
    return tl::unexpected(illegal(id.text + " is not a valid number here"));
  Key k;
  for (const auto& t : texts) {
    std::int64_t v = 0;
    if (!parseIntText(t, v)) return tl::unexpected(illegal(id.text + " is not a valid number here"));
    k.push_back(v);
  }
  return k;
}

tl::expected<std::vector<Handle>, Status> Resolver::single(const std::vector<Candidate>& cands, const ID& id,
                                                           Kw kw) const {
  std::vector<Handle> out;
  if (id.isName) {
    // Names must match exactly, including case, and each object with that name is returned.
    for (const auto& c : cands)
      if (c.name == id.text) out.push_back(c.h);
    return out;
  }
  size_t parts = kw == Kw::Cue ? 1 : splitDots(id.text).size();
  auto key = keyOf(id, kw, parts);
  if (!key) return tl::unexpected(key.error());
  for (const auto& c : cands)
    if (c.key == *key) out.push_back(c.h);
  return out;
}

tl::expected<std::vector<Handle>, Status> Resolver::range(const std::vector<Candidate>& cands,
                                                          const IDRange& r, Kw kw, size_t parts) const {
  if ((r.from && r.from->isName) || (r.to && r.to->isName))
    return tl::unexpected(illegal("Thru needs numbers, not names"));
  std::optional<Key> lo, hi;
  if (r.from) {
    auto k = keyOf(*r.from, kw, parts);
    if (!k) return tl::unexpected(k.error());
    lo = *k;
  }
  if (r.to) {
    auto k = keyOf(*r.to, kw, parts);
    if (!k) return tl::unexpected(k.error());
    hi = *k;
  }
  // 5 Thru 3 selects the same objects as 3 Thru 5 but returns them from high to low. The bounds
  // are swapped for the filter and the result reversed afterwards. With one end open there is
  // nothing to reverse.
  bool descending = lo && hi && *hi < *lo;
  if (descending) std::swap(lo, hi);
  std::vector<Handle> out;
  for (const auto& c : cands) {
    if (c.h.kind == Kind::Cue && c.h.b == 0) continue;  // CueZero only by its number
    if (lo && c.key < *lo) continue;
    if (hi && *hi < c.key) continue;
    out.push_back(c.h);
  }
  if (descending) std::reverse(out.begin(), out.end());
  return out;
}

// One cue by its number, found without listing the sequence's cues (a
// plugin asks for many cues one address at a time). CueZero is cue 0.
tl::expected<std::vector<Handle>, Status> Resolver::cueByNumber(int seq, const ID& id) const {
  auto key = keyOf(id, Kw::Cue, 1);
  if (!key) return tl::unexpected(key.error());
  const CueNo no = key->front();
  const Sequence* s = show_.sequence(seq);
  // Cue 0 is not stored among the cues, so for it the sequence alone has to exist.
  if (!s || (no != 0 && !findCue(*s, no))) return std::vector<Handle>{};
  return std::vector<Handle>{Handle{Kind::Cue, seq, no}};
}

std::vector<Candidate> Resolver::partCandidates(int seq, CueNo cue) const {
  if (!exists(show_, Handle{Kind::Cue, seq, cue})) return {};
  // A cue has a single part here, number 0.
  return {Candidate{{0}, Handle{Kind::Part, seq, cue, 0}, "Main"}};
}

std::vector<Candidate> Resolver::candidates(Kw kw, size_t parts, int seq, int page) const {
  std::vector<Candidate> out;
  switch (kw) {
    case Kw::Fixture:
    case Kw::Channel: {
      for (const Fixture* f : show_.patch()) {
        // A channel is keyed by its channel number, but its handle holds the fixture ID. The same
        // fixture reached both ways is therefore one item in resolve. Fixtures without a channel
        // number are no candidates for Channel.
        if (kw == Kw::Fixture)
          out.push_back({{f->fid}, {Kind::Fixture, f->fid}, f->name});
        else if (f->cid)
          out.push_back({{*f->cid}, {Kind::Fixture, f->fid}, f->name});
      }
      // Patch order need not be number order, and range returns candidates in the order listed.
      std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
      break;
    }
    case Kw::Group:
      for (const auto& g : show_.groups) out.push_back({{g.no}, {Kind::Group, g.no}, g.name});
      break;
    case Kw::Macro:
      for (const auto& m : show_.macros) {
        if (parts == 1) {
          out.push_back({{m.no}, {Kind::Macro, m.no}, m.name});
        } else {
          for (size_t l = 0; l < m.lines.size(); ++l) {
            // Macro lines are numbered from 1.
            auto line = static_cast<std::int64_t>(l + 1);
            out.push_back({{m.no, line}, {Kind::MacroLine, m.no, line}, ""});
          }
        }
      }
      break;
    case Kw::Sequence:
      for (const auto& s : show_.sequences) out.push_back({{s.no}, {Kind::Sequence, s.no}, s.name});
      break;
    case Kw::Cue: {
      const Sequence* s = show_.sequence(seq);
      if (!s) break;
      out.push_back({{0}, {Kind::Cue, seq, 0}, "CueZero"});
      for (const auto& c : s->cues) out.push_back({{c.no}, {Kind::Cue, seq, c.no}, c.name});
      break;
    }
    case Kw::Preset:
      for (const auto& p : show_.presetPools) {
        if (parts == 1) {
          out.push_back({{p.no}, {Kind::PresetPool, p.no}, p.name});
        } else {
          for (const auto& pr : p.presets)
            out.push_back({{p.no, pr.no}, {Kind::Preset, p.no, pr.no}, pr.name});
        }
      }
      break;
    case Kw::Executor: {
      std::vector<const Executor*> ex;
      // With one part only the current page's executors are listed; with two, the page is in the
      // key and all pages take part.
      for (const auto& e : show_.executors)
        if (parts == 2 || e.page == page) ex.push_back(&e);
      for (const Executor* e : ex) {
        const Sequence* s = show_.sequence(e->sequence);
        Key k = parts == 2 ? Key{e->page, e->no} : Key{e->no};
        out.push_back({k, {Kind::Executor, e->page, e->no}, s ? s->name : ""});
      }
      std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace ma3sim
