#include "server/tools_control.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/textform.hpp"
#include "base/values.hpp"
#include "commands/commands.hpp"
#include "mcp/args.hpp"
#include "server/read_pipeline.hpp"
#include "server/read_render.hpp"
#include "server/tools.hpp"
#include "server/write_pipeline.hpp"

namespace server {
namespace {

using base::JSON;
using mcp::description;
using mcp::required;

// A value taken as given: any JSON type; null when absent.
JSON rawArg(const JSON& obj, std::string_view key) {
  if (!obj.is_object()) return JSON();
  auto it = obj.find(std::string(key));
  return it == obj.end() ? JSON() : *it;
}

// The elements of a list argument that are objects, each with its 1-based
// position in the list as the agent wrote it (other elements are skipped).
std::vector<std::pair<size_t, JSON>> objectItems(const JSON& args, std::string_view key) {
  std::vector<std::pair<size_t, JSON>> out;
  JSON list = rawArg(args, key);
  if (!list.is_array()) return out;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].is_object()) out.emplace_back(i + 1, list[i]);
  return out;
}

// Where an argument sits, for refusals: at the top level of the call, or in
// one element ("item 2", "line 3") of a list argument.
struct Where {
  std::string_view list;  // empty at the top level
  std::string_view unit = "item";
  size_t position = 0;

  std::string text() const {
    if (list.empty()) return "";
    return " in " + std::string(unit) + " " + std::to_string(position) + " of " + base::quote(list);
  }
};

const Where kTop{};

// A refusal: nothing of the call is sent.
mcp::ToolResult refuse(const base::Error& e) { return mcp::toolErr(e.message() + "; nothing was sent."); }

// Sending "At <nil>" or "Store Macro 0" to a live console is never what the
// agent meant: a required argument that is absent or null refuses the call.
std::optional<mcp::ToolResult> missing(const JSON& args, std::initializer_list<std::string_view> names,
                                       const Where& where = kTop, std::string_view hint = "") {
  for (auto name : names)
    if (!mcp::argPresent(args, name))
      return mcp::toolErr("missing required argument " + base::quote(name) + where.text() +
                          std::string(hint) + "; nothing was sent.");
  return std::nullopt;
}

base::Error badArg(std::string_view name, const Where& where, std::string_view need, const JSON& got) {
  return base::Error("argument " + base::quote(name) + where.text() + " must be " + std::string(need) +
                     ", got " + base::writeJSON(got));
}

// The number a JSON number holds; with `textOK` (the top-level readers) also
// a text that reads as a decimal number.
std::optional<double> numberOf(const JSON& v, bool textOK) {
  if (v.is_number()) return v.get<double>();
  if (textOK && v.is_string()) return base::parseDecimalFloat(v.get_ref<const std::string&>());
  return std::nullopt;
}

// A pool or line number: whole and from 1 on. Truncating 2.5 or reading "3"
// in an item as 0 (the selected sequence) would address another object.
base::Result<std::int64_t> wholeNumber(const JSON& args, std::string_view name, const Where& where,
                                       bool textOK) {
  JSON v = rawArg(args, name);
  auto d = numberOf(v, textOK);
  if (!d || !std::isfinite(*d) || *d != std::trunc(*d) || *d < 1 || *d >= 9.2e18)
    return base::fail(badArg(name, where, "a whole number from 1 on", v));
  return static_cast<std::int64_t>(*d);
}

// Cue numbers are decimals on the console, with up to three decimals.
base::Result<double> cueNumber(const JSON& args, std::string_view name, const Where& where, bool textOK) {
  JSON v = rawArg(args, name);
  auto d = numberOf(v, textOK);
  if (d && std::isfinite(*d) && *d > 0) {
    std::string t = commands::numberText(*d);
    size_t dot = t.find('.');
    if (dot == std::string::npos || t.size() - dot - 1 <= 3) return *d;
  }
  return base::fail(badArg(name, where, "a cue number above 0 with at most three decimals", v));
}

// A dimmer or fader level.
base::Result<double> level(const JSON& v, std::string_view name, const Where& where, bool textOK,
                           std::string_view need = "a number from 0 to 100") {
  auto d = numberOf(v, textOK);
  if (!d || !std::isfinite(*d) || *d < 0 || *d > 100) return base::fail(badArg(name, where, need, v));
  return *d;
}

// A text that goes between double quotes: the console has no escape there,
// so a double quote would end the text early and the rest would be read as
// more command.
base::Result<std::string> quotedText(const JSON& args, std::string_view name, const Where& where,
                                     std::string def = "") {
  JSON v = rawArg(args, name);
  if (v.is_null()) return def;
  if (!v.is_string()) return base::fail(badArg(name, where, "a text", v));
  std::string t = v.get<std::string>();
  if (!commands::quotable(t))
    return base::fail(base::Error("argument " + base::quote(name) + where.text() +
                                  " holds a double quote, which a quoted console text cannot hold"));
  return t;
}

// A macro line's wait: seconds, or a text such as "Go" or "Follow"; null when
// none is given.
base::Result<JSON> waitValue(const JSON& args, const Where& where) {
  JSON v = rawArg(args, "wait");
  if (v.is_null()) return v;
  if (v.is_number() && v.get<double>() >= 0) return v;
  if (v.is_string()) {
    auto t = quotedText(args, "wait", where);
    if (!t) return base::fail(t.error());
    return v;
  }
  return base::fail(badArg("wait", where, "seconds (0 or more) or a text such as \"Go\"", v));
}

// A value that goes into the line unquoted, after "At": a number (written as
// a plain decimal the console reads) or a non-blank text; a text that reads as
// a number is that number.
base::Result<JSON> atValue(const JSON& args, std::string_view name, bool levelOnly) {
  JSON v = rawArg(args, name);
  const std::string_view need =
      levelOnly ? "a number from 0 to 100 or a text such as \"Full\"" : "a number or a text";
  if (v.is_string() && base::trimSpace(v.get_ref<const std::string&>()).empty())
    return base::fail(badArg(name, kTop, need, v));
  if (auto d = numberOf(v, true)) {
    if (!std::isfinite(*d)) return base::fail(badArg(name, kTop, need, v));
    if (levelOnly) {
      auto l = level(v, name, kTop, true, need);
      if (!l) return base::fail(l.error());
    }
    return JSON(commands::numberText(*d));
  }
  if (v.is_string()) return v;
  return base::fail(badArg(name, kTop, need, v));
}

// The control tools other than ma3_store_cue have no confirm argument.
mcp::ToolResult send(const ServerContext& ctx, const std::vector<std::string>& batch,
                     const std::optional<ReadBack>& readBack = std::nullopt) {
  return runWriteVerify(ctx, batch, false, readBack, ConfirmArg::NotOffered);
}

void registerSelect(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_select",
      "Select objects by typing a range. spec is raw MA3 range syntax, e.g. \"1 Thru 10 + 15 - 5\".");
  def.string("type", {description("Object collection to select from."),
                      mcp::enumOf({"Fixture", "Channel", "Group"}), required()})
      .string("spec", {description("Range, e.g. \"1 Thru 10 + 15\"."), required()});
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const JSON& a = call.arguments;
    if (auto refusal = missing(a, {"spec"})) return *refusal;
    // "Fixture " alone selects nothing the agent asked for.
    JSON spec = rawArg(a, "spec");
    if (!spec.is_string() || base::trimSpace(spec.get_ref<const std::string&>()).empty())
      return refuse(badArg("spec", kTop, "a range text such as \"1 Thru 10\"", spec));
    return send(ctx,
                {commands::SelectObjects(mcp::argString(a, "type", "Fixture"), spec.get<std::string>())});
  });
}

void registerClear(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def("ma3_clear", "Press Clear once (clears the current selection/values in the programmer).");
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall&) { return send(ctx, {commands::Clear()}); });
}

void registerSetDimmer(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_set_dimmer",
      "Set the dimmer of the current selection to a 0-100 value, or \"Full\"/\"Off\". Optionally "
      "pass a selection (e.g. \"Fixture 1 Thru 10\") to select first.");
  def.any("value", {description("0-100, or Full/Off."), required()})
      .string("selection", {description("Optional selection to apply first, e.g. \"Group 2\".")});
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const JSON& a = call.arguments;
    if (auto refusal = missing(a, {"value"})) return *refusal;
    auto value = atValue(a, "value", true);
    if (!value) return refuse(value.error());
    return send(ctx, commands::SetDimmer(*value, base::getString(a, "selection")));
  });
}

void registerSetAttribute(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def("ma3_set_attribute",
                   "Set a named attribute (e.g. \"Pan\", \"Tilt\", \"Zoom\") of the current selection to a "
                   "value. Optionally pass a selection to select first.");
  def.string("attribute", {description("Attribute name, e.g. \"Pan\"."), required()})
      .any("value", {description("Value, e.g. 45."), required()})
      .string("selection", {description("Optional selection to apply first.")});
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const JSON& a = call.arguments;
    if (auto refusal = missing(a, {"attribute", "value"})) return *refusal;
    auto attribute = quotedText(a, "attribute", kTop);
    if (!attribute) return refuse(attribute.error());
    if (attribute->empty()) return refuse(badArg("attribute", kTop, "an attribute name such as \"Pan\"", ""));
    auto value = atValue(a, "value", false);
    if (!value) return refuse(value.error());
    return send(ctx, commands::SetAttribute(*attribute, *value, base::getString(a, "selection")));
  });
}

// What a macro holds before an edit, as the plugin reads it: its line count
// and each line's command and wait.
struct MacroBefore {
  std::int64_t count = 0;
  std::vector<std::pair<JSON, JSON>> lines;
};

// A whole number the plugin wrote, as a number or as its text.
std::optional<double> wholeOf(const JSON& v) {
  auto d = numberOf(v, true);
  if (!d || !std::isfinite(*d) || *d != std::trunc(*d) || *d < 0 || *d >= 9.2e18) return std::nullopt;
  return d;
}

// The macro's line count as the pool lists it; 0 for a macro the pool does
// not list (it does not exist yet).
base::Result<std::int64_t> pooledLineCount(const ServerContext& ctx, std::int64_t macro) {
  auto pool = queryData(ctx, "list_macros", {});
  if (!pool) return base::fail(pool.error());
  const JSON macros = pool->is_object() ? pool->value("macros", JSON()) : JSON();
  if (!macros.is_array()) return base::fail("the console's answer lists no macros");
  for (const auto& m : macros) {
    auto no = wholeOf(rawArg(m, "no"));
    if (!no || *no != static_cast<double>(macro)) continue;
    auto count = wholeOf(rawArg(m, "lineCount"));
    if (!count) return base::fail("the console's answer has no line count");
    return static_cast<std::int64_t>(*count);
  }
  return 0;
}

// Reads what the macro holds through the plugin: with `texts`, every line's
// command and wait (a macro that does not exist has none: the plugin cannot
// inspect it, and the pool does not list it); else only the line count. Fails
// when the console cannot tell, since the edit would then guess which lines
// it writes.
base::Result<MacroBefore> readMacroBefore(const ServerContext& ctx, std::int64_t macro, bool texts) {
  if (!texts) {
    auto count = pooledLineCount(ctx, macro);
    if (!count) return base::fail(count.error());
    return MacroBefore{*count, {}};
  }
  auto data = queryData(ctx, "inspect_macro", {JSON(macro)});
  if (!data) {
    auto count = pooledLineCount(ctx, macro);
    if (count && *count == 0) return MacroBefore{};
    return base::fail(data.error());
  }
  auto n = wholeOf(data->is_object() ? data->value("lineCount", JSON()) : JSON());
  if (!n) return base::fail("the console's answer has no line count");
  MacroBefore before{static_cast<std::int64_t>(*n), {}};
  const JSON lines = data->value("lines", JSON());
  for (size_t i = 0; lines.is_array() && i < lines.size(); ++i)
    before.lines.emplace_back(rawArg(lines[i], "command"), rawArg(lines[i], "wait"));
  return before;
}

// The old texts of the lines an edit without creating overwrote, so that
// nothing is lost silently.
std::string replacedLines(std::int64_t macro, const MacroBefore& before,
                          const std::vector<commands::MacroLine>& lines) {
  auto textOf = [](const JSON& v) { return v.is_null() ? std::string() : commands::valueText(v); };
  std::string out = "Lines of macro " + std::to_string(macro) + " overwritten, with their old texts:";
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i + 1);
    out += "\nline " + std::to_string(n) + ": ";
    if (n > before.count) {
      out += "did not exist";
      continue;
    }
    const auto& [command, wait] = i < before.lines.size() ? before.lines[i] : std::pair<JSON, JSON>();
    out += "command " + base::quote(textOf(command));
    if (!lines[i].Wait.is_null()) out += ", wait " + base::quote(textOf(wait));
  }
  return out;
}

// The element schemas of the array arguments, made only when the tools are
// listed.
JSON macroLineSchema() {
  return {{"type", "object"},
          {"properties",
           {{"command", {{"type", "string"}, {"description", "Command-line text for this macro line."}}},
            {"wait", {{"description", "e.g. 2, \"Go\", \"Follow\"."}}}}},
          {"required", JSON::array({"command"})}};
}

JSON cuePropertySchema() {
  return {{"type", "object"},
          {"properties",
           {{"cue", {{"type", "number"}, {"description", "Cue number."}}},
            {"property", {{"type", "string"}, {"description", "Property name, e.g. \"TrigType\"."}}},
            {"value", {{"description", "Property value."}}},
            {"sequence", {{"type", "number"}, {"description", "Target sequence (default: selected)."}}}}},
          {"required", JSON::array({"cue", "property", "value"})}};
}

JSON playbackActionSchema() {
  return {
      {"type", "object"},
      {"properties",
       {{"action",
         {{"type", "string"},
          {"enum", JSON::array({"go", "back", "off", "goto"})},
          {"description", "Playback action."}}},
        {"executor",
         {{"type", "string"}, {"description", "Executor address, e.g. \"201\" or \"2.1\" (page.executor)."}}},
        {"cue", {{"type", "number"}, {"description", "Cue number — required when action=goto."}}}}},
      {"required", JSON::array({"action", "executor"})}};
}

JSON faderItemSchema() {
  return {{"type", "object"},
          {"properties",
           {{"executor", {{"type", "string"}, {"description", "Executor address, e.g. \"201\" or \"2.1\"."}}},
            {"value", {{"type", "number"}, {"description", "0-100 fader level."}}}}},
          {"required", JSON::array({"executor", "value"})}};
}

void registerEditMacro(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_edit_macro",
      "Create the macro (if needed) and write its command lines in order. Each line gets a Command "
      "and optional Wait (e.g. number, \"Go\", \"Follow\"). Set createLines=false if the lines "
      "already exist and you only want to overwrite their Command/Wait. Omit lines to just "
      "create/label an empty macro.");
  def.integer("macro", {description("Macro pool number."), mcp::minimum(1), required()})
      .string("name", {description("Optional macro name.")})
      .array("lines", {description("Ordered macro lines."), mcp::items(macroLineSchema)})
      .boolean("createLines",
               {description("Insert new lines first (default true). False = edit existing lines only.")});
  withVerify(def);
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const JSON& a = call.arguments;
    if (auto refusal = missing(a, {"macro"})) return *refusal;
    auto macro = wholeNumber(a, "macro", kTop, true);
    if (!macro) return refuse(macro.error());
    auto name = quotedText(a, "name", kTop);
    if (!name) return refuse(name.error());
    // Only a real JSON boolean turns line creation off; the text "false" does not.
    JSON create = rawArg(a, "createLines");
    bool createLines = create.is_boolean() ? create.get<bool>() : true;
    // Every element is a line: one without a command would be written empty,
    // erasing what the line held, and skipping it would shift the lines after it.
    std::vector<commands::MacroLine> lines;
    JSON list = rawArg(a, "lines");
    for (size_t i = 0; list.is_array() && i < list.size(); ++i) {
      const Where at{"lines", "line", i + 1};
      const JSON& element = list[i];
      if (!element.is_object())
        return refuse(base::Error("line " + std::to_string(i + 1) +
                                  " of \"lines\" must be an object with a " + "\"command\", got " +
                                  base::writeJSON(element)));
      if (auto refusal = missing(element, {"command"}, at, " (an empty text clears the line)"))
        return *refusal;
      auto command = quotedText(element, "command", at);
      if (!command) return refuse(command.error());
      auto wait = waitValue(element, at);
      if (!wait) return refuse(wait.error());
      lines.push_back({*command, *wait});
    }
    // Which lines the edit writes depends on what the macro holds: new lines
    // go after the existing ones, and overwritten ones are reported.
    // (A refusal names the line the command would really go into, so that
    // the agent never confirms a line over an existing one.)
    MacroBefore before;
    if (!lines.empty() && !ctx.readOnly) {
      auto read = readMacroBefore(ctx, *macro, !createLines);
      if (!read)
        return refuse(base::Error("cannot read the lines of macro " + std::to_string(*macro) +
                                  " before editing it: " + read.error().message()));
      before = std::move(*read);
    }
    auto outcome = runWriteBatch(ctx, commands::BuildMacro(*macro, lines, *name, createLines, before.count),
                                 false, macroReadBack(a, *macro), ConfirmArg::NotOffered);
    if (!createLines && !lines.empty() && outcome.sent > 0)
      outcome.result.text += "\n\n" + replacedLines(*macro, before, lines);
    return outcome.result;
  });
}

void registerSetMacroLine(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def("ma3_set_macro_line",
                   "Set the Command (and optional Wait) of a single existing macro line. Fully reliable for "
                   "editing existing lines.");
  def.integer("macro", {description("Macro pool number."), mcp::minimum(1), required()})
      .integer("line", {description("Line number within the macro (1-based)."), mcp::minimum(1), required()})
      .string("command", {description("New command-line text for the line."), required()})
      .any("wait", {description("Optional wait, e.g. \"Go\".")});
  withVerify(def);
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const JSON& a = call.arguments;
    if (auto refusal = missing(a, {"macro", "line", "command"})) return *refusal;
    auto macro = wholeNumber(a, "macro", kTop, true);
    if (!macro) return refuse(macro.error());
    auto line = wholeNumber(a, "line", kTop, true);
    if (!line) return refuse(line.error());
    auto command = quotedText(a, "command", kTop);
    if (!command) return refuse(command.error());
    auto wait = waitValue(a, kTop);
    if (!wait) return refuse(wait.error());
    std::vector<std::string> batch{commands::SetMacroLineCommand(*macro, *line, *command)};
    if (!wait->is_null()) batch.push_back(commands::SetMacroLineWait(*macro, *line, *wait));
    return send(ctx, batch, macroReadBack(a, *macro));
  });
}

void registerStoreCue(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_store_cue",
      "Store the programmer into a cue. mode: new (fresh cue), merge (merge into existing), "
      "overwrite (replace content — destructive, needs confirm=true). Optionally target a sequence "
      "and/or name the cue.");
  def.number("cue", {description("Cue number."), required()})
      .integer("sequence", {description("Target sequence (default: selected)."), mcp::minimum(1)})
      .string("name", {description("Optional cue name.")})
      .string("mode", {description("Default: new."), mcp::enumOf({"new", "merge", "overwrite"})})
      .boolean("confirm", {description("Required true when mode=overwrite.")})
      .boolean("backup", {description(std::string(kBackupArgDescription))});
  withVerify(def);
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const JSON& a = call.arguments;
    if (auto refusal = missing(a, {"cue"})) return *refusal;
    auto cue = cueNumber(a, "cue", kTop, true);
    if (!cue) return refuse(cue.error());
    std::int64_t sequence = 0;  // the selected sequence
    if (mcp::argPresent(a, "sequence")) {
      auto seq = wholeNumber(a, "sequence", kTop, true);
      if (!seq) return refuse(seq.error());
      sequence = *seq;
    }
    auto name = quotedText(a, "name", kTop);
    if (!name) return refuse(name.error());
    std::string line = commands::StoreCue(*cue, sequence, *name, mcp::argString(a, "mode", "new"));
    return runWriteVerify(ctx, {line}, mcp::argBool(a, "confirm", false), cueReadBack(a, sequence, {*cue}),
                          ConfirmArg::Offered, mcp::argBool(a, "backup", true));
  });
}

void registerSetCueProperty(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_set_cue_property",
      "Set properties on one or more cues. Common properties: \"Name\", \"TrigType\" "
      "(\"Go\"/\"Time\"/\"Follow\"/\"Sound\"), \"TrigTime\", \"CueFade\", \"CueDelay\", and \"Command\" — "
      "the "
      "command line that fires when the cue executes (e.g. \"Go+ Executor 5\"; the sequence needs \"Command "
      "Enable\" on for it to run). Pass multiple items to batch-set properties across several cues in one "
      "call.");
  def.array("items", {description("One or more cue property assignments."), mcp::minItems(1),
                      mcp::items(cuePropertySchema), required()});
  withVerify(def);
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const JSON& a = call.arguments;
    std::vector<std::string> batch;
    std::vector<double> cues;
    std::vector<JSON> cueItems;
    for (const auto& [pos, item] : objectItems(a, "items")) {
      const Where at{"items", "item", pos};
      if (auto refusal = missing(item, {"cue", "property", "value"}, at)) return *refusal;
      auto cue = cueNumber(item, "cue", at, false);
      if (!cue) return refuse(cue.error());
      auto property = quotedText(item, "property", at);
      if (!property) return refuse(property.error());
      if (property->empty()) return refuse(badArg("property", at, "a property name such as \"Name\"", ""));
      JSON value = rawArg(item, "value");
      if (value.is_array() || value.is_object())
        return refuse(badArg("value", at, "a text, a number, true or false", value));
      if (value.is_string()) {
        if (auto t = quotedText(item, "value", at); !t) return refuse(t.error());
      }
      std::int64_t sequence = 0;  // the selected sequence
      if (mcp::argPresent(item, "sequence")) {
        auto seq = wholeNumber(item, "sequence", at, false);
        if (!seq) return refuse(seq.error());
        sequence = *seq;
      }
      batch.push_back(commands::SetCueProperty(*cue, *property, value, sequence));
      cues.push_back(*cue);
      cueItems.push_back(item);
    }
    return send(ctx, batch, cueReadBack(a, sharedSequence(cueItems), cues));
  });
}

void registerPlayback(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_playback",
      "Drive one or more executors: go (Go+), back (Go-), off (release), or goto a specific cue. "
      "Pass multiple actions to batch control several executors in one call.");
  def.array("actions", {description("One or more playback actions."), mcp::minItems(1),
                        mcp::items(playbackActionSchema), required()});
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    // Every action is checked before anything is sent.
    std::vector<std::string> batch;
    for (const auto& [pos, element] : objectItems(call.arguments, "actions")) {
      const Where at{"actions", "item", pos};
      if (auto refusal = missing(element, {"action", "executor"}, at)) return *refusal;
      std::string action = base::getString(element, "action");
      std::string executor = base::getString(element, "executor");
      if (action == "go") {
        batch.push_back(commands::Go(executor));
      } else if (action == "back") {
        batch.push_back(commands::Back(executor));
      } else if (action == "off") {
        batch.push_back(commands::Off(executor));
      } else if (action == "goto") {
        if (!mcp::argPresent(element, "cue"))
          return mcp::toolErr("action=goto for executor " + executor + " requires a cue number.");
        auto cue = cueNumber(element, "cue", at, false);
        if (!cue) return refuse(cue.error());
        batch.push_back(commands::GotoCue(*cue, executor));
      } else {
        return mcp::toolErr("unknown action: " + action);
      }
    }
    return send(ctx, batch);
  });
}

void registerSetFader(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def("ma3_set_fader",
                   "Set one or more executor master faders to a 0-100 value. Pass multiple items to batch.");
  def.array("items", {description("One or more fader assignments."), mcp::minItems(1),
                      mcp::items(faderItemSchema), required()});
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    std::vector<std::string> batch;
    for (const auto& [pos, item] : objectItems(call.arguments, "items")) {
      const Where at{"items", "item", pos};
      if (auto refusal = missing(item, {"executor", "value"}, at)) return *refusal;
      auto value = level(rawArg(item, "value"), "value", at, false);
      if (!value) return refuse(value.error());
      batch.push_back(commands::SetFader(base::getString(item, "executor"), *value));
    }
    return send(ctx, batch);
  });
}

}  // namespace

void registerControlTools(mcp::Server& server, const ServerContext& ctx) {
  registerSelect(server, ctx);
  registerClear(server, ctx);
  registerSetDimmer(server, ctx);
  registerSetAttribute(server, ctx);
  registerEditMacro(server, ctx);
  registerSetMacroLine(server, ctx);
  registerStoreCue(server, ctx);
  registerSetCueProperty(server, ctx);
  registerPlayback(server, ctx);
  registerSetFader(server, ctx);
}

}  // namespace server
