#include "server/tools_inspect.hpp"

#include <string>
#include <vector>

#include "base/args.hpp"
#include "server/read_pipeline.hpp"

namespace server {
namespace {

using base::Json;
using mcp::description;
using mcp::required;

// A value passed on as it came; none when absent or null.
void appendPresent(std::vector<Json>& args, const Json& obj, const char* key) {
  if (!obj.is_object()) return;
  auto it = obj.find(key);
  if (it != obj.end() && !it->is_null()) args.push_back(*it);
}

std::vector<Json> asJson(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

std::string joinComma(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out;
}

}  // namespace

void registerInspectTools(mcp::Server& server, const ServerContext& ctx) {
  const Json numberItems = mcp::schemaOf(mcp::Kind::Number);
  const Json stringItems = mcp::schemaOf(mcp::Kind::String);

  mcp::ToolDef inspectMacro(
      "ma3_inspect_macro",
      "Read a macro's lines back from the console: each line's Command and Wait. Use this "
      "to verify a macro after creating/editing it.");
  inspectMacro.integer("macro", {description("Macro pool number."), mcp::minimum(1), required()});
  server.addTool(std::move(inspectMacro), [&ctx](const mcp::ToolCall& call) {
    // 0 goes to the plugin, which answers that the macro was not found.
    return runQuery(ctx, "inspect_macro", {Json(base::argInt(call.arguments, "macro", 0))});
  });

  server.addTool(
      mcp::ToolDef("ma3_list_sequences", "List all sequences with their number, name, and cue count."),
      [&ctx](const mcp::ToolCall&) { return runQuery(ctx, "list_sequences", {}); });

  mcp::ToolDef listCues(
      "ma3_list_cues",
      "Read cues of a sequence: number, name, trigger (TrigType/TrigTime), and command cell. "
      "Lists the whole sequence, or pass cues to read back only those.");
  listCues.integer("sequence", {description("Sequence number."), mcp::minimum(1), required()})
      .array("cues", {description("Cue numbers to read (default: all cues in the sequence)."),
                      mcp::items(numberItems)});
  server.addTool(std::move(listCues), [&ctx](const mcp::ToolCall& call) {
    const Json& a = call.arguments;
    std::vector<Json> args{Json(base::argInt(a, "sequence", 0))};
    auto cues = a.is_object() ? a.find("cues") : a.end();
    if (a.is_object() && cues != a.end() && cues->is_array() && !cues->empty()) {
      // The cue numbers go on as they came, whatever their type.
      args.insert(args.end(), cues->begin(), cues->end());
      return runQuery(ctx, "inspect_cues", args);
    }
    return runQuery(ctx, "list_cues", args);
  });

  server.addTool(
      mcp::ToolDef("ma3_get_selection", "Read the current programmer fixture selection (index, name, FID)."),
      [&ctx](const mcp::ToolCall&) { return runQuery(ctx, "get_selection", {}); });

  mcp::ToolDef getObject(
      "ma3_get_object",
      "Generic inspector for any address (e.g. \"Macro 5\", \"Sequence 3 Cue 2\", \"Group 1\"): "
      "returns class, name, address, and immediate children. Useful for exploring the show.");
  getObject.string("address", {description("Command-line address, e.g. \"Sequence 3 Cue 2\"."), required()});
  server.addTool(std::move(getObject), [&ctx](const mcp::ToolCall& call) {
    return runQuery(ctx, "get_object", {Json(base::argString(call.arguments, "address"))});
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
                            mcp::items(stringItems), required()});
  server.addTool(std::move(getProps), [&ctx](const mcp::ToolCall& call) {
    // Empty lists are not refused here: the plugin answers with its own error.
    std::vector<Json> args{Json(joinComma(base::argStringList(call.arguments, "properties")))};
    for (auto& address : base::argStringList(call.arguments, "addresses"))
      args.emplace_back(std::move(address));
    return runQuery(ctx, "get_props_batch", args);
  });

  mcp::ToolDef listPresets(
      "ma3_list_presets",
      "Without a pool: list all preset pools (number + feature name, e.g. 4 = Color). With a "
      "pool number: list that pool's presets (number + name).");
  listPresets.integer("pool", {description("Preset pool number (e.g. 4 = Color)."), mcp::minimum(1)});
  server.addTool(std::move(listPresets), [&ctx](const mcp::ToolCall& call) {
    std::vector<Json> args;
    appendPresent(args, call.arguments, "pool");
    return runQuery(ctx, "list_presets", args);
  });

  mcp::ToolDef getPatch("ma3_get_patch",
                        "List patched fixtures with FID, CID, name, fixture type, mode, and patch address "
                        "(\"universe.address\"). Large shows: use limit to cap the count.");
  getPatch.integer("limit", {description("Max fixtures to return (default 1000)."), mcp::minimum(1)});
  server.addTool(std::move(getPatch), [&ctx](const mcp::ToolCall& call) {
    std::vector<Json> args;
    appendPresent(args, call.arguments, "limit");
    return runQuery(ctx, "get_patch", args);
  });

  mcp::ToolDef getProgrammer(
      "ma3_get_programmer",
      "Read current programmer values (normalized %) for the SELECTED fixtures. Pass "
      "attribute names to read (default: Dimmer, Pan, Tilt, ColorRGB_R/G/B). Only active "
      "attributes appear.");
  getProgrammer.array(
      "attributes", {description("Attribute names, e.g. [\"Dimmer\",\"Pan\",\"Tilt\"]. Default common set if "
                                 "omitted."),
                     mcp::items(stringItems)});
  server.addTool(std::move(getProgrammer), [&ctx](const mcp::ToolCall& call) {
    return runQuery(ctx, "get_programmer", asJson(base::argStringList(call.arguments, "attributes")));
  });
}

}  // namespace server
