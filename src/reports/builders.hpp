#pragma once
// The report builders: for each kind of report its title, the summary lines
// that usually answer the question without the rows, and the table of every
// row. Pure functions of the records the report tool fills in.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reports/format.hpp"

namespace reports {

/// One cue of a sequence; the "any" fields keep the type the plugin sent.
struct CueData {
  Value No;
  std::string Name;
  std::string TrigType;
  Value TrigTime;
  Value Fade;
  Value Delay;
  std::string Command;
};

/// One patched fixture.
struct FixtureData {
  Value FID;
  Value CID;
  std::string Name;
  std::string Type;
  std::string Mode;
  std::string Patch;
};

/// The fixture list with the show's fixture total and the number returned,
/// either of which may be unknown.
struct PatchData {
  std::optional<int64_t> Total;
  std::optional<int64_t> Returned;
  std::vector<FixtureData> Fixtures;
};

struct SequenceData {
  Value No;
  std::string Name;
  int64_t CueCount = 0;
};

struct MacroData {
  Value No;
  std::string Name;
  int64_t LineCount = 0;
};

struct PresetPoolData {
  Value No;
  std::string Name;
};

/// Attribute name to value of one XML element.
using AttrRow = std::map<std::string, std::string, std::less<>>;

/// One repeated element of an XML export: its name, the file, the union of
/// attribute names (first appearance order) and one row per element.
struct XMLData {
  std::string Element;
  std::string File;
  std::vector<std::string> Columns;
  std::vector<AttrRow> Rows;
};

/// Columns Cue, Name, Trig, Time, Fade, Delay, Command; one row per cue.
Table CueListTable(const std::vector<CueData>& cues);
/// Range, gaps and duplicates of whole cue numbers, triggers, timed
/// triggers, fades, commands and unnamed cues.
std::vector<std::string> SummarizeCueList(const std::vector<CueData>& cues);

/// "Patch Sheet — N fixtures", with " (showing R of T)" when cut short.
std::string PatchTitle(const PatchData& patch);
/// Columns FID, CID, Name, Type, Mode, Patch; one row per fixture.
Table PatchTable(const PatchData& patch);
/// Fixture types, universes, FID range and gaps, unpatched fixtures and a
/// warning when the list was cut short.
std::vector<std::string> SummarizePatch(const PatchData& patch);

/// A DMX address read from "universe.address".
struct UniverseAddress {
  int64_t universe = 0;
  int64_t address = 0;
};
/// Reads "2.101" as universe 2, address 101; nothing for "2.1.1", "2" or "".
std::optional<UniverseAddress> universeOf(std::string_view patch);

/// The show overview file: sequences, macros and preset pools as tables,
/// then the patch summary.
std::string FormatShow(const std::vector<SequenceData>& sequences, const std::vector<MacroData>& macros,
                       const std::vector<PresetPoolData>& pools, const PatchData& patch);
/// Counts of sequences, cues, macros, lines and pools, then the patch summary.
std::vector<std::string> SummarizeShow(const std::vector<SequenceData>& sequences,
                                       const std::vector<MacroData>& macros,
                                       const std::vector<PresetPoolData>& pools, const PatchData& patch);

/// "Element — N elements from file".
std::string XMLTitle(const XMLData& data);
/// The XMLData's columns; per element each column's value, empty when absent.
Table XMLTable(const XMLData& data);
/// Element and attribute counts, the populated and the always-empty columns.
std::vector<std::string> SummarizeXMLTable(const XMLData& data);

}  // namespace reports
