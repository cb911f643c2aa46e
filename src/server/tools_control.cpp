#include "server/tools_control.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/args.hpp"
#include "base/textform.hpp"
#include "commands/commands.hpp"
#include "readback/render.hpp"
#include "server/tools.hpp"
#include "server/write_pipeline.hpp"

namespace server {
namespace {

using base::Json;
using mcp::description;
using mcp::required;

// A value taken as given: any JSON type; null when absent.
Json rawArg(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return Json();
  auto it = obj.find(std::string(key));
  return it == obj.end() ? Json() : *it;
}

// The elements of a list argument that are objects, each with its 1-based
// position in the list as the agent wrote it (other elements are skipped).
std::vector<std::pair<size_t, Json>> objectItems(const Json& args, std::string_view key) {
  std::vector<std::pair<size_t, Json>> out;
  Json list = rawArg(args, key);
  if (!list.is_array()) return out;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].is_object()) out.emplace_back(i + 1, list[i]);
  return out;
}

// Sending "At <nil>" or "Store Macro 0" to a live console is never what the
// agent meant: a required argument that is absent or null refuses the call.
std::optional<mcp::ToolResult> missing(const Json& args, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (!base::argPresent(args, name))
      return mcp::toolErr("missing required argument " + base::quote(name) + "; nothing was sent.");
  return std::nullopt;
}

std::optional<mcp::ToolResult> missingInItem(const Json& item, std::string_view list, size_t position,
                                             std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (!base::argPresent(item, name))
      return mcp::toolErr("missing required argument " + base::quote(name) + " in item " +
                          std::to_string(position) + " of " + base::quote(list) + "; nothing was sent.");
  return std::nullopt;
}

// Toward zero, saturating instead of overflowing for huge or non-finite numbers.
std::int64_t truncateNumber(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

void registerSelect(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_select",
      "Select objects by typing a range. spec is raw MA3 range syntax, e.g. \"1 Thru 10 + 15 - 5\".");
  def.string("type", {description("Object collection to select from."),
                      mcp::enumOf({"Fixture", "Channel", "Group"}), required()})
      .string("spec", {description("Range, e.g. \"1 Thru 10 + 15\"."), required()});
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const Json& a = call.arguments;
    std::string line =
        commands::SelectObjects(base::argString(a, "type", "Fixture"), base::argString(a, "spec"));
    return runWrite(ctx, {line}, false);
  });
}

void registerClear(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def("ma3_clear", "Press Clear once (clears the current selection/values in the programmer).");
  server.addTool(std::move(def),
                 [&ctx](const mcp::ToolCall&) { return runWrite(ctx, {commands::Clear()}, false); });
}

void registerSetDimmer(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_set_dimmer",
      "Set the dimmer of the current selection to a 0-100 value, or \"Full\"/\"Off\". Optionally "
      "pass a selection (e.g. \"Fixture 1 Thru 10\") to select first.");
  def.any("value", {description("0-100, or Full/Off."), required()})
      .string("selection", {description("Optional selection to apply first, e.g. \"Group 2\".")});
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const Json& a = call.arguments;
    if (auto refusal = missing(a, {"value"})) return *refusal;
    return runWrite(ctx, commands::SetDimmer(rawArg(a, "value"), base::getString(a, "selection")), false);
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
    const Json& a = call.arguments;
    if (auto refusal = missing(a, {"attribute", "value"})) return *refusal;
    return runWrite(ctx,
                    commands::SetAttribute(base::getString(a, "attribute"), rawArg(a, "value"),
                                           base::getString(a, "selection")),
                    false);
  });
}

void registerEditMacro(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_edit_macro",
      "Create the macro (if needed) and write its command lines in order. Each line gets a Command "
      "and optional Wait (e.g. number, \"Go\", \"Follow\"). Set createLines=false if the lines "
      "already exist and you only want to overwrite their Command/Wait. Omit lines to just "
      "create/label an empty macro.");
  Json lineSchema = {
      {"type", "object"},
      {"properties",
       {{"command", {{"type", "string"}, {"description", "Command-line text for this macro line."}}},
        {"wait", {{"description", "e.g. 2, \"Go\", \"Follow\"."}}}}},
      {"required", Json::array({"command"})}};
  def.integer("macro", {description("Macro pool number."), mcp::minimum(1), required()})
      .string("name", {description("Optional macro name.")})
      .array("lines", {description("Ordered macro lines."), mcp::items(lineSchema)})
      .boolean("createLines",
               {description("Insert new lines first (default true). False = edit existing lines only.")});
  withVerify(def);
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const Json& a = call.arguments;
    if (auto refusal = missing(a, {"macro"})) return *refusal;
    std::int64_t macro = base::argInt(a, "macro", 0);
    std::string name = base::argString(a, "name");
    // Only a real JSON boolean turns line creation off; the text "false" does not.
    Json create = rawArg(a, "createLines");
    bool createLines = create.is_boolean() ? create.get<bool>() : true;
    std::vector<commands::MacroLine> lines;
    for (const auto& [pos, element] : objectItems(a, "lines"))
      lines.push_back({base::getString(element, "command"), rawArg(element, "wait")});
    return runWriteVerify(ctx, commands::BuildMacro(macro, lines, name, createLines), false,
                          readback::macroReadBack(a, macro));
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
    const Json& a = call.arguments;
    if (auto refusal = missing(a, {"macro", "line", "command"})) return *refusal;
    std::int64_t macro = base::argInt(a, "macro", 0);
    std::int64_t line = base::argInt(a, "line", 0);
    std::vector<std::string> batch{commands::SetMacroLineCommand(macro, line, base::argString(a, "command"))};
    if (base::argPresent(a, "wait"))
      batch.push_back(commands::SetMacroLineWait(macro, line, rawArg(a, "wait")));
    return runWriteVerify(ctx, batch, false, readback::macroReadBack(a, macro));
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
      .boolean("confirm", {description("Required true when mode=overwrite.")});
  withVerify(def);
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const Json& a = call.arguments;
    if (auto refusal = missing(a, {"cue"})) return *refusal;
    std::int64_t cue = truncateNumber(base::argNumber(a, "cue", 0));
    std::int64_t sequence = base::argInt(a, "sequence", 0);
    std::string line =
        commands::StoreCue(cue, sequence, base::argString(a, "name"), base::argString(a, "mode", "new"));
    return runWriteVerify(ctx, {line}, base::argBool(a, "confirm", false),
                          readback::cueReadBack(a, sequence, {cue}));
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
  Json itemSchema = {
      {"type", "object"},
      {"properties",
       {{"cue", {{"type", "number"}, {"description", "Cue number."}}},
        {"property", {{"type", "string"}, {"description", "Property name, e.g. \"TrigType\"."}}},
        {"value", {{"description", "Property value."}}},
        {"sequence", {{"type", "number"}, {"description", "Target sequence (default: selected)."}}}}},
      {"required", Json::array({"cue", "property", "value"})}};
  def.array("items", {description("One or more cue property assignments."), mcp::minItems(1),
                      mcp::items(itemSchema), required()});
  withVerify(def);
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    const Json& a = call.arguments;
    std::vector<std::string> batch;
    std::vector<std::int64_t> cues;
    std::vector<Json> cueItems;
    for (const auto& [pos, item] : objectItems(a, "items")) {
      if (auto refusal = missingInItem(item, "items", pos, {"cue", "property", "value"})) return *refusal;
      std::int64_t cue = base::getInt(item, "cue");
      batch.push_back(commands::SetCueProperty(cue, base::getString(item, "property"), rawArg(item, "value"),
                                               base::getInt(item, "sequence")));
      cues.push_back(cue);
      cueItems.push_back(item);
    }
    return runWriteVerify(ctx, batch, false,
                          readback::cueReadBack(a, readback::sharedSequence(cueItems), cues));
  });
}

void registerPlayback(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_playback",
      "Drive one or more executors: go (Go+), back (Go-), off (release), or goto a specific cue. "
      "Pass multiple actions to batch control several executors in one call.");
  Json actionSchema = {
      {"type", "object"},
      {"properties",
       {{"action",
         {{"type", "string"},
          {"enum", Json::array({"go", "back", "off", "goto"})},
          {"description", "Playback action."}}},
        {"executor",
         {{"type", "string"}, {"description", "Executor address, e.g. \"201\" or \"2.1\" (page.executor)."}}},
        {"cue", {{"type", "number"}, {"description", "Cue number — required when action=goto."}}}}},
      {"required", Json::array({"action", "executor"})}};
  def.array("actions", {description("One or more playback actions."), mcp::minItems(1),
                        mcp::items(actionSchema), required()});
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    // Every action is checked before anything is sent.
    std::vector<std::string> batch;
    for (const auto& [pos, element] : objectItems(call.arguments, "actions")) {
      if (auto refusal = missingInItem(element, "actions", pos, {"action", "executor"})) return *refusal;
      std::string action = base::getString(element, "action");
      std::string executor = base::getString(element, "executor");
      if (action == "go") {
        batch.push_back(commands::Go(executor));
      } else if (action == "back") {
        batch.push_back(commands::Back(executor));
      } else if (action == "off") {
        batch.push_back(commands::Off(executor));
      } else if (action == "goto") {
        std::int64_t cue = base::getInt(element, "cue");
        if (cue == 0) return mcp::toolErr("action=goto for executor " + executor + " requires a cue number.");
        batch.push_back(commands::GotoCue(cue, executor));
      } else {
        return mcp::toolErr("unknown action: " + action);
      }
    }
    return runWrite(ctx, batch, false);
  });
}

void registerSetFader(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def("ma3_set_fader",
                   "Set one or more executor master faders to a 0-100 value. Pass multiple items to batch.");
  Json itemSchema = {
      {"type", "object"},
      {"properties",
       {{"executor", {{"type", "string"}, {"description", "Executor address, e.g. \"201\" or \"2.1\"."}}},
        {"value", {{"type", "number"}, {"description", "0-100 fader level."}}}}},
      {"required", Json::array({"executor", "value"})}};
  def.array("items", {description("One or more fader assignments."), mcp::minItems(1), mcp::items(itemSchema),
                      required()});
  server.addTool(std::move(def), [&ctx](const mcp::ToolCall& call) {
    std::vector<std::string> batch;
    for (const auto& [pos, item] : objectItems(call.arguments, "items")) {
      if (auto refusal = missingInItem(item, "items", pos, {"executor", "value"})) return *refusal;
      batch.push_back(
          commands::SetFader(base::getString(item, "executor"), base::getFloat(item, "value").second));
    }
    return runWrite(ctx, batch, false);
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
