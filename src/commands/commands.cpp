#include "commands/commands.hpp"

#include "base/textform.hpp"

namespace commands {
namespace {

using base::vform;

// A text form between double quotes, unescaped: the console has no escape
// inside quotes.
std::string q(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string seqPrefix(std::int64_t sequence) {
  return sequence > 0 ? "Sequence " + vform(sequence) + " " : std::string();
}

std::string macroLine(std::int64_t macro, std::int64_t line) { return vform(macro) + "." + vform(line); }

std::vector<std::string> withSelection(std::string_view selection, std::string last) {
  std::vector<std::string> out;
  if (!selection.empty()) out.emplace_back(selection);
  out.push_back(std::move(last));
  return out;
}

}  // namespace

std::string numberText(double x) { return base::formatPlain(x == 0 ? 0.0 : x); }

std::string valueText(const base::JSON& value) {
  return value.is_number_float() ? numberText(value.get<double>()) : vform(value);
}

bool quotable(std::string_view text) { return text.find('"') == std::string_view::npos; }

std::string SelectObjects(std::string_view type, std::string_view range) {
  return std::string(type) + " " + std::string(range);
}

std::string Clear() { return "Clear"; }

std::vector<std::string> SetDimmer(const base::JSON& value, std::string_view selection) {
  return withSelection(selection, "At " + valueText(value));
}

std::vector<std::string> SetAttribute(std::string_view attribute, const base::JSON& value,
                                      std::string_view selection) {
  return withSelection(selection, "Attribute " + q(attribute) + " At " + valueText(value));
}

std::string SetMacroLineCommand(std::int64_t macro, std::int64_t line, std::string_view command) {
  return "Set Macro " + macroLine(macro, line) + " Property \"Command\" " + q(command);
}

std::string SetMacroLineWait(std::int64_t macro, std::int64_t line, const base::JSON& wait) {
  return "Set Macro " + macroLine(macro, line) + " Property \"Wait\" " + q(valueText(wait));
}

std::vector<std::string> BuildMacro(std::int64_t macro, const std::vector<MacroLine>& lines,
                                    std::string_view name, std::optional<bool> createLines,
                                    std::int64_t existingLines) {
  std::vector<std::string> out;
  out.push_back("Store Macro " + vform(macro));
  if (!name.empty()) out.push_back("Label Macro " + vform(macro) + " " + q(name));
  // Insert adds a line at the macro's end: the texts go into the new lines,
  // after the ones the macro already has.
  std::int64_t first = 1;
  if (createLines.value_or(true) && !lines.empty()) {
    out.push_back("ChangeDestination Macro " + vform(macro));
    for (size_t i = 0; i < lines.size(); ++i) out.emplace_back("Insert");
    out.emplace_back("ChangeDestination Root");
    first = existingLines + 1;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto n = first + static_cast<std::int64_t>(i);
    out.push_back(SetMacroLineCommand(macro, n, lines[i].Command));
    if (!lines[i].Wait.is_null()) out.push_back(SetMacroLineWait(macro, n, lines[i].Wait));
  }
  return out;
}

std::string StoreCue(double cue, std::int64_t sequence, std::string_view name, std::string_view mode) {
  std::string option = mode == "merge" ? "/Merge" : mode == "overwrite" ? "/Overwrite" : "/NoConfirmation";
  std::string named = name.empty() ? std::string() : " " + q(name);
  return "Store " + seqPrefix(sequence) + "Cue " + numberText(cue) + named + " " + option;
}

std::string SetCueProperty(double cue, std::string_view property, const base::JSON& value,
                           std::int64_t sequence) {
  return "Set " + seqPrefix(sequence) + "Cue " + numberText(cue) + " Property " + q(property) + " " +
         q(valueText(value));
}

std::string Go(std::string_view executor) { return "Go+ Executor " + std::string(executor); }
std::string Back(std::string_view executor) { return "Go- Executor " + std::string(executor); }
std::string Off(std::string_view executor) { return "Off Executor " + std::string(executor); }

std::string GotoCue(double cue, std::string_view executor) {
  return "Goto Cue " + numberText(cue) + " Executor " + std::string(executor);
}

std::string SetFader(std::string_view executor, double value) {
  return "Executor " + std::string(executor) + " At " + numberText(value);
}

}  // namespace commands
