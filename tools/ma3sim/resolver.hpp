#pragma once
// Finds the objects a command-line address names in the show.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ma3sim/address.hpp"
#include "ma3sim/objects.hpp"
#include "ma3sim/show.hpp"
#include "ma3sim/status.hpp"

namespace ma3sim {

using Key = std::vector<std::int64_t>;

// Folds one more number into a hash (the usual hash_combine recipe).
inline std::size_t mix(std::size_t seed, std::int64_t v) {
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

  tl::expected<std::vector<Handle>, Status> resolve(const ObjectSpec& spec) const;

  tl::expected<std::vector<Handle>, Status> resolvePath(const std::vector<Step>& path) const;

 private:
  static bool supports(Kw kw, size_t parts);

  tl::expected<Key, Status> keyOf(const ID& id, Kw kw, size_t parts) const;

  tl::expected<std::vector<Handle>, Status> single(const std::vector<Candidate>& cands, const ID& id,
                                                   Kw kw) const;

  tl::expected<std::vector<Handle>, Status> range(const std::vector<Candidate>& cands, const IDRange& r,
                                                  Kw kw, size_t parts) const;

  // One cue by its number, found without listing the sequence's cues (a
  // plugin asks for many cues one address at a time). CueZero is cue 0.
  tl::expected<std::vector<Handle>, Status> cueByNumber(int seq, const ID& id) const;

  std::vector<Candidate> partCandidates(int seq, CueNo cue) const;

  std::vector<Candidate> candidates(Kw kw, size_t parts, int seq, int page) const;

  const Show& show_;
};

}  // namespace ma3sim
