/*
 * Keeps the show's state from before a command line: save copies each part on first need, and
 * restore moves back just the parts that were copied.
 */
#include "ma3sim/undo.hpp"

namespace ma3sim {

void Console::Undo::save(const Show& s, unsigned parts) {
  if (parts == ReadsOnly) return;
  // No bit covers these settings, so any mask but ReadsOnly copies them.
  if (!settingsSaved_) {
    settingsSaved_ = true;
    selectedSequence_ = s.selectedSequence;
    page_ = s.page;
    destinationMacro_ = s.destinationMacro;
  }
  // The first copy must win: after save(Programmer), save(All) adds only the pools.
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

void Console::Undo::restore(Show& s) {
  if (settingsSaved_) {
    s.selectedSequence = selectedSequence_;
    s.page = page_;
    s.destinationMacro = destinationMacro_;
  }
  // Moving empties the copies while the flags stay set, so restore at most once.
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

}  // namespace ma3sim
