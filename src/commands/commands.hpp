#pragma once
// grandMA3 command lines built from typed tool arguments. Pure text: no state,
// no checks, no failures; what is returned is exactly what the console gets.
// Values of any JSON type go in by their default text form (base::vform),
// except numbers, which go in as plain decimals (the console reads no exponent
// form). Texts are inserted as they are, quotes included: the console has no
// escape inside quotes, so callers refuse a quoted text that is not quotable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace commands {

/// The object collection to select from, such as "Fixture", "Channel" or "Group".
using SelectType = std::string;

/// One macro line to write.
struct MacroLine {
  /// The line's command text.
  std::string Command;
  /// The line's wait, such as 2, "Go" or "Follow"; null leaves the wait alone.
  base::JSON Wait;
};

/// A number as the console reads it: plain decimal, fewest digits that read
/// back the same, never an exponent, no minus on zero ("2.5", "1000000", "0.001").
std::string numberText(double x);

/// A value's text in a command line: fractional-capable numbers as numberText,
/// anything else (whole JSON integers included) in its default text form.
std::string valueText(const base::JSON& value);

/// True when the text can stand between double quotes as it is (it holds no
/// double quote).
bool quotable(std::string_view text);

/// "<type> <range>", e.g. "Fixture 1 Thru 10".
std::string SelectObjects(std::string_view type, std::string_view range);

/// "Clear".
std::string Clear();

/// The selection (when not empty), then "At <value>".
std::vector<std::string> SetDimmer(const base::JSON& value, std::string_view selection);

/// The selection (when not empty), then "Attribute \"<attribute>\" At <value>".
std::vector<std::string> SetAttribute(std::string_view attribute, const base::JSON& value,
                                      std::string_view selection);

/// "Set Macro <macro>.<line> Property \"Command\" \"<command>\"".
std::string SetMacroLineCommand(std::int64_t macro, std::int64_t line, std::string_view command);

/// "Set Macro <macro>.<line> Property \"Wait\" \"<wait>\"".
std::string SetMacroLineWait(std::int64_t macro, std::int64_t line, const base::JSON& wait);

/// Stores the macro, labels it when a name is given, inserts one line per
/// entry unless createLines is false (absent means true), then sets each
/// line's command and, when it has one, its wait. Inserted lines come after
/// the macro's `existingLines` and are the ones written; without creating,
/// lines 1 to N are overwritten.
std::vector<std::string> BuildMacro(std::int64_t macro, const std::vector<MacroLine>& lines,
                                    std::string_view name, std::optional<bool> createLines = std::nullopt,
                                    std::int64_t existingLines = 0);

/// Cue numbers are decimals on the console (2.5, 10, 0.001) and go in as numberText.
/// "Store [Sequence <s> ]Cue <cue>[ \"<name>\"] <option>": /Merge for mode
/// "merge", /Overwrite for "overwrite", /NoConfirmation for anything else.
std::string StoreCue(double cue, std::int64_t sequence, std::string_view name, std::string_view mode);

/// "Set [Sequence <s> ]Cue <cue> Property \"<property>\" \"<value>\"".
std::string SetCueProperty(double cue, std::string_view property, const base::JSON& value,
                           std::int64_t sequence);

/// "Go+ Executor <executor>".
std::string Go(std::string_view executor);
/// "Go- Executor <executor>".
std::string Back(std::string_view executor);
/// "Off Executor <executor>".
std::string Off(std::string_view executor);
/// "Goto Cue <cue> Executor <executor>".
std::string GotoCue(double cue, std::string_view executor);
/// "Executor <executor> At <value>".
std::string SetFader(std::string_view executor, double value);

}  // namespace commands
