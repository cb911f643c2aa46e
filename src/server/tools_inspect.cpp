#include "server/tools_inspect.hpp"

#include <string>
#include <vector>

#include "mcp/args.hpp"
#include "server/read_pipeline.hpp"
#include "server/read_render.hpp"

namespace server {
namespace {

using base::JSON;
using mcp::description;
using mcp::required;

// A value passed on as it came; none when absent or null.
void appendPresent(std::vector<JSON>& args, const JSON& obj, const char* key) {
  if (!obj.is_object()) return;
  auto it = obj.find(key);
  if (it != obj.end() && !it->is_null()) args.push_back(*it);
}

std::vector<JSON> asJSON(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

std::string joinComma(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out;
}

// The schemas of the plugin's answers. Only what the plugin makes itself is
// typed: counts, lists, numbers it converts from the request, its own texts
// and flags. Values read from the console may have any type or be absent, and
// a record or map whose every value is absent arrives as [] instead of {}, so
// those carry no "type". No key is required: an absent value has no key.

// A value of any type.
JSON anyValue(const char* text) { return {{"description", text}}; }

JSON typed(const char* type, const char* text) { return {{"type", type}, {"description", text}}; }

// A record with at least one key the plugin always sets: always an object.
JSON record(JSON properties) { return {{"type", "object"}, {"properties", std::move(properties)}}; }

// A record whose keys may all be absent: an object, or [] when empty. Both
// branches carry their type, so nothing else (a bare string) passes.
JSON maybeEmptyRecord(JSON properties) {
  return {{"anyOf", JSON::array({record(std::move(properties)), {{"type", "array"}, {"maxItems", 0}}})}};
}

JSON listOf(JSON item, const char* text) {
  return {{"type", "array"}, {"description", text}, {"items", std::move(item)}};
}

JSON answer(JSON properties) { return {{"type", "object"}, {"properties", std::move(properties)}}; }

JSON count(const char* text) { return typed("integer", text); }

JSON macroSchema() {
  return answer({
      {"macro", typed("integer", "Macro number as asked.")},
      {"name", anyValue("Macro name.")},
      {"lineCount", count("Number of lines.")},
      {"lines", listOf(record({{"line", typed("integer", "Line number, from 1.")},
                               {"command", anyValue("The line's Command.")},
                               {"wait", anyValue("The line's Wait.")}}),
                       "The macro's lines in order.")},
  });
}

JSON sequencesSchema() {
  return answer({
      {"count", count("Number of sequences.")},
      {"sequences", listOf(record({{"no", anyValue("Sequence number.")},
                                   {"name", anyValue("Sequence name.")},
                                   {"cueCount", count("Number of cues.")}}),
                           "Every sequence in pool order.")},
  });
}

JSON cuesSchema() {
  return answer({
      {"sequence", typed("integer", "Sequence number as asked.")},
      {"count", count("Number of cues listed.")},
      {"cues", listOf(maybeEmptyRecord(
                          {{"no", anyValue("Cue number (1.5 for cue 1.5).")},
                           {"name", anyValue("Cue name.")},
                           {"trigType", anyValue("Trigger type.")},
                           {"trigTime", anyValue("Trigger time.")},
                           {"fade", anyValue("Cue fade.")},
                           {"delay", anyValue("Cue delay.")},
                           {"command", anyValue("The command cell.")},
                           {"error", typed("string", "\"not found\" for a cue asked for that is missing.")}}),
                      "The cues in order.")},
  });
}

JSON selectionSchema() {
  return answer({
      {"count", count("Number of selected fixtures.")},
      {"fixtures", listOf(record({{"index", anyValue("Selection index.")},
                                  {"name", anyValue("Fixture name.")},
                                  {"fid", anyValue("Fixture ID.")}}),
                          "The selection in order.")},
  });
}

JSON objectSchema() {
  return answer({
      {"addr", anyValue("The object's address.")},
      {"class", anyValue("The object's class.")},
      {"name", anyValue("The object's name.")},
      {"childCount", count("Number of children.")},
      {"children", listOf(record({{"index", typed("integer", "Child position, from 1.")},
                                  {"name", anyValue("Child name.")},
                                  {"class", anyValue("Child class.")}}),
                          "The immediate children in order.")},
  });
}

JSON propsSchema() {
  return answer({
      {"count", count("Number of addresses.")},
      {"results",
       listOf(record({{"addr", typed("string", "The address as given.")},
                      {"resolved", anyValue("The address the console resolved it to.")},
                      {"ok", typed("boolean", "Whether the address resolved.")},
                      {"props", anyValue("Map of property name to value; [] when none has a value.")},
                      {"error", typed("string", "\"not found\" when the address did not resolve.")}}),
              "One entry per address, in order.")},
  });
}

JSON presetsSchema() {
  JSON entry = maybeEmptyRecord({{"no", anyValue("Number.")}, {"name", anyValue("Name.")}});
  return answer({
      {"poolCount", count("Without a pool: number of preset pools.")},
      {"pools", listOf(entry, "Without a pool: every preset pool in order.")},
      {"pool", typed("number", "With a pool: the pool as asked.")},
      {"poolName", anyValue("With a pool: the pool's name.")},
      {"count", count("With a pool: number of presets.")},
      {"presets", listOf(entry, "With a pool: the pool's presets in order.")},
  });
}

JSON patchSchema() {
  return answer({
      {"total", count("Number of patched fixtures.")},
      {"returned", count("Number of fixtures listed.")},
      {"limit", anyValue("The limit applied (1000 by default).")},
      {"fixtures", listOf(maybeEmptyRecord({{"fid", anyValue("Fixture ID.")},
                                            {"cid", anyValue("Channel ID.")},
                                            {"name", anyValue("Fixture name.")},
                                            {"type", anyValue("Fixture type name.")},
                                            {"mode", anyValue("Fixture mode.")},
                                            {"patch", anyValue("Patch address (\"universe.address\").")}}),
                          "The first fixtures up to the limit, in patch order.")},
  });
}

JSON programmerSchema() {
  return answer({
      {"count", count("Number of selected fixtures.")},
      {"attributes", listOf(typed("string", "Attribute name."), "The attribute names read.")},
      {"fixtures",
       listOf(record({{"index", anyValue("Selection index.")},
                      {"name", anyValue("Fixture name.")},
                      {"fid", anyValue("Fixture ID.")},
                      {"values", anyValue("Map of attribute name to programmer value (normalized %) "
                                          "for the active attributes; [] when none is active.")}}),
              "The selection in order.")},
  });
}

// runQuery's answer with the plugin's data as the typed result. The answers of
// these queries are objects; anything else is wrapped so the result stays an
// object the schemas accept.
mcp::ToolResult typedQuery(const ServerContext& ctx, std::string_view query, const std::vector<JSON>& args) {
  auto data = queryData(ctx, query, args);
  if (!data) return mcp::toolErr(data.error().message());
  mcp::ToolResult result = mcp::toolOK(formatData(*data));
  result.structured = data->is_object() ? *data : JSON{{"value", *data}};
  return result;
}

}  // namespace

namespace {

// The macro, the sequences and their cues, and the selection.
void registerPlaybackReads(mcp::Server& server, const ServerContext& ctx) {
  const JSON numberItems = mcp::schemaOf(mcp::Kind::Number);

  mcp::ToolDef inspectMacro(
      "ma3_inspect_macro",
      "Read a macro's lines back from the console: each line's Command and Wait. Use this "
      "to verify a macro after creating/editing it.");
  inspectMacro.integer("macro", {description("Macro pool number."), mcp::minimum(1), required()})
      .outputSchema(macroSchema);
  server.addTool(std::move(inspectMacro), [&ctx](const mcp::ToolCall& call) {
    // 0 goes to the plugin, which answers that the macro was not found.
    return typedQuery(ctx, "inspect_macro", {JSON(mcp::argInt(call.arguments, "macro", 0))});
  });

  server.addTool(
      mcp::ToolDef("ma3_list_sequences", "List all sequences with their number, name, and cue count.")
          .outputSchema(sequencesSchema),
      [&ctx](const mcp::ToolCall&) { return typedQuery(ctx, "list_sequences", {}); });

  mcp::ToolDef listCues(
      "ma3_list_cues",
      "Read cues of a sequence: number, name, trigger (TrigType/TrigTime), and command cell. "
      "Lists the whole sequence, or pass cues to read back only those.");
  listCues.integer("sequence", {description("Sequence number."), mcp::minimum(1), required()})
      .array("cues", {description("Cue numbers to read (default: all cues in the sequence)."),
                      mcp::items(numberItems)})
      .outputSchema(cuesSchema);
  server.addTool(std::move(listCues), [&ctx](const mcp::ToolCall& call) {
    const JSON& a = call.arguments;
    std::vector<JSON> args{JSON(mcp::argInt(a, "sequence", 0))};
    auto cues = a.is_object() ? a.find("cues") : a.end();
    if (a.is_object() && cues != a.end() && cues->is_array() && !cues->empty()) {
      // The cue numbers go on as they came, whatever their type.
      args.insert(args.end(), cues->begin(), cues->end());
      return typedQuery(ctx, "inspect_cues", args);
    }
    return typedQuery(ctx, "list_cues", args);
  });

  server.addTool(
      mcp::ToolDef("ma3_get_selection", "Read the current programmer fixture selection (index, name, FID).")
          .outputSchema(selectionSchema),
      [&ctx](const mcp::ToolCall&) { return typedQuery(ctx, "get_selection", {}); });
}

// Any object by its address, presets, the patch and the programmer.
void registerObjectReads(mcp::Server& server, const ServerContext& ctx) {
  const JSON stringItems = mcp::schemaOf(mcp::Kind::String);

  mcp::ToolDef getObject(
      "ma3_get_object",
      "Generic inspector for any address (e.g. \"Macro 5\", \"Sequence 3 Cue 2\", \"Group 1\"): "
      "returns class, name, address, and immediate children. Useful for exploring the show.");
  getObject.string("address", {description("Command-line address, e.g. \"Sequence 3 Cue 2\"."), required()})
      .outputSchema(objectSchema);
  server.addTool(std::move(getObject), [&ctx](const mcp::ToolCall& call) {
    return typedQuery(ctx, "get_object", {JSON(mcp::argString(call.arguments, "address"))});
  });

  mcp::ToolDef getProps(
      "ma3_get_props",
      "Read the same named properties from one or more object addresses in a single round-trip "
      "— e.g. addresses [\"Macro 5.1\"], properties [\"Command\",\"Wait\"]. Pass every address "
      "you need at once (all macros, all cues) rather than calling this repeatedly.");
  getProps
      .array("addresses", {description("Object addresses to query."), mcp::minItems(1),
                           mcp::items(stringItems), required()})
      .array("properties", {description("Property names to read from each object."), mcp::minItems(1),
                            mcp::items(stringItems), required()})
      .outputSchema(propsSchema);
  server.addTool(std::move(getProps), [&ctx](const mcp::ToolCall& call) {
    // Empty lists are not refused here: the plugin answers with its own error.
    std::vector<JSON> args{JSON(joinComma(mcp::argStringList(call.arguments, "properties")))};
    for (auto& address : mcp::argStringList(call.arguments, "addresses"))
      args.emplace_back(std::move(address));
    return typedQuery(ctx, "get_props_batch", args);
  });

  mcp::ToolDef listPresets(
      "ma3_list_presets",
      "Without a pool: list all preset pools (number + feature name, e.g. 4 = Color). With a "
      "pool number: list that pool's presets (number + name).");
  listPresets.integer("pool", {description("Preset pool number (e.g. 4 = Color)."), mcp::minimum(1)})
      .outputSchema(presetsSchema);
  server.addTool(std::move(listPresets), [&ctx](const mcp::ToolCall& call) {
    std::vector<JSON> args;
    appendPresent(args, call.arguments, "pool");
    return typedQuery(ctx, "list_presets", args);
  });

  mcp::ToolDef getPatch("ma3_get_patch",
                        "List patched fixtures with FID, CID, name, fixture type, mode, and patch address "
                        "(\"universe.address\"). Large shows: use limit to cap the count.");
  getPatch.integer("limit", {description("Max fixtures to return (default 1000)."), mcp::minimum(1)})
      .outputSchema(patchSchema);
  server.addTool(std::move(getPatch), [&ctx](const mcp::ToolCall& call) {
    std::vector<JSON> args;
    appendPresent(args, call.arguments, "limit");
    return typedQuery(ctx, "get_patch", args);
  });

  mcp::ToolDef getProgrammer(
      "ma3_get_programmer",
      "Read current programmer values (normalized %) for the SELECTED fixtures. Pass "
      "attribute names to read (default: Dimmer, Pan, Tilt, ColorRGB_R/G/B). Only active "
      "attributes appear.");
  getProgrammer
      .array("attributes",
             {description("Attribute names, e.g. [\"Dimmer\",\"Pan\",\"Tilt\"]. Default common set if "
                          "omitted."),
              mcp::items(stringItems)})
      .outputSchema(programmerSchema);
  server.addTool(std::move(getProgrammer), [&ctx](const mcp::ToolCall& call) {
    return typedQuery(ctx, "get_programmer", asJSON(mcp::argStringList(call.arguments, "attributes")));
  });
}

}  // namespace

void registerInspectTools(mcp::Server& server, const ServerContext& ctx) {
  registerPlaybackReads(server, ctx);
  registerObjectReads(server, ctx);
}

}  // namespace server
