#pragma once
// What a command line may have to put back when one of its commands fails.
#include <vector>

#include "ma3sim/console.hpp"
#include "ma3sim/show.hpp"

namespace ma3sim {

/// The parts of the show a command may change. The patch is in none: no
/// command changes it, so it is never copied.
enum Touches : unsigned {
  ReadsOnly = 0,
  Programmer = 1,  ///< selection and programmer values
  Pools = 2,       ///< groups, presets, macros, sequences and executors
  All = Programmer | Pools,
};

/// A copy of the parts of the show that the commands of one line have
/// touched so far, taken just before the first command that may change each.
class Console::Undo {
 public:
  void save(const Show& s, unsigned parts);

  /// True once a command that may change the show has run.
  bool saved() const { return settingsSaved_; }

  void restore(Show& s);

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

}  // namespace ma3sim
