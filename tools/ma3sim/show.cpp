/*
 * Gives access to the show's objects and converts the show from and to JSON. Numbered lists are
 * kept ascending by putByNo and searched by byNo, while fixtures are found by ID through
 * FixtureLookup, an index that is checked against the stages on each lookup. loadShow reads the
 * sections in order of dependency and stops at the first error; showToJSON writes the same
 * top-level keys. Both directions take an object's plain fields from fileFields, so they agree on
 * keys and order. Cue numbers are integers in thousandths in memory and decimals in the file.
 */
#include "ma3sim/show.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "ma3sim/fields.hpp"

namespace ma3sim {

namespace {

// The lists are kept in ascending order without duplicates (put* below), so
// a binary search finds the item; a miss is checked by the plain search in
// case a list was filled out of order.
template <class T, class N>
T* byNo(std::vector<T>& v, N no) {
  // The result points into the vector, so an insertion or removal there can leave it dangling. A
  // number that is not in the list costs the binary search and a full pass.
  auto it = std::lower_bound(v.begin(), v.end(), no, [](const T& a, N n) { return a.no < n; });
  if (it != v.end() && it->no == no) return &*it;
  for (auto& x : v)
    if (x.no == no) return &x;
  return nullptr;
}

template <class T, class N>
const T* byNo(const std::vector<T>& v, N no) {
  auto it = std::lower_bound(v.begin(), v.end(), no, [](const T& a, N n) { return a.no < n; });
  if (it != v.end() && it->no == no) return &*it;
  for (const auto& x : v)
    if (x.no == no) return &x;
  return nullptr;
}

// Replaces the item with the same number, or inserts before the first larger one: 5 put into 2, 4,
// 7 gives 2, 4, 5, 7. Replacing is silent, so a caller that wants duplicates refused must look
// first. The list has to be ascending on entry, and the reference lasts only until the list next
// changes.
template <class T>
T& putByNo(std::vector<T>& v, T item) {
  auto it = std::lower_bound(v.begin(), v.end(), item.no, [](const T& a, auto no) { return a.no < no; });
  if (it != v.end() && it->no == item.no) {
    *it = std::move(item);
    return *it;
  }
  return *v.insert(it, std::move(item));
}

}  // namespace

// These accessors return null when the number is not in the list.
Macro* Show::macro(int no) { return byNo(macros, no); }
const Macro* Show::macro(int no) const { return byNo(macros, no); }
Sequence* Show::sequence(int no) { return byNo(sequences, no); }
const Sequence* Show::sequence(int no) const { return byNo(sequences, no); }
Group* Show::group(int no) { return byNo(groups, no); }
const Group* Show::group(int no) const { return byNo(groups, no); }
PresetPool* Show::presetPool(int no) { return byNo(presetPools, no); }
const PresetPool* Show::presetPool(int no) const { return byNo(presetPools, no); }

// Page and number together identify an executor, so the same number can exist on several pages.
// The search does not rely on any order of the list.
Executor* Show::executor(int pg, int no) {
  for (auto& e : executors)
    if (e.page == pg && e.no == no) return &e;
  return nullptr;
}

const Executor* Show::executor(int pg, int no) const {
  for (const auto& e : executors)
    if (e.page == pg && e.no == no) return &e;
  return nullptr;
}

const FixtureType* Show::fixtureType(std::string_view typeName) const {
  for (const auto& t : fixtureTypes)
    if (t.name == typeName) return &t;
  return nullptr;
}

// A fixture's place in this list is its patch index, counted through all stages just as
// FixtureLookup counts it. The pointers lead into the stages and do not survive a change to their
// fixture lists.
std::vector<const Fixture*> Show::patch() const {
  std::vector<const Fixture*> out;
  for (const auto& s : stages)
    for (const auto& f : s.fixtures) out.push_back(&f);
  return out;
}

// An empty shape_ matches only a show without stages, so otherwise the next find builds the index
// anew.
void FixtureLookup::clear() {
  shape_.clear();
  byFid_.clear();
}

// Compares the address and length of each stage's fixture list with those noted by rebuild. That
// notices lists that grew, shrank or moved, but not a fixture edited in place, which is why find
// also checks the ID it lands on.
bool FixtureLookup::current(const std::vector<Stage>& stages) const {
  if (shape_.size() != stages.size()) return false;
  for (size_t i = 0; i < stages.size(); ++i)
    if (shape_[i].first != stages[i].fixtures.data() || shape_[i].second != stages[i].fixtures.size())
      return false;
  return true;
}

void FixtureLookup::rebuild(const std::vector<Stage>& stages) {
  clear();
  // Runs on across the stages: after three fixtures in the first stage, the second begins at 3. It
  // advances for a repeated ID too, because the argument is evaluated whether or not emplace
  // inserts.
  int patchIndex = 0;
  for (size_t si = 0; si < stages.size(); ++si) {
    const auto& fixtures = stages[si].fixtures;
    shape_.emplace_back(fixtures.data(), fixtures.size());
    for (size_t pos = 0; pos < fixtures.size(); ++pos)
      byFid_.emplace(fixtures[pos].fid, Slot{si, pos, patchIndex++});  // the first of a repeated ID wins
  }
}

// Refreshes the index if the lists changed, tries it, and falls back to a plain search. The slot
// holds positions, not pointers, and is good only until the fixture lists change.
std::optional<FixtureLookup::Slot> FixtureLookup::find(const std::vector<Stage>& stages, int fid) {
  if (!current(stages)) rebuild(stages);
  auto it = byFid_.find(fid);
  // A fixture renumbered in place leaves the storage as it was: the slot must still hold that ID.
  if (it != byFid_.end() && stages[it->second.stage].fixtures[it->second.pos].fid == fid) return it->second;
  // Not known, or known under an old number: search as the index would have,
  // and rebuild only when that finds it (an ID that is simply absent costs one search).
  int patchIndex = 0;
  for (size_t si = 0; si < stages.size(); ++si)
    for (size_t pos = 0; pos < stages[si].fixtures.size(); ++pos, ++patchIndex)
      if (stages[si].fixtures[pos].fid == fid) {
        // Brings the index up to date with the new number, so the next lookup of this ID needs no
        // search.
        rebuild(stages);
        return Slot{si, pos, patchIndex};
      }
  return std::nullopt;
}

// Const for the caller, yet the lookup may rebuild the shared index. Threads that use the same
// show therefore need a lock even for reading.
const Fixture* Show::fixtureByFid(int fid) const {
  auto slot = fixtureLookup.find(stages, fid);
  return slot ? &stages[slot->stage].fixtures[slot->pos] : nullptr;
}

// Gives -1 for an ID that is not patched; 0 is a valid index.
int Show::patchIndexOfFid(int fid) const {
  auto slot = fixtureLookup.find(stages, fid);
  return slot ? slot->patchIndex : -1;
}

// A fixture refers to its type and mode by name, and a name that is not found gives an empty list,
// not an error.
std::vector<std::string> Show::attributesOf(const Fixture& f) const {
  const FixtureType* t = fixtureType(f.type);
  if (!t) return {};
  for (const auto& m : t->modes)
    if (m.name == f.mode) return m.attributes;
  return {};
}

// Attributes come in order of first appearance: if two types both list "Dimmer", it is returned
// once, at its first place. Adding a type earlier in the list can therefore shift the positions of
// others.
std::vector<std::string> Show::attributeDefinitions() const {
  std::vector<std::string> out;
  for (const auto& t : fixtureTypes)
    for (const auto& m : t.modes)
      for (const auto& a : m.attributes)
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  return out;
}

Macro& Show::putMacro(Macro m) { return putByNo(macros, std::move(m)); }
Sequence& Show::putSequence(Sequence s) { return putByNo(sequences, std::move(s)); }
Group& Show::putGroup(Group g) { return putByNo(groups, std::move(g)); }

// `no` is in thousandths, so cue 1.5 is looked up as 1500. CueZero is not stored in the list and
// is not found here.
Cue* findCue(Sequence& s, CueNo no) { return byNo(s.cues, no); }
const Cue* findCue(const Sequence& s, CueNo no) { return byNo(s.cues, no); }
Cue& putCue(Sequence& s, Cue c) { return putByNo(s.cues, std::move(c)); }

// Writes thousandths as a decimal without trailing zeros: 1500 gives "1.5", 2050 gives "2.05" and
// 3000 gives "3".
std::string cueNoText(CueNo no) {
  // The sign is kept apart because the whole part can lose it: -500 / 1000 is 0, yet the text must
  // be "-0.5".
  std::string sign = no < 0 ? "-" : "";
  CueNo a = no < 0 ? -no : no;
  std::string out = sign + std::to_string(a / 1000);
  CueNo frac = a % 1000;
  if (frac != 0) {
    char buf[8];
    // Padding to three digits keeps leading zeros: for 2050 the remainder 50 becomes "050", then
    // "05". Without it the result would read as 2.5.
    std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(frac));
    std::string f = buf;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

// The inverse of cueNoText for numbers that are not negative: "1.5" gives 1500 and "1.05" gives
// 1050. Signs, spaces, "1.", ".5" and a second dot are refused.
std::optional<CueNo> parseCueNo(std::string_view text) {
  size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // Nine digits at most keep the result below 10^12, within the range readCueNo accepts.
  if (whole.empty() || whole.size() > 9) return std::nullopt;
  if (dot != std::string_view::npos && (frac.empty() || frac.size() > 3)) return std::nullopt;
  CueNo v = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  CueNo f = 0;
  // Runs three times whatever the length, so absent digits count as zeros: "5" becomes 500 and
  // "05" becomes 50.
  for (size_t i = 0; i < 3; ++i) {
    f *= 10;
    if (i < frac.size()) {
      if (frac[i] < '0' || frac[i] > '9') return std::nullopt;
      f += frac[i] - '0';
    }
  }
  return v * 1000 + f;
}

// ---- reading ----

namespace {

using base::JSON;
using base::OrderedJSON;

/// Walks the show JSON keeping the path of the value at hand for messages.
class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  base::Error err(const std::string& where, const std::string& what) const {
    return base::Error("show: " + where + ": " + what);
  }

  // Builds paths such as "stages[0].fixtures[2].fid" for messages. A key at the top level stands
  // alone, without a leading dot, and indexes count from 0.
  static std::string at(const std::string& base, const std::string& key) {
    return base.empty() ? key : base + "." + key;
  }
  static std::string at(const std::string& base, size_t i) { return base + "[" + std::to_string(i) + "]"; }

  base::Result<int> integer(const JSON& obj, const std::string& where, const char* key,
                            std::optional<int> def) {
    // An absent key and an explicit null are treated alike: both give the default, or an error
    // when there is none.
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
      if (def) return *def;
      return base::fail(err(at(where, key), "missing"));
    }
    if (!it->is_number()) return base::fail(err(at(where, key), "must be a whole number"));
    // Read as a double so that 3.0 passes as 3 while 3.5 is refused. The limit of 2e9 lies inside
    // the range of int, which keeps the cast below defined.
    double d = it->get<double>();
    if (d != std::floor(d) || std::fabs(d) > 2e9)
      return base::fail(err(at(where, key), "must be a whole number"));
    return static_cast<int>(d);
  }

  base::Result<double> number(const JSON& obj, const std::string& where, const char* key, double def) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return def;
    if (!it->is_number()) return base::fail(err(at(where, key), "must be a number"));
    return it->get<double>();
  }

  base::Result<std::string> text(const JSON& obj, const std::string& where, const char* key,
                                 std::string def = "") {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return def;
    if (!it->is_string()) return base::fail(err(at(where, key), "must be a text"));
    return it->get<std::string>();
  }

  base::Result<bool> boolean(const JSON& obj, const std::string& where, const char* key, bool def) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return def;
    if (!it->is_boolean()) return base::fail(err(at(where, key), "must be true or false"));
    return it->get<bool>();
  }

  // Returns a pointer to avoid copying the list. An absent one gives a shared empty array, so
  // callers can loop without a null test. Otherwise the pointer leads into `obj`, which has to
  // outlive it.
  base::Result<const JSON*> list(const JSON& obj, const std::string& where, const char* key) {
    static const JSON kEmpty = JSON::array();
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return &kEmpty;
    if (!it->is_array()) return base::fail(err(at(where, key), "must be a list"));
    return &*it;
  }

  // Null counts as no values, so callers can pass a null JSON for an absent key.
  base::Result<AttrValues> attrValues(const JSON& v, const std::string& where) {
    AttrValues out;
    if (v.is_null()) return out;
    if (!v.is_object()) return base::fail(err(where, "must be an object of attribute values"));
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it->is_number()) return base::fail(err(at(where, it.key()), "must be a number"));
      out[it.key()] = it->get<double>();
    }
    return out;
  }

  // Reads two levels, such as {"12": {"Dimmer": 50}}. Object keys are text in JSON, so each ID is
  // parsed back to a number. Whether the fixture is patched is left to checkFids.
  base::Result<FixtureValues> fixtureValues(const JSON& obj, const std::string& where, const char* key) {
    FixtureValues out;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return out;
    std::string w = at(where, key);
    if (!it->is_object()) return base::fail(err(w, "must be an object keyed by fixture ID"));
    for (auto f = it->begin(); f != it->end(); ++f) {
      int fid = 0;
      if (!parseInt(f.key(), fid)) return base::fail(err(at(w, f.key()), "key must be a fixture ID"));
      auto vals = attrValues(*f, at(w, f.key()));
      if (!vals) return base::fail(vals.error());
      out[fid] = std::move(*vals);
    }
    return out;
  }

  // Takes plain digits only, without sign or spaces. Nine digits at most cannot overflow an int.
  // Leading zeros are fine, which an address such as "1.001" needs, and `out` is not touched on
  // failure.
  static bool parseInt(const std::string& s, int& out) {
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    return true;
  }

 private:
  std::string path_;
};

// `var` names a new variable, which parentheses cannot enclose.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VELKORA_TRY(var, expr)                      \
  auto var##_r = (expr);                            \
  if (!var##_r) return base::fail(var##_r.error()); \
  auto var = std::move(*var##_r)
// NOLINTEND(bugprone-macro-parentheses)

/// The fields a show file holds, in its order: the object's address first,
/// outermost first (an executor's page before its number), then the rest as
/// the console lists them.
template <class T>
const std::vector<const Field<T>*>& fileFields() {
  // Built once for each type on first use; the outer loop puts fields of address rank 1 first,
  // then 2, then the rest with 0. The list holds pointers, so it relies on fieldsOf returning the
  // same lasting table on each call.
  static const std::vector<const Field<T>*> kOrder = [] {
    std::vector<const Field<T>*> out;
    for (int rank : {1, 2, 0})
      for (const auto& f : fieldsOf<T>())
        if (!f.json.empty() && f.address == rank) out.push_back(&f);
    return out;
  }();
  return kOrder;
}

/// Reads the stored fields [from, to) of fileFields into `obj`; a field the
/// file leaves out keeps the value `obj` has (its default). Worked-out fields
/// are the caller's to read.
template <class T>
base::Result<void> readFields(Reader& r, const JSON& j, const std::string& where, T& obj, size_t from = 0,
                              size_t to = SIZE_MAX) {
  // `from` and `to` count places in fileFields, not in the console's table. `to` is cut to the
  // list's length, so its default means up to the end.
  const auto& fields = fileFields<T>();
  for (size_t i = from; i < std::min(to, fields.size()); ++i) {
    const Field<T>& f = *fields[i];
    const char* key = f.json.data();  // the tables' keys are literals
    // The type of the member pointer picks the matching reader at compile time. A member type
    // without a branch here is passed over silently, so a new field type needs one here and may
    // need one in writeFields.
    auto read = [&](auto m) -> base::Result<void> {
      using M = decltype(m);
      if constexpr (std::is_same_v<M, int T::*>) {
        // A required number gets no default, so leaving it out is an error. Only this branch looks
        // at `required`; a text that must not be empty is checked by the caller, as with a fixture
        // type's name.
        VELKORA_TRY(v, r.integer(j, where, key, f.required ? std::nullopt : std::optional<int>(obj.*m)));
        obj.*m = v;
      } else if constexpr (std::is_same_v<M, double T::*>) {
        VELKORA_TRY(v, r.number(j, where, key, obj.*m));
        obj.*m = v;
      } else if constexpr (std::is_same_v<M, std::string T::*>) {
        VELKORA_TRY(v, r.text(j, where, key, obj.*m));
        obj.*m = std::move(v);
      } else if constexpr (std::is_same_v<M, bool T::*>) {
        VELKORA_TRY(v, r.boolean(j, where, key, obj.*m));
        obj.*m = v;
      } else if constexpr (std::is_same_v<M, std::optional<int> T::*>) {
        // An absent or null key leaves the member as it was. Once a value is there it must be a
        // valid whole number.
        if (j.contains(key) && !j[key].is_null()) {
          VELKORA_TRY(v, r.integer(j, where, key, std::nullopt));
          obj.*m = v;
        }
      }
      return {};
    };
    if (auto ok = std::visit(read, f.member); !ok) return ok;
  }
  return {};
}

base::Result<CueNo> readCueNo(const JSON& v, const std::string& where) {
  if (!v.is_number()) return base::fail(base::Error("show: " + where + ": must be a cue number"));
  // A decimal such as 1.001 has no exact binary form, so the product can lie a hair beside the
  // whole number; the tolerance absorbs that. 2.5 gives 2500, while 1.0005 gives 1000.5 and is
  // refused.
  double x = v.get<double>() * 1000;
  double r = std::round(x);
  if (std::fabs(x - r) > 1e-6 || r < 0 || r > 1e12)
    return base::fail(base::Error("show: " + where + ": must be a cue number with at most three decimals"));
  return static_cast<CueNo>(r);
}

base::Result<void> readPatchAddress(const std::string& text, Fixture& f, const std::string& where) {
  // Both forms mean not patched, and the fixture keeps the universe and address it came with.
  if (text.empty() || text == "-") return {};
  size_t dot = text.find('.');
  int u = 0, a = 0;
  // "1.001" gives universe 1, address 1. Only the first dot splits, so "1.2.3" fails because "2.3"
  // is not a plain number. A DMX universe has 512 addresses, counted from 1.
  if (dot == std::string::npos || !Reader::parseInt(text.substr(0, dot), u) ||
      !Reader::parseInt(text.substr(dot + 1), a) || u < 1 || a < 1 || a > 512)
    return base::fail(base::Error("show: " + where + ": must be \"universe.address\" such as \"1.001\""));
  f.universe = u;
  f.address = a;
  return {};
}

/// Fails when stored values name a fixture that is not patched.
base::Result<void> checkFids(const Reader& r, const FixtureValues& v, const std::set<int>& fids,
                             const std::string& where) {
  for (const auto& [fid, _] : v)
    if (!fids.count(fid))
      return base::fail(r.err(where, "fixture " + std::to_string(fid) + " is not patched"));
  return {};
}

/// The fixture types, each with its modes and their attribute lists.
base::Result<void> readFixtureTypes(Reader& r, const JSON& j, Show& show) {
  VELKORA_TRY(types, r.list(j, "", "fixtureTypes"));
  for (size_t i = 0; i < types->size(); ++i) {
    const JSON& t = (*types)[i];
    std::string w = Reader::at("fixtureTypes", i);
    if (!t.is_object()) return base::fail(r.err(w, "must be an object"));
    FixtureType ft;
    // The number comes from the place in the list, counted from 1, while message paths count from
    // 0.
    ft.no = static_cast<int>(i + 1);
    if (auto ok = readFields(r, t, w, ft); !ok) return ok;
    if (ft.name.empty()) return base::fail(r.err(Reader::at(w, "name"), "missing"));
    // Fixtures name their type by text, so two types with the same name could not be told apart.
    if (show.fixtureType(ft.name))
      return base::fail(r.err(w, "fixture type \"" + ft.name + "\" is defined twice"));
    VELKORA_TRY(modes, r.list(t, w, "modes"));
    for (size_t k = 0; k < modes->size(); ++k) {
      const JSON& m = (*modes)[k];
      std::string mw = Reader::at(Reader::at(w, "modes"), k);
      if (!m.is_object()) return base::fail(r.err(mw, "must be an object"));
      FixtureMode mode;
      VELKORA_TRY(mname, r.text(m, mw, "name"));
      mode.name = mname;
      VELKORA_TRY(attrs, r.list(m, mw, "attributes"));
      for (const auto& a : *attrs) {
        if (!a.is_string())
          return base::fail(r.err(Reader::at(mw, "attributes"), "must hold attribute names"));
        mode.attributes.push_back(a.get<std::string>());
      }
      ft.modes.push_back(std::move(mode));
    }
    show.fixtureTypes.push_back(std::move(ft));
  }
  return {};
}

/// The stages and their fixtures; every fixture ID goes into `fids`.
base::Result<void> readStages(Reader& r, const JSON& j, Show& show, std::set<int>& fids) {
  VELKORA_TRY(stages, r.list(j, "", "stages"));
  for (size_t i = 0; i < stages->size(); ++i) {
    const JSON& s = (*stages)[i];
    std::string w = Reader::at("stages", i);
    if (!s.is_object()) return base::fail(r.err(w, "must be an object"));
    Stage st;
    st.no = static_cast<int>(i + 1);
    // Set before readFields, which keeps the present value of a field the file leaves out.
    st.name = "Stage " + std::to_string(i + 1);
    if (auto ok = readFields(r, s, w, st); !ok) return ok;
    VELKORA_TRY(fixtures, r.list(s, w, "fixtures"));
    for (size_t k = 0; k < fixtures->size(); ++k) {
      const JSON& f = (*fixtures)[k];
      std::string fw = Reader::at(Reader::at(w, "fixtures"), k);
      if (!f.is_object()) return base::fail(r.err(fw, "must be an object"));
      Fixture fx;
      // The ID first: it is checked before anything else of the fixture.
      if (auto ok = readFields(r, f, fw, fx, 0, 1); !ok) return ok;
      if (fx.fid < 1) return base::fail(r.err(Reader::at(fw, "fid"), "must be 1 or more"));
      // The set spans all stages, so an ID may be used once in the whole show. Groups, cues and
      // the programmer are checked against it later.
      if (!fids.insert(fx.fid).second)
        return base::fail(r.err(fw, "fixture ID " + std::to_string(fx.fid) + " is used twice"));
      if (auto ok = readFields(r, f, fw, fx, 1); !ok) return ok;
      VELKORA_TRY(patch, r.text(f, fw, "patch"));
      const FixtureType* type = show.fixtureType(fx.type);
      if (!type) return base::fail(r.err(Reader::at(fw, "type"), "unknown fixture type \"" + fx.type + "\""));
      // A fixture without a mode takes the first one of its type. If the type has no modes, the
      // name stays empty and the check below refuses the fixture.
      if (fx.mode.empty() && !type->modes.empty()) fx.mode = type->modes.front().name;
      bool modeKnown = false;
      for (const auto& m : type->modes) modeKnown = modeKnown || m.name == fx.mode;
      if (!modeKnown) return base::fail(r.err(Reader::at(fw, "mode"), "unknown mode \"" + fx.mode + "\""));
      // The fallback name joins type and ID, for example "Spot 3" for fixture 3 of type "Spot".
      if (fx.name.empty()) fx.name = type->name + " " + std::to_string(fx.fid);
      auto pa = readPatchAddress(patch, fx, Reader::at(fw, "patch"));
      if (!pa) return base::fail(pa.error());
      st.fixtures.push_back(std::move(fx));
    }
    show.stages.push_back(std::move(st));
  }
  return {};
}

/// The groups of patched fixtures.
base::Result<void> readGroups(Reader& r, const JSON& j, Show& show, const std::set<int>& fids) {
  VELKORA_TRY(groups, r.list(j, "", "groups"));
  for (size_t i = 0; i < groups->size(); ++i) {
    const JSON& g = (*groups)[i];
    std::string w = Reader::at("groups", i);
    if (!g.is_object()) return base::fail(r.err(w, "must be an object"));
    Group grp;
    if (auto ok = readFields(r, g, w, grp); !ok) return ok;
    VELKORA_TRY(members, r.list(g, w, "fixtures"));
    // Members keep the order of the file, which need not be the order of their IDs.
    for (const auto& m : *members) {
      if (!m.is_number() || !fids.count(static_cast<int>(m.get<double>())))
        return base::fail(r.err(Reader::at(w, "fixtures"), "must list patched fixture IDs"));
      grp.fids.push_back(static_cast<int>(m.get<double>()));
    }
    // Tested before storing, because putGroup would silently replace the earlier group. The other
    // numbered sections do the same.
    if (show.group(grp.no))
      return base::fail(r.err(w, "group " + std::to_string(grp.no) + " is defined twice"));
    show.putGroup(std::move(grp));
  }
  return {};
}

/// The preset pools and their presets' attribute values.
base::Result<void> readPresetPools(Reader& r, const JSON& j, Show& show) {
  VELKORA_TRY(pools, r.list(j, "", "presetPools"));
  for (size_t i = 0; i < pools->size(); ++i) {
    const JSON& p = (*pools)[i];
    std::string w = Reader::at("presetPools", i);
    if (!p.is_object()) return base::fail(r.err(w, "must be an object"));
    PresetPool pool;
    if (auto ok = readFields(r, p, w, pool); !ok) return ok;
    VELKORA_TRY(presets, r.list(p, w, "presets"));
    for (size_t k = 0; k < presets->size(); ++k) {
      const JSON& pr = (*presets)[k];
      std::string pw = Reader::at(Reader::at(w, "presets"), k);
      if (!pr.is_object()) return base::fail(r.err(pw, "must be an object"));
      Preset preset;
      if (auto ok = readFields(r, pr, pw, preset); !ok) return ok;
      // Absent values are passed on as null, which attrValues reads as an empty set.
      VELKORA_TRY(vals,
                  r.attrValues(pr.contains("values") ? pr["values"] : JSON(), Reader::at(pw, "values")));
      preset.values = std::move(vals);
      if (byNo(pool.presets, preset.no))
        return base::fail(r.err(pw, "preset " + std::to_string(preset.no) + " is defined twice"));
      putByNo(pool.presets, std::move(preset));
    }
    if (show.presetPool(pool.no))
      return base::fail(r.err(w, "preset pool " + std::to_string(pool.no) + " is defined twice"));
    putByNo(show.presetPools, std::move(pool));
  }
  return {};
}

/// The macros and their lines.
base::Result<void> readMacros(Reader& r, const JSON& j, Show& show) {
  VELKORA_TRY(macros, r.list(j, "", "macros"));
  for (size_t i = 0; i < macros->size(); ++i) {
    const JSON& m = (*macros)[i];
    std::string w = Reader::at("macros", i);
    if (!m.is_object()) return base::fail(r.err(w, "must be an object"));
    Macro mac;
    if (auto ok = readFields(r, m, w, mac); !ok) return ok;
    VELKORA_TRY(lines, r.list(m, w, "lines"));
    for (size_t k = 0; k < lines->size(); ++k) {
      const JSON& l = (*lines)[k];
      std::string lw = Reader::at(Reader::at(w, "lines"), k);
      if (!l.is_object()) return base::fail(r.err(lw, "must be an object"));
      MacroLine line;
      if (auto ok = readFields(r, l, lw, line); !ok) return ok;
      // Kept as the JSON value it is, so a number stays a number and a text a text when the show
      // is written again.
      if (l.contains("wait")) {
        const JSON& wv = l["wait"];
        if (!wv.is_null() && !wv.is_number() && !wv.is_string())
          return base::fail(r.err(Reader::at(lw, "wait"), "must be a number or a text"));
        line.wait = wv;
      }
      mac.lines.push_back(std::move(line));
    }
    if (show.macro(mac.no))
      return base::fail(r.err(w, "macro " + std::to_string(mac.no) + " is defined twice"));
    show.putMacro(std::move(mac));
  }
  return {};
}

/// The sequences, their cues with stored values, and their playback state.
base::Result<void> readSequences(Reader& r, const JSON& j, Show& show, const std::set<int>& fids) {
  VELKORA_TRY(seqs, r.list(j, "", "sequences"));
  for (size_t i = 0; i < seqs->size(); ++i) {
    const JSON& s = (*seqs)[i];
    std::string w = Reader::at("sequences", i);
    if (!s.is_object()) return base::fail(r.err(w, "must be an object"));
    Sequence seq;
    if (auto ok = readFields(r, s, w, seq); !ok) return ok;
    VELKORA_TRY(cues, r.list(s, w, "cues"));
    for (size_t k = 0; k < cues->size(); ++k) {
      const JSON& c = (*cues)[k];
      std::string cw = Reader::at(Reader::at(w, "cues"), k);
      if (!c.is_object()) return base::fail(r.err(cw, "must be an object"));
      Cue cue;
      // The number is read here and not by readFields, since the file holds a decimal and the cue
      // thousandths.
      if (!c.contains("no")) return base::fail(r.err(Reader::at(cw, "no"), "missing"));
      VELKORA_TRY(cno, readCueNo(c["no"], Reader::at(cw, "no")));
      // Each sequence has a cue 0 without storing it, so one in the list would clash with it.
      if (cno == 0) return base::fail(r.err(Reader::at(cw, "no"), "cue 0 is the sequence's CueZero"));
      if (auto ok = readFields(r, c, cw, cue); !ok) return ok;
      VELKORA_TRY(values, r.fixtureValues(c, cw, "values"));
      auto ok = checkFids(r, values, fids, Reader::at(cw, "values"));
      if (!ok) return base::fail(ok.error());
      cue.no = cno;
      cue.values = std::move(values);
      if (findCue(seq, cno)) return base::fail(r.err(cw, "cue " + cueNoText(cno) + " is defined twice"));
      putCue(seq, std::move(cue));
    }
    // Read after the cues so it can be checked against them. Absent or null leaves the sequence
    // without a current cue.
    if (s.contains("currentCue") && !s["currentCue"].is_null()) {
      VELKORA_TRY(cur, readCueNo(s["currentCue"], Reader::at(w, "currentCue")));
      if (!findCue(seq, cur)) return base::fail(r.err(Reader::at(w, "currentCue"), "no such cue"));
      seq.currentCue = cur;
    }
    if (show.sequence(seq.no))
      return base::fail(r.err(w, "sequence " + std::to_string(seq.no) + " is defined twice"));
    show.putSequence(std::move(seq));
  }
  return {};
}

/// The executors, each naming an existing sequence or none.
base::Result<void> readExecutors(Reader& r, const JSON& j, Show& show) {
  VELKORA_TRY(execs, r.list(j, "", "executors"));
  for (size_t i = 0; i < execs->size(); ++i) {
    const JSON& e = (*execs)[i];
    std::string w = Reader::at("executors", i);
    if (!e.is_object()) return base::fail(r.err(w, "must be an object"));
    Executor ex;
    if (auto ok = readFields(r, e, w, ex); !ok) return ok;
    // 0 stands for no sequence; another number must exist, which is why the sequences are read
    // first.
    if (ex.sequence != 0 && !show.sequence(ex.sequence))
      return base::fail(r.err(Reader::at(w, "sequence"), "no sequence " + std::to_string(ex.sequence)));
    if (show.executor(ex.page, ex.no))
      return base::fail(r.err(
          w, "executor " + std::to_string(ex.page) + "." + std::to_string(ex.no) + " is defined twice"));
    show.executors.push_back(ex);
  }
  return {};
}

/// The selection, the programmer and the command line's settings.
base::Result<void> readProgrammer(Reader& r, const JSON& j, Show& show, const std::set<int>& fids) {
  // Repeated IDs were refused while reading the stages, so the number of IDs equals the number of
  // patched fixtures.
  int patchSize = static_cast<int>(fids.size());
  VELKORA_TRY(sel, r.list(j, "", "selection"));
  for (const auto& idx : *sel) {
    // The selection holds patch indexes, not fixture IDs: with 12 fixtures, 0 to 11 are valid.
    // Fractions are refused, because the cast below would cut them off.
    if (!idx.is_number() || idx.get<double>() < 0 || idx.get<double>() >= patchSize ||
        idx.get<double>() != std::floor(idx.get<double>()))
      return base::fail(
          r.err("selection", "must list patch indexes from 0 to " + std::to_string(patchSize - 1)));
    show.selection.push_back(static_cast<int>(idx.get<double>()));
  }
  VELKORA_TRY(prog, r.fixtureValues(j, "", "programmer"));
  auto ok = checkFids(r, prog, fids, "programmer");
  if (!ok) return base::fail(ok.error());
  show.programmer = std::move(prog);
  VELKORA_TRY(fresh, r.boolean(j, "", "valueSinceSelection", false));
  show.valueSinceSelection = fresh;
  VELKORA_TRY(selSeq,
              r.integer(j, "", "selectedSequence", show.sequences.empty() ? 0 : show.sequences.front().no));
  show.selectedSequence = selSeq;
  VELKORA_TRY(page, r.integer(j, "", "page", 1));
  show.page = page;
  VELKORA_TRY(dest, r.text(j, "", "destination", "Root"));
  if (dest != "Root") {
    int m = 0;
    // "Macro 12" is split after its first six characters, and what follows must be plain digits.
    // For "Root" destinationMacro keeps its initial value.
    if (dest.rfind("Macro ", 0) != 0 || !Reader::parseInt(dest.substr(6), m) || !show.macro(m))
      return base::fail(r.err("destination", "must be \"Root\" or \"Macro N\" naming an existing macro"));
    show.destinationMacro = m;
  }
  return {};
}

}  // namespace

base::Result<Show> loadShow(std::string_view text) {
  auto parsed = base::parseJSON(text);
  if (!parsed) return base::fail(parsed.error().wrap("show"));
  const JSON& j = *parsed;
  if (!j.is_object()) return base::fail("show: the show must be a JSON object");
  Reader r("");
  Show show;
  VELKORA_TRY(name, r.text(j, "", "name"));
  show.name = name;
  // In this order: each section may refer to what the ones before it define.
  std::set<int> fids;
  // Each later step runs only while `step` still holds success, so the first error is the one
  // returned and nothing after it is read.
  base::Result<void> step = readFixtureTypes(r, j, show);
  if (step) step = readStages(r, j, show, fids);
  if (step) step = readGroups(r, j, show, fids);
  if (step) step = readPresetPools(r, j, show);
  if (step) step = readMacros(r, j, show);
  if (step) step = readSequences(r, j, show, fids);
  if (step) step = readExecutors(r, j, show);
  if (step) step = readProgrammer(r, j, show, fids);
  if (!step) return base::fail(step.error());
  return show;
}

base::Result<Show> loadShowFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("read " + path.string() + ": cannot open the file");
  std::stringstream ss;
  ss << in.rdbuf();
  // bad() reports a failure while reading, as opposed to simply reaching the end of the file.
  if (in.bad()) return base::fail("read " + path.string() + ": read error");
  return loadShow(ss.str());
}

// ---- writing ----

namespace {

OrderedJSON valuesJSON(const AttrValues& v) {
  OrderedJSON o = OrderedJSON::object();
  for (const auto& [k, x] : v) o[k] = x;
  return o;
}

OrderedJSON fixtureValuesJSON(const FixtureValues& v) {
  OrderedJSON o = OrderedJSON::object();
  // JSON keys are text, so fixture 12 is written under "12"; fixtureValues turns it back into a
  // number.
  for (const auto& [fid, vals] : v) o[std::to_string(fid)] = valuesJSON(vals);
  return o;
}

OrderedJSON cueNoJSON(CueNo no) {
  // Whole numbers are written as integers, so cue 2000 appears as 2 and not as 2.0, while 1500
  // becomes 1.5.
  if (no % 1000 == 0) return OrderedJSON(static_cast<std::int64_t>(no / 1000));
  return OrderedJSON(static_cast<double>(no) / 1000.0);
}

/// Writes the stored fields of `obj` in the file's order. A worked-out field
/// the file keeps (a fixture's patch text) depends on the object alone.
template <class T>
void writeFields(const Show& show, const T& obj, OrderedJSON& j) {
  for (const Field<T>* f : fileFields<T>()) {
    auto value = [&](auto m) -> OrderedJSON {
      using M = decltype(m);
      // Such a field has no stored member, so its value is worked out by fieldValue. Anything
      // other than a text is written as null.
      if constexpr (std::is_same_v<M, std::monostate>) {
        PropValue v = fieldValue(*f, show, Handle{}, obj);
        if (const auto* t = std::get_if<std::string>(&v)) return *t;
        return OrderedJSON();
      } else if constexpr (std::is_same_v<M, std::optional<int> T::*>) {
        // An empty optional becomes null, which readFields treats like an absent key, so it stays
        // empty when read back.
        return obj.*m ? OrderedJSON(*(obj.*m)) : OrderedJSON();
      } else {
        return OrderedJSON(obj.*m);
      }
    };
    // An ordered object keeps keys in the order they are first assigned, so the file follows
    // fileFields.
    j[std::string(f->json)] = std::visit(value, f->member);
  }
}

template <class T>
OrderedJSON fieldsJSON(const Show& show, const T& obj) {
  OrderedJSON j = OrderedJSON::object();
  writeFields(show, obj, j);
  return j;
}

// The sequences with their cues and playback state.
OrderedJSON sequencesJSON(const Show& show) {
  OrderedJSON seqs = OrderedJSON::array();
  for (const auto& s : show.sequences) {
    OrderedJSON cues = OrderedJSON::array();
    for (const auto& c : s.cues) {
      OrderedJSON cj = OrderedJSON::object();
      // Assigned before writeFields so that the number stands first in the cue's object.
      cj["no"] = cueNoJSON(c.no);
      writeFields(show, c, cj);
      cj["values"] = fixtureValuesJSON(c.values);
      cues.push_back(cj);
    }
    OrderedJSON sj = fieldsJSON(show, s);
    // Null when no cue is current; readSequences takes that as none.
    sj["currentCue"] = s.currentCue ? cueNoJSON(*s.currentCue) : OrderedJSON();
    sj["cues"] = cues;
    seqs.push_back(sj);
  }
  return seqs;
}

}  // namespace

// The top-level keys are the ones loadShow and its section readers look up. A new section has to
// be added on both sides, or it is lost when a written show is loaded again.
base::OrderedJSON showToJSON(const Show& show) {
  OrderedJSON j = OrderedJSON::object();
  j["name"] = show.name;
  OrderedJSON types = OrderedJSON::array();
  for (const auto& t : show.fixtureTypes) {
    OrderedJSON tj = fieldsJSON(show, t);
    OrderedJSON modes = OrderedJSON::array();
    for (const auto& m : t.modes) modes.push_back({{"name", m.name}, {"attributes", m.attributes}});
    tj["modes"] = modes;
    types.push_back(tj);
  }
  j["fixtureTypes"] = types;
  OrderedJSON stages = OrderedJSON::array();
  for (const auto& s : show.stages) {
    OrderedJSON fixtures = OrderedJSON::array();
    for (const auto& f : s.fixtures) fixtures.push_back(fieldsJSON(show, f));
    OrderedJSON sj = fieldsJSON(show, s);
    sj["fixtures"] = fixtures;
    stages.push_back(sj);
  }
  j["stages"] = stages;
  OrderedJSON groups = OrderedJSON::array();
  for (const auto& g : show.groups) {
    OrderedJSON gj = fieldsJSON(show, g);
    // Writes fixture IDs, whereas "selection" further down holds patch indexes.
    gj["fixtures"] = g.fids;
    groups.push_back(gj);
  }
  j["groups"] = groups;
  OrderedJSON pools = OrderedJSON::array();
  for (const auto& p : show.presetPools) {
    OrderedJSON presets = OrderedJSON::array();
    for (const auto& pr : p.presets) {
      OrderedJSON prj = fieldsJSON(show, pr);
      prj["values"] = valuesJSON(pr.values);
      presets.push_back(prj);
    }
    OrderedJSON pj = fieldsJSON(show, p);
    pj["presets"] = presets;
    pools.push_back(pj);
  }
  j["presetPools"] = pools;
  OrderedJSON macros = OrderedJSON::array();
  for (const auto& m : show.macros) {
    OrderedJSON lines = OrderedJSON::array();
    for (const auto& l : m.lines) {
      OrderedJSON lj = fieldsJSON(show, l);
      // `wait` is kept in the unordered JSON type and the rest of this tree is the ordered one.
      // Dumping and parsing again converts between them.
      lj["wait"] = OrderedJSON::parse(l.wait.dump());
      lines.push_back(lj);
    }
    OrderedJSON mj = fieldsJSON(show, m);
    mj["lines"] = lines;
    macros.push_back(mj);
  }
  j["macros"] = macros;
  j["sequences"] = sequencesJSON(show);
  OrderedJSON execs = OrderedJSON::array();
  for (const auto& e : show.executors) execs.push_back(fieldsJSON(show, e));
  j["executors"] = execs;
  j["selection"] = show.selection;
  j["programmer"] = fixtureValuesJSON(show.programmer);
  j["valueSinceSelection"] = show.valueSinceSelection;
  j["selectedSequence"] = show.selectedSequence;
  j["page"] = show.page;
  // 0 stands for the root. The text has the form readProgrammer accepts, so for macro 12 it is
  // "Macro 12".
  j["destination"] =
      show.destinationMacro ? "Macro " + std::to_string(show.destinationMacro) : std::string("Root");
  return j;
}

}  // namespace ma3sim
