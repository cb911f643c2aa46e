#pragma once
// The show the stand-in keeps: the data pool, the patch, the programmer and
// the playbacks. Plain values, so a whole show can be copied and put back
// when a command line fails half-way.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace ma3sim {

/// Attribute name to value (normalised percent, or the unit the attribute uses).
using AttrValues = std::map<std::string, double>;
/// Fixture ID to its attribute values.
using FixtureValues = std::map<int, AttrValues>;

/// Cue numbers are kept in thousandths, as the console stores them.
using CueNo = std::int64_t;
/// The sequence's first child, before CueZero; it has no number.
inline constexpr CueNo kOffCue = -1;

struct MacroLine {
  std::string command;
  base::JSON wait;  ///< null (blank), a number of seconds, or "Go" / "Follow"
  bool operator==(const MacroLine&) const = default;
};

struct Macro {
  int no = 0;
  std::string name;
  std::vector<MacroLine> lines;
  bool operator==(const Macro&) const = default;
};

struct Cue {
  CueNo no = 0;
  std::string name;
  std::string trigType = "Go";
  double trigTime = 0;
  double fade = 0;
  double delay = 0;
  std::string command;  ///< the command of the cue's part
  FixtureValues values;
  bool operator==(const Cue&) const = default;
};

struct Sequence {
  int no = 0;
  std::string name;
  bool commandEnable = true;
  std::vector<Cue> cues;  ///< ascending by number; OffCue and CueZero are implied
  bool active = false;
  std::optional<CueNo> currentCue;
  bool operator==(const Sequence&) const = default;
};

struct Preset {
  int no = 0;
  std::string name;
  AttrValues values;
  bool operator==(const Preset&) const = default;
};

struct PresetPool {
  int no = 0;
  std::string name;
  std::vector<Preset> presets;
  bool operator==(const PresetPool&) const = default;
};

struct Group {
  int no = 0;
  std::string name;
  std::vector<int> fids;
  bool operator==(const Group&) const = default;
};

struct FixtureMode {
  std::string name;
  std::vector<std::string> attributes;
  bool operator==(const FixtureMode&) const = default;
};

struct FixtureType {
  int no = 0;
  std::string name;
  std::string shortName;
  std::vector<FixtureMode> modes;
  bool operator==(const FixtureType&) const = default;
};

struct Fixture {
  int fid = 0;
  std::optional<int> cid;
  std::string name;
  std::string type;  ///< fixture type name
  std::string mode;  ///< mode name within the type
  int universe = 0;  ///< 0: not patched
  int address = 0;
  bool operator==(const Fixture&) const = default;
};

struct Stage {
  int no = 0;
  std::string name;
  std::vector<Fixture> fixtures;
  bool operator==(const Stage&) const = default;
};

struct Executor {
  int page = 1;
  int no = 0;
  int sequence = 0;  ///< 0: nothing assigned
  double fader = 100;
  bool operator==(const Executor&) const = default;
};

/// Where each fixture sits in the stages, so a fixture ID is found without
/// searching the patch. Checked against the stages at every use and rebuilt
/// when they changed; a copy starts empty and it never takes part in equality.
/// Like the rest of the show, not for use from several threads at once.
class FixtureLookup {
 public:
  FixtureLookup() = default;
  FixtureLookup(const FixtureLookup&) {}
  FixtureLookup& operator=(const FixtureLookup&) {
    clear();
    return *this;
  }
  bool operator==(const FixtureLookup&) const { return true; }

  struct Slot {
    std::size_t stage = 0, pos = 0;
    int patchIndex = 0;
  };
  /// The place of the fixture with this ID, or nullopt.
  std::optional<Slot> find(const std::vector<Stage>& stages, int fid);

 private:
  void clear();
  void rebuild(const std::vector<Stage>& stages);
  bool current(const std::vector<Stage>& stages) const;

  // Each stage's fixture storage and count when built: a change of either
  // means fixtures moved.
  std::vector<std::pair<const Fixture*, std::size_t>> shape_;
  std::unordered_map<int, Slot> byFid_;
};

struct Show {
  std::string name;
  std::vector<FixtureType> fixtureTypes;
  std::vector<Stage> stages;
  std::vector<Group> groups;            ///< ascending by number
  std::vector<PresetPool> presetPools;  ///< ascending by number
  std::vector<Macro> macros;            ///< ascending by number
  std::vector<Sequence> sequences;      ///< ascending by number
  std::vector<Executor> executors;
  std::vector<int> selection;  ///< patch indexes (0-based) in selection order
  FixtureValues programmer;
  bool valueSinceSelection = false;  ///< the next selection starts afresh
  int selectedSequence = 0;
  int page = 1;
  int destinationMacro = 0;             ///< the macro ChangeDestination entered; 0 for Root
  mutable FixtureLookup fixtureLookup;  ///< a cache of the stages, not show data

  Macro* macro(int no);
  const Macro* macro(int no) const;
  Sequence* sequence(int no);
  const Sequence* sequence(int no) const;
  Group* group(int no);
  const Group* group(int no) const;
  PresetPool* presetPool(int no);
  const PresetPool* presetPool(int no) const;
  Executor* executor(int page, int no);
  const Executor* executor(int page, int no) const;
  const FixtureType* fixtureType(std::string_view name) const;

  /// Every fixture in patch order (stage by stage).
  std::vector<const Fixture*> patch() const;
  /// The fixture with this ID, or null.
  const Fixture* fixtureByFid(int fid) const;
  /// The fixture's position in patch order, or -1.
  int patchIndexOfFid(int fid) const;
  /// The attributes the fixture's mode provides (empty for an unknown type or mode).
  std::vector<std::string> attributesOf(const Fixture& f) const;
  /// Every attribute any fixture type defines, in order of first appearance.
  std::vector<std::string> attributeDefinitions() const;

  /// Inserts keeping the ascending order; replaces an object of the same number.
  Macro& putMacro(Macro m);
  Sequence& putSequence(Sequence s);
  Group& putGroup(Group g);
  bool operator==(const Show&) const = default;
};

/// The cue with this number in the sequence, or null.
Cue* findCue(Sequence& s, CueNo no);
const Cue* findCue(const Sequence& s, CueNo no);
/// Inserts the cue in number order; an existing cue of that number is replaced.
Cue& putCue(Sequence& s, Cue c);
/// "5", "1.5", "0.125": a cue number as the console shows it.
std::string cueNoText(CueNo no);
/// Reads "5", "1.5" or "1.125"; fails on more than three decimals or bad text.
std::optional<CueNo> parseCueNo(std::string_view text);

/// Reads a show from JSON text; fails naming the first field that is wrong.
base::Result<Show> loadShow(std::string_view json);
/// Reads a show file; fails with "read <path>: ..." or the show's error.
base::Result<Show> loadShowFile(const std::filesystem::path& path);
/// The demo show shipped with the stand-in (JSON text).
std::string_view demoShowJSON();
/// The whole show as JSON in the form loadShow reads.
base::OrderedJSON showToJSON(const Show& show);

}  // namespace ma3sim
