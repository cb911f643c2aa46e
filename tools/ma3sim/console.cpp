#include "ma3sim/console.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/textform.hpp"
#include "ma3sim/cmdline.hpp"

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

struct Console::Status {
  Outcome outcome = Outcome::Ok;
  std::string message;
  bool ok() const { return outcome == Outcome::Ok; }
};

namespace {

using Status = Console::Status;
using Type = Token::Type;
using Key = std::vector<std::int64_t>;

constexpr int kMaxDepth = 8;

Status okStatus() { return {}; }
Status syntax(std::string m) { return {Outcome::SyntaxError, std::move(m)}; }
Status illegal(std::string m) { return {Outcome::IllegalCommand, std::move(m)}; }

// ---- object addresses ----

struct ID {
  bool isName = false;
  std::string text;
};

struct IDRange {
  std::optional<ID> from, to;
  bool thru = false;
};

struct Step {
  Kw kw = Kw::None;
  std::string keyword;
  std::optional<IDRange> ids;
};

struct Term {
  bool minus = false;
  std::vector<Step> path;
};

using ObjectSpec = std::vector<Term>;

std::string describe(const Step& s) {
  std::string out = s.keyword;
  if (!s.ids) return out;
  auto idText = [](const ID& id) { return id.isName ? "\"" + id.text + "\"" : id.text; };
  if (s.ids->from) out += " " + idText(*s.ids->from);
  if (s.ids->thru) out += " Thru";
  if (s.ids->to) out += " " + idText(*s.ids->to);
  return out;
}

std::string describe(const std::vector<Step>& path) {
  std::string out;
  for (const auto& s : path) out += (out.empty() ? "" : " ") + describe(s);
  return out;
}

/// Cursor over the tokens of one command.
class Cursor {
 public:
  explicit Cursor(std::vector<Token> t) : toks_(std::move(t)) {}

  bool atEnd() const { return pos_ >= toks_.size(); }
  const Token* peek(size_t k = 0) const { return pos_ + k < toks_.size() ? &toks_[pos_ + k] : nullptr; }
  const Token& next() { return toks_[pos_++]; }
  bool peekKw(Kw kw) const { return peek() && peek()->type == Type::Word && peek()->kw == kw; }
  bool peekType(Type t) const { return peek() && peek()->type == t; }
  bool acceptKw(Kw kw) {
    if (!peekKw(kw)) return false;
    ++pos_;
    return true;
  }
  bool peekObject() const { return peek() && peek()->type == Type::Word && isObjectKeyword(peek()->kw); }

  /// Removes every option token ("/Merge") and returns their names.
  std::vector<std::string> takeOptions() {
    std::vector<std::string> opts;
    std::vector<Token> rest;
    for (auto& t : toks_) {
      if (t.type == Type::Option)
        opts.push_back(t.text);
      else
        rest.push_back(std::move(t));
    }
    toks_ = std::move(rest);
    return opts;
  }

  std::optional<ID> parseID() {
    if (peekType(Type::Number)) return ID{false, next().text};
    if (peekType(Type::String)) return ID{true, next().text};
    return std::nullopt;
  }

  std::optional<IDRange> parseIds() {
    IDRange r;
    if (acceptKw(Kw::Thru)) {
      r.thru = true;
      r.to = parseID();
      return r;
    }
    r.from = parseID();
    if (!r.from) return std::nullopt;
    if (acceptKw(Kw::Thru)) {
      r.thru = true;
      r.to = parseID();
    }
    return r;
  }

  std::vector<Step> parsePath() {
    std::vector<Step> path;
    while (peekObject()) {
      Step s;
      const Token& t = next();
      s.kw = t.kw;
      s.keyword = t.keyword;
      s.ids = parseIds();
      path.push_back(std::move(s));
    }
    return path;
  }

  /// Object list: paths joined by "+" and "-"; a sign without a keyword
  /// continues the previous path with new numbers ("Fixture 1 Thru 5 + 8").
  /// Fails (nullopt) on a sign that is followed by nothing usable.
  std::optional<ObjectSpec> parseObjectList() {
    ObjectSpec spec;
    if (!peekObject()) return spec;
    spec.push_back({false, parsePath()});
    while (peekType(Type::Plus) || peekType(Type::Minus)) {
      bool minus = next().type == Type::Minus;
      Term t{minus, {}};
      if (peekObject()) {
        t.path = parsePath();
      } else {
        auto ids = parseIds();
        if (!ids) return std::nullopt;
        t.path = spec.back().path;
        t.path.back().ids = ids;
      }
      spec.push_back(std::move(t));
    }
    return spec;
  }

 private:
  std::vector<Token> toks_;
  size_t pos_ = 0;
};

bool parseIntText(const std::string& s, std::int64_t& out) {
  if (s.empty() || s.size() > 12) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

std::vector<std::string> splitDots(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Folds one more number into a hash (the usual hash_combine recipe).
std::size_t mix(std::size_t seed, std::int64_t v) {
  return seed ^ (std::hash<std::int64_t>()(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

struct HandleHash {
  std::size_t operator()(const Handle& h) const {
    return mix(mix(mix(static_cast<std::size_t>(h.kind), h.a), h.b), h.c);
  }
};

/// Items in the order they were first added, with additions and removals
/// that need no search, so a list of 10,000 fixtures costs 10,000 steps.
template <class T, class Hash = std::hash<T>>
class OrderedSet {
 public:
  void add(const T& x) {
    if (!pos_.emplace(x, items_.size()).second) return;
    items_.push_back(x);
    live_.push_back(true);
  }
  void remove(const T& x) {
    auto it = pos_.find(x);
    if (it == pos_.end()) return;
    live_[it->second] = false;
    pos_.erase(it);
  }
  std::vector<T> items() const {
    std::vector<T> out;
    out.reserve(pos_.size());
    for (size_t i = 0; i < items_.size(); ++i)
      if (live_[i]) out.push_back(items_[i]);
    return out;
  }

 private:
  std::vector<T> items_;
  std::vector<bool> live_;
  std::unordered_map<T, size_t, Hash> pos_;
};

struct Candidate {
  Key key;
  Handle h;
  std::string name;
};

/// Resolves object lists against the show.
class Resolver {
 public:
  explicit Resolver(const Show& show) : show_(show) {}

  tl::expected<std::vector<Handle>, Status> resolve(const ObjectSpec& spec) const {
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

  tl::expected<std::vector<Handle>, Status> resolvePath(const std::vector<Step>& path) const {
    int seq = show_.selectedSequence;
    CueNo cue = 0;
    int page = show_.page;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      const Step& s = path[i];
      const Step& child = path[i + 1];
      bool pair = (s.kw == Kw::Sequence && child.kw == Kw::Cue) ||
                  (s.kw == Kw::Cue && child.kw == Kw::Part) || (s.kw == Kw::Page && child.kw == Kw::Executor);
      if (!pair) return tl::unexpected(illegal(s.keyword + " cannot hold " + child.keyword));
      if (!s.ids || s.ids->thru || !s.ids->from)
        return tl::unexpected(illegal(describe(s) + " must name a single object"));
      const ID& id = *s.ids->from;
      if (s.kw == Kw::Sequence) {
        auto found = single(candidates(Kw::Sequence, 1, seq, page), id, Kw::Sequence);
        if (!found) return tl::unexpected(found.error());
        if (found->empty()) return std::vector<Handle>{};
        seq = static_cast<int>(found->front().a);
      } else if (s.kw == Kw::Cue) {
        auto found =
            id.isName ? single(candidates(Kw::Cue, 1, seq, page), id, Kw::Cue) : cueByNumber(seq, id);
        if (!found) return tl::unexpected(found.error());
        if (found->empty()) return std::vector<Handle>{};
        cue = found->front().b;
      } else {
        std::int64_t p = 0;
        if (id.isName || !parseIntText(id.text, p)) return tl::unexpected(illegal("no page " + id.text));
        page = static_cast<int>(p);
      }
    }
    const Step& last = path.back();
    size_t parts = 1;
    if (last.ids) {
      const ID* any = last.ids->from ? &*last.ids->from : (last.ids->to ? &*last.ids->to : nullptr);
      if (any && !any->isName && last.kw != Kw::Cue) parts = splitDots(any->text).size();
    }
    if (last.kw == Kw::Cue && last.ids && !last.ids->thru && last.ids->from && !last.ids->from->isName)
      return cueByNumber(seq, *last.ids->from);
    auto cands = last.kw == Kw::Part ? partCandidates(seq, cue) : candidates(last.kw, parts, seq, page);
    if (cands.empty() && !supports(last.kw, parts))
      return tl::unexpected(illegal(describe(last) + " is not supported"));
    if (!last.ids) {
      std::vector<Handle> all;
      for (const auto& c : cands)
        if (!(c.h.kind == Kind::Cue && c.h.b == 0)) all.push_back(c.h);
      return all;
    }
    if (!last.ids->thru) return single(cands, *last.ids->from, last.kw);
    return range(cands, *last.ids, last.kw, parts);
  }

 private:
  static bool supports(Kw kw, size_t parts) {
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

  tl::expected<Key, Status> keyOf(const ID& id, Kw kw, size_t parts) const {
    if (kw == Kw::Cue) {
      auto no = parseCueNo(id.text);
      if (!no) return tl::unexpected(illegal("cue number " + id.text + " has more than three decimals"));
      return Key{*no};
    }
    auto texts = splitDots(id.text);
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

  tl::expected<std::vector<Handle>, Status> single(const std::vector<Candidate>& cands, const ID& id,
                                                   Kw kw) const {
    std::vector<Handle> out;
    if (id.isName) {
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

  tl::expected<std::vector<Handle>, Status> range(const std::vector<Candidate>& cands, const IDRange& r,
                                                  Kw kw, size_t parts) const {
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
  tl::expected<std::vector<Handle>, Status> cueByNumber(int seq, const ID& id) const {
    auto key = keyOf(id, Kw::Cue, 1);
    if (!key) return tl::unexpected(key.error());
    const CueNo no = key->front();
    const Sequence* s = show_.sequence(seq);
    if (!s || (no != 0 && !findCue(*s, no))) return std::vector<Handle>{};
    return std::vector<Handle>{Handle{Kind::Cue, seq, no}};
  }

  std::vector<Candidate> partCandidates(int seq, CueNo cue) const {
    if (!exists(show_, Handle{Kind::Cue, seq, cue})) return {};
    return {Candidate{{0}, Handle{Kind::Part, seq, cue, 0}, "Main"}};
  }

  std::vector<Candidate> candidates(Kw kw, size_t parts, int seq, int page) const {
    std::vector<Candidate> out;
    switch (kw) {
      case Kw::Fixture:
      case Kw::Channel: {
        for (const Fixture* f : show_.patch()) {
          if (kw == Kw::Fixture)
            out.push_back({{f->fid}, {Kind::Fixture, f->fid}, f->name});
          else if (f->cid)
            out.push_back({{*f->cid}, {Kind::Fixture, f->fid}, f->name});
        }
        std::sort(out.begin(), out.end(),
                  [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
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
        for (const auto& e : show_.executors)
          if (parts == 2 || e.page == page) ex.push_back(&e);
        for (const Executor* e : ex) {
          const Sequence* s = show_.sequence(e->sequence);
          Key k = parts == 2 ? Key{e->page, e->no} : Key{e->no};
          out.push_back({k, {Kind::Executor, e->page, e->no}, s ? s->name : ""});
        }
        std::sort(out.begin(), out.end(),
                  [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
        break;
      }
      default:
        break;
    }
    return out;
  }

  const Show& show_;
};

// ---- values ----

struct Value {
  bool isPreset = false;
  double number = 0;
  Handle preset;
};

/// At's value: a number (with an optional sign), Full, Zero, Off or Preset P.N.
tl::expected<Value, Status> parseValue(Cursor& c, const Show& show) {
  Value v;
  double sign = 1;
  if (c.peekType(Type::Minus) || c.peekType(Type::Plus)) sign = c.next().type == Type::Minus ? -1 : 1;
  if (c.peekType(Type::Number)) {
    const std::string& t = c.next().text;
    if (std::count(t.begin(), t.end(), '.') > 1) return tl::unexpected(syntax(t + " is not a value"));
    v.number = sign * std::strtod(t.c_str(), nullptr);
    return v;
  }
  if (sign < 0 || c.peekType(Type::Plus))
    return tl::unexpected(syntax("a sign must be followed by a number"));
  if (c.acceptKw(Kw::Full)) {
    v.number = 100;
    return v;
  }
  if (c.acceptKw(Kw::Zero) || c.acceptKw(Kw::Off)) return v;
  if (c.acceptKw(Kw::Preset)) {
    auto id = c.parseID();
    if (!id) return tl::unexpected(syntax("Preset needs a number"));
    Resolver r(show);
    auto hs = r.resolvePath({Step{Kw::Preset, "Preset", IDRange{id, std::nullopt, false}}});
    if (!hs) return tl::unexpected(hs.error());
    if (hs->empty() || hs->front().kind != Kind::Preset)
      return tl::unexpected(illegal("Preset " + id->text + " does not exist"));
    v.isPreset = true;
    v.preset = hs->front();
    return v;
  }
  if (c.peek() && c.peek()->type == Type::Word && c.peek()->kw == Kw::Unsupported)
    return tl::unexpected(illegal("the value " + c.peek()->keyword + " is not supported by ma3sim"));
  return tl::unexpected(syntax("At needs a value"));
}

/// A name or property value: quoted text, a plain word or a number.
std::optional<std::string> parseText(Cursor& c) {
  if (c.peekType(Type::String) || c.peekType(Type::Number)) return c.next().text;
  if (c.peekType(Type::Word)) return c.next().text;
  return std::nullopt;
}

std::string optionName(const std::string& o) {
  static const char* kNames[] = {"Merge", "Overwrite", "NoConfirmation", "Remove", "CueOnly", "Create"};
  if (base::equalFoldASCII(o, "nc")) return "NoConfirmation";
  std::string found;
  for (const char* n : kNames) {
    std::string_view nv(n);
    if (nv.size() >= o.size() && base::equalFoldASCII(nv.substr(0, o.size()), o)) {
      if (!found.empty()) return "";
      found = n;
    }
  }
  return found;
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// ---- what a line may have to put back ----

namespace {

/// The parts of the show a command may change. The patch is in none: no
/// command changes it, so it is never copied.
enum Touches : unsigned {
  ReadsOnly = 0,
  Programmer = 1,  ///< selection and programmer values
  Pools = 2,       ///< groups, presets, macros, sequences and executors
  All = Programmer | Pools,
};

}  // namespace

/// A copy of the parts of the show that the commands of one line have
/// touched so far, taken just before the first command that may change each.
class Console::Undo {
 public:
  void save(const Show& s, unsigned parts) {
    if (parts == ReadsOnly) return;
    if (!settingsSaved_) {
      settingsSaved_ = true;
      selectedSequence_ = s.selectedSequence;
      page_ = s.page;
      destinationMacro_ = s.destinationMacro;
    }
    if ((parts & Programmer) && !programmer_) {
      programmer_ = true;
      selection_ = s.selection;
      values_ = s.programmer;
      valueSinceSelection_ = s.valueSinceSelection;
    }
    if ((parts & Pools) && !pools_) {
      pools_ = true;
      groups_ = s.groups;
      presetPools_ = s.presetPools;
      macros_ = s.macros;
      sequences_ = s.sequences;
      executors_ = s.executors;
    }
  }

  /// True once a command that may change the show has run.
  bool saved() const { return settingsSaved_; }

  void restore(Show& s) {
    if (settingsSaved_) {
      s.selectedSequence = selectedSequence_;
      s.page = page_;
      s.destinationMacro = destinationMacro_;
    }
    if (programmer_) {
      s.selection = std::move(selection_);
      s.programmer = std::move(values_);
      s.valueSinceSelection = valueSinceSelection_;
    }
    if (pools_) {
      s.groups = std::move(groups_);
      s.presetPools = std::move(presetPools_);
      s.macros = std::move(macros_);
      s.sequences = std::move(sequences_);
      s.executors = std::move(executors_);
    }
  }

 private:
  bool settingsSaved_ = false, programmer_ = false, pools_ = false;
  int selectedSequence_ = 0, page_ = 1, destinationMacro_ = 0;
  std::vector<int> selection_;
  FixtureValues values_;
  bool valueSinceSelection_ = false;
  std::vector<Group> groups_;
  std::vector<PresetPool> presetPools_;
  std::vector<Macro> macros_;
  std::vector<Sequence> sequences_;
  std::vector<Executor> executors_;
};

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

namespace {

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

// ---- selection and values ----

// The fixtures an object list selects (groups expand to their members).
tl::expected<std::vector<int>, Console::Status> Console::Command::fixturesOf(
    const std::vector<Handle>& hs) const {
  OrderedSet<int> fids;
  for (const auto& h : hs) {
    if (h.kind == Kind::Fixture)
      fids.add(static_cast<int>(h.a));
    else if (h.kind == Kind::Group)
      for (int fid : show_.group(static_cast<int>(h.a))->fids) fids.add(fid);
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
  const PresetPool* pool = show_.presetPool(static_cast<int>(h.a));
  const Preset* preset = nullptr;
  for (const auto& p : pool->presets)
    if (p.no == h.b) preset = &p;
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

// ---- storing ----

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

// ---- naming, macro lines and properties ----

Console::Status Console::Command::label() {
  c_.next();
  auto spec = c_.parseObjectList();
  if (!spec || spec->empty()) return syntax("Label needs an object");
  if (auto n = needIds(*spec); !n.ok()) return n;
  auto name = parseText(c_);
  if (!name) return syntax("Label needs a name");
  if (auto t = trailing(); !t.ok()) return t;
  auto hs = resolver_.resolve(*spec);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(spec->front().path) + " does not exist");
  for (const auto& h : *hs) {
    switch (h.kind) {
      case Kind::Macro:
        show_.macro(static_cast<int>(h.a))->name = *name;
        break;
      case Kind::Sequence:
        show_.sequence(static_cast<int>(h.a))->name = *name;
        break;
      case Kind::Group:
        show_.group(static_cast<int>(h.a))->name = *name;
        break;
      case Kind::PresetPool:
        show_.presetPool(static_cast<int>(h.a))->name = *name;
        break;
      case Kind::Preset:
        for (auto& p : show_.presetPool(static_cast<int>(h.a))->presets)
          if (p.no == h.b) p.name = *name;
        break;
      case Kind::Cue: {
        Cue* cue = findCue(*show_.sequence(static_cast<int>(h.a)), h.b);
        if (!cue) return illegal("OffCue and CueZero cannot be labelled");
        cue->name = *name;
        break;
      }
      case Kind::Executor: {
        const Executor* e = show_.executor(static_cast<int>(h.a), static_cast<int>(h.b));
        Sequence* s = show_.sequence(e->sequence);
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

Console::Status Console::Command::changeDestination() {
  c_.next();
  if (c_.acceptKw(Kw::Root) || (c_.peekType(Type::Parent) && (c_.next(), true))) {
    if (auto t = trailing(); !t.ok()) return t;
    show_.destinationMacro = 0;
    return okStatus();
  }
  auto path = c_.parsePath();
  if (path.empty()) return syntax("ChangeDestination needs an object, Root or ..");
  if (auto t = trailing(); !t.ok()) return t;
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
  c_.takeOptions();
  std::optional<std::int64_t> at;
  if (c_.peekType(Type::Number)) {
    std::int64_t n = 0;
    if (!parseIntText(c_.next().text, n) || n < 1) return illegal("Insert needs a line number");
    at = n;
  }
  if (auto t = trailing(); !t.ok()) return t;
  Macro* m = show_.macro(show_.destinationMacro);
  if (!m) return illegal("Insert needs a macro as destination (ChangeDestination Macro N)");
  size_t pos = m->lines.size();
  if (at) {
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
  c_.acceptKw(Kw::Property);
  auto prop = parseText(c_);
  if (!prop) return syntax("Set needs a property name");
  auto value = parseText(c_);
  if (!value) return syntax("Set needs a value for " + inQuotes(*prop));
  if (auto t = trailing(); !t.ok()) return t;
  auto hs = resolver_.resolve(*spec);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(spec->front().path) + " does not exist");
  for (const auto& h : *hs)
    if (auto r = setProperty(show_, h, *prop, *value); !r) return illegal(r.error().message());
  return okStatus();
}

// ---- deleting and listing ----

Console::Status Console::Command::remove() {
  c_.next();
  for (const auto& o : c_.takeOptions())
    if (optionName(o) != "NoConfirmation") return syntax("Delete takes no option /" + o);
  auto spec = c_.parseObjectList();
  if (!spec || spec->empty()) return syntax("Delete needs an object");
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

Console::Status Console::Command::deleteObject(const Handle& h) {
  switch (h.kind) {
    case Kind::Macro:
      std::erase_if(show_.macros, [&](const Macro& m) { return m.no == h.a; });
      if (show_.destinationMacro == h.a) show_.destinationMacro = 0;
      return okStatus();
    case Kind::MacroLine: {
      Macro* m = show_.macro(static_cast<int>(h.a));
      if (m && h.b >= 1 && h.b <= static_cast<std::int64_t>(m->lines.size()))
        m->lines.erase(m->lines.begin() + (h.b - 1));
      return okStatus();
    }
    case Kind::Sequence:
      std::erase_if(show_.sequences, [&](const Sequence& s) { return s.no == h.a; });
      for (auto& e : show_.executors)
        if (e.sequence == h.a) e.sequence = 0;
      return okStatus();
    case Kind::Cue: {
      Sequence* s = show_.sequence(static_cast<int>(h.a));
      if (!s) return okStatus();
      if (!findCue(*s, h.b)) return illegal("OffCue and CueZero cannot be deleted");
      std::erase_if(s->cues, [&](const Cue& x) { return x.no == h.b; });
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
      PresetPool* pool = show_.presetPool(static_cast<int>(h.a));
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
  auto spec = c_.parseObjectList();
  if (!spec || spec->empty()) return syntax("List needs an object type");
  if (auto t = trailing(); !t.ok()) return t;
  auto hs = resolver_.resolve(*spec);
  if (!hs) return hs.error();
  if (hs->empty()) console_.print("No objects");
  for (const auto& h : *hs) {
    std::string line = address(show_, h);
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

// ---- playback ----

// The sequences a playback command acts on: executors' sequences, named
// sequences, or the selected sequence when no object is given.
tl::expected<std::vector<int>, Console::Status> Console::Command::playbackTargets(
    const std::vector<Step>& path) const {
  std::vector<int> seqs;
  if (path.empty()) {
    if (!show_.sequence(show_.selectedSequence)) return tl::unexpected(illegal("no sequence is selected"));
    return std::vector<int>{show_.selectedSequence};
  }
  if (!path.back().ids) return tl::unexpected(syntax(path.back().keyword + " needs a number"));
  auto hs = resolver_.resolvePath(path);
  if (!hs) return tl::unexpected(hs.error());
  if (hs->empty()) return tl::unexpected(illegal(describe(path) + " does not exist"));
  for (const auto& h : *hs) {
    if (h.kind == Kind::Sequence) {
      seqs.push_back(static_cast<int>(h.a));
    } else if (h.kind == Kind::Executor) {
      const Executor* e = show_.executor(static_cast<int>(h.a), static_cast<int>(h.b));
      if (!e->sequence || !show_.sequence(e->sequence))
        return tl::unexpected(illegal(address(show_, h) + " has no sequence assigned"));
      seqs.push_back(e->sequence);
    } else {
      return tl::unexpected(illegal(className(h.kind) + " cannot be played back"));
    }
  }
  return seqs;
}

// Go+, Go-, On and Off on sequences or executors; Off on fixtures or groups.
Console::Status Console::Command::playback() {
  const Kw kw = first_.kw;
  c_.next();
  c_.takeOptions();
  auto path = c_.parsePath();
  if (auto t = trailing(); !t.ok()) return t;
  // Off on fixtures or groups takes their values out of the programmer.
  if (kw == Kw::Off && !path.empty() &&
      (path[0].kw == Kw::Fixture || path[0].kw == Kw::Channel || path[0].kw == Kw::Group)) {
    auto fids = selectionOf(ObjectSpec{Term{false, path}});
    if (!fids) return fids.error();
    for (int fid : *fids) show_.programmer.erase(fid);
    return okStatus();
  }
  auto seqs = playbackTargets(path);
  if (!seqs) return seqs.error();
  for (int seqNo : *seqs) {
    Sequence* s = show_.sequence(seqNo);
    if (!s) continue;
    if (kw == Kw::Off) {
      s->active = false;
      s->currentCue.reset();
      continue;
    }
    if (s->cues.empty()) return illegal("Sequence " + std::to_string(seqNo) + " has no cues");
    if (kw == Kw::On && s->active && s->currentCue) continue;
    CueNo target = s->cues.front().no;
    if (kw == Kw::GoPlus && s->active && s->currentCue) {
      auto next = std::upper_bound(s->cues.begin(), s->cues.end(), *s->currentCue,
                                   [](CueNo no, const Cue& cue) { return no < cue.no; });
      target = next == s->cues.end() ? s->cues.front().no : next->no;  // wraps around
    } else if (kw == Kw::GoMinus) {
      if (s->active && s->currentCue) {
        auto cur = std::lower_bound(s->cues.begin(), s->cues.end(), *s->currentCue,
                                    [](const Cue& cue, CueNo no) { return cue.no < no; });
        target = cur == s->cues.begin() ? s->cues.front().no : std::prev(cur)->no;
      } else {
        target = s->cues.back().no;
      }
    }
    if (kw == Kw::GoMinus) {
      s->active = true;
      s->currentCue = target;
      Cue* cue = findCue(*s, target);
      if (s->commandEnable && cue && !cue->command.empty()) {
        std::string cmd = cue->command;
        console_.runNested(cmd, depth_ + 1,
                           "Sequence " + std::to_string(seqNo) + " Cue " + cueNoText(target));
      }
    } else {
      console_.enterCue(seqNo, target, depth_);
    }
  }
  return okStatus();
}

// "Goto Cue 3 Executor 201", "Goto Executor 201 Cue 3" or "Goto Sequence 2 Cue 3".
Console::Status Console::Command::goTo() {
  c_.next();
  c_.takeOptions();
  auto path = c_.parsePath();
  if (auto t = trailing(); !t.ok()) return t;
  std::optional<Step> cueStep;
  std::vector<Step> target;
  for (const auto& s : path) {
    if (s.kw == Kw::Cue && !cueStep)
      cueStep = s;
    else
      target.push_back(s);
  }
  if (!cueStep || !cueStep->ids || cueStep->ids->thru || !cueStep->ids->from || cueStep->ids->from->isName)
    return syntax("Goto needs Cue and a cue number");
  auto cueNo = parseCueNo(cueStep->ids->from->text);
  if (!cueNo) return illegal("cue number " + cueStep->ids->from->text + " has more than three decimals");
  auto seqs = playbackTargets(target);
  if (!seqs) return seqs.error();
  for (int seqNo : *seqs) {
    const Sequence* s = show_.sequence(seqNo);
    if (!s || !findCue(*s, *cueNo))
      return illegal("Sequence " + std::to_string(seqNo) + " has no cue " + cueNoText(*cueNo));
  }
  for (int seqNo : *seqs) console_.enterCue(seqNo, *cueNo, depth_);
  return okStatus();
}

// "Executor 201 At 50" sets the fader; "Executor 201" selects its sequence.
Console::Status Console::Command::executorCommand() {
  auto path = c_.parsePath();
  if (path.empty() || !path.back().ids) return syntax("Executor needs a number");
  auto hs = resolver_.resolvePath(path);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(path) + " does not exist");
  for (const auto& h : *hs)
    if (h.kind != Kind::Executor) return illegal(describe(path) + " is not an executor");
  if (c_.acceptKw(Kw::At)) {
    auto v = parseValue(c_, show_);
    if (!v) return v.error();
    if (v->isPreset) return illegal("an executor fader takes a number");
    if (auto t = trailing(); !t.ok()) return t;
    for (const auto& h : *hs)
      show_.executor(static_cast<int>(h.a), static_cast<int>(h.b))->fader = std::clamp(v->number, 0.0, 100.0);
    return okStatus();
  }
  if (auto t = trailing(); !t.ok()) return t;
  const Executor* e = show_.executor(static_cast<int>(hs->front().a), static_cast<int>(hs->front().b));
  if (e->sequence) show_.selectedSequence = e->sequence;
  return okStatus();
}

Console::Status Console::Command::sequence() {
  auto path = c_.parsePath();
  if (auto t = trailing(); !t.ok()) return t;
  if (path.size() != 1 || !path[0].ids || path[0].ids->thru) return illegal("select one sequence");
  auto hs = resolver_.resolvePath(path);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(path) + " does not exist");
  show_.selectedSequence = static_cast<int>(hs->front().a);
  return okStatus();
}

// Runs the lines of whole macros (their waits are not simulated).
Console::Status Console::Command::macro() {
  auto spec = c_.parseObjectList();
  if (!spec || spec->empty()) return syntax("Macro needs a number");
  if (auto n = needIds(*spec); !n.ok()) return n;
  if (auto t = trailing(); !t.ok()) return t;
  auto hs = resolver_.resolve(*spec);
  if (!hs) return hs.error();
  if (hs->empty()) return illegal(describe(spec->front().path) + " does not exist");
  for (const auto& h : *hs)
    if (h.kind != Kind::Macro) return illegal("only whole macros can be run");
  for (const auto& h : *hs) {
    const Macro* m = show_.macro(static_cast<int>(h.a));
    if (!m) continue;
    std::vector<MacroLine> lines = m->lines;  // a line may change the macro
    for (size_t i = 0; i < lines.size(); ++i)
      if (!lines[i].command.empty())
        console_.runNested(lines[i].command, depth_ + 1,
                           "Macro " + std::to_string(h.a) + "." + std::to_string(i + 1));
  }
  return okStatus();
}

Console::Status Console::Command::page() {
  if (c_.peek(2) && c_.peek(2)->type == Type::Word && c_.peek(2)->kw == Kw::Executor)
    return executorCommand();
  c_.next();
  std::int64_t pg = 0;
  if (!c_.peekType(Type::Number) || !parseIntText(c_.next().text, pg) || pg < 1)
    return syntax("Page needs a page number");
  if (auto t = trailing(); !t.ok()) return t;
  show_.page = static_cast<int>(pg);
  return okStatus();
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
