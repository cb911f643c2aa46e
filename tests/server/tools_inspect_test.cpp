// The inspection tools and the resources through the real MCP server and the
// real read-back bridge, against a console stand-in that answers the plugin
// trigger through the shared directory.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "fake_console.hpp"
#include "server/resources.hpp"

namespace {

using base::JSON;
using toolstest::Harness;
using toolstest::isError;
using toolstest::parse;
using toolstest::Query;
using toolstest::text;

TEST(InspectTools, ArgumentsBecomeThisQuery) {
  const std::vector<std::tuple<std::string, std::string, Query>> cases = {
      {"ma3_inspect_macro", R"({"macro":5})", {"inspect_macro", {"5"}}},
      {"ma3_inspect_macro", R"({})", {"inspect_macro", {"0"}}},
      {"ma3_inspect_macro", R"({"macro":"-7"})", {"inspect_macro", {"-7"}}},
      {"ma3_inspect_macro", R"({"macro":5.9})", {"inspect_macro", {"5"}}},
      {"ma3_inspect_macro", R"({"macro":"5.9"})", {"inspect_macro", {"0"}}},
      {"ma3_inspect_macro", R"([5])", {"inspect_macro", {"0"}}},
      {"ma3_list_sequences", R"({"ignored":1})", {"list_sequences", {}}},
      {"ma3_list_cues", R"({"sequence":2})", {"list_cues", {"2"}}},
      {"ma3_list_cues", R"({"sequence":2,"cues":[1,2.5]})", {"inspect_cues", {"2", "1", "2.5"}}},
      {"ma3_list_cues", R"({"sequence":2,"cues":[]})", {"list_cues", {"2"}}},
      {"ma3_list_cues", R"({"sequence":2,"cues":"1"})", {"list_cues", {"2"}}},
      // Cue elements go on as they came, whatever their type.
      {"ma3_list_cues",
       R"({"sequence":"3","cues":[1e21,"x",true]})",
       {"inspect_cues", {"3", "1e+21", "x", "true"}}},
      {"ma3_get_selection", R"({})", {"get_selection", {}}},
      {"ma3_get_object", R"({"address":"Sequence 3 Cue 2"})", {"get_object", {"Sequence 3 Cue 2"}}},
      {"ma3_get_object", R"({"address":5})", {"get_object", {""}}},
      {"ma3_get_props",
       R"({"properties":["Command","Wait"],"addresses":["Macro 5.1","Macro 5.2"]})",
       {"get_props_batch", {"Command,Wait", "Macro 5.1", "Macro 5.2"}}},
      {"ma3_get_props", R"({"properties":["Name",3],"addresses":[1,2]})", {"get_props_batch", {"Name"}}},
      {"ma3_get_props", R"({})", {"get_props_batch", {""}}},
      {"ma3_list_presets", R"({})", {"list_presets", {}}},
      {"ma3_list_presets", R"({"pool":4})", {"list_presets", {"4"}}},
      {"ma3_list_presets", R"({"pool":"4"})", {"list_presets", {"4"}}},
      {"ma3_list_presets", R"({"pool":null})", {"list_presets", {}}},
      {"ma3_get_patch", R"({})", {"get_patch", {}}},
      {"ma3_get_patch", R"({"limit":50})", {"get_patch", {"50"}}},
      {"ma3_get_patch", R"({"limit":0.5})", {"get_patch", {"0.5"}}},
      {"ma3_get_programmer", R"({})", {"get_programmer", {}}},
      {"ma3_get_programmer", R"({"attributes":["Dimmer",3,"Pan"]})", {"get_programmer", {"Dimmer", "Pan"}}},
  };
  for (const auto& [tool, args, want] : cases) {
    SCOPED_TRACE(tool + " " + args);
    Harness h;
    JSON res = h.call(tool, parse(args));
    EXPECT_FALSE(isError(res)) << text(res);
    EXPECT_EQ(h.console.queries(), std::vector<Query>{want});
    // Nothing but the trigger reaches the console.
    EXPECT_EQ(h.console.everything(), std::vector<std::string>{"Plugin \"Velkora\""});
    auto log = h.logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Kind, "query");
    EXPECT_EQ(log[0].Command, want.name);
    EXPECT_TRUE(log[0].Success);
  }
}

TEST(InspectTools, AnswersAreRenderedOrNamedAsFailures) {
  struct Case {
    std::string tool;
    JSON answer;  // the plugin's answer without the id
    std::string text;
    bool error;
  };
  const std::vector<Case> cases = {
      {"ma3_list_sequences",
       parse(
           R"({"ok":true,"data":{"sequences":[{"no":1,"name":"Main","cueCount":3},{"no":2,"name":"Tab\there"}]}})"),
       "sequences:\ncueCount\tname\tno\n3\tMain\t1\n\tTab here\t2", false},
      {"ma3_list_cues", parse(R"({"ok":true,"data":{"sequence":3,"cues":[]}})"), "sequence=3\ncues:\n(none)",
       false},
      {"ma3_get_object", parse(R"({"ok":true,"data":{"class":"Macro","children":[1,2]}})"),
       R"({"children":[1,2],"class":"Macro"})", false},
      {"ma3_inspect_macro", parse(R"({"ok":false,"error":"Macro 0 not found"})"),
       R"(MA3 query "inspect_macro" failed: Macro 0 not found)", true},
      {"ma3_get_props", parse(R"({"ok":false,"error":"no addresses given"})"),
       R"(MA3 query "get_props_batch" failed: no addresses given)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    Harness h;
    h.console.answerWith([&](const Query&) -> std::optional<JSON> { return c.answer; });
    JSON res = h.call(c.tool, JSON::object());
    EXPECT_EQ(text(res), c.text);
    EXPECT_EQ(isError(res), c.error);
    auto log = h.logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Success, !c.error);
  }
}

TEST(InspectTools, BridgeFailuresAreErrorResults) {
  Harness h;
  JSON res = h.call("ma3_get_object", JSON{{"address", "Macro 1\nDelete Macro 1"}});
  EXPECT_TRUE(isError(res));
  EXPECT_EQ(text(res), "read-back argument 1 contains a line break");
  EXPECT_TRUE(h.console.everything().empty()) << "no trigger for a request that cannot be written";

  h.console.answerWith([](const Query&) -> std::optional<JSON> { return std::nullopt; });
  res = h.call("ma3_list_sequences", JSON::object());
  EXPECT_TRUE(isError(res));
  EXPECT_EQ(text(res).rfind("read-back timed out after 5000ms.", 0), 0u) << text(res);
}

// The JSON Schema keywords the output schemas use: type, properties, items.
// Answers the first mismatch, or "" when the value satisfies the schema.
std::string mismatch(const JSON& schema, const JSON& v, const std::string& at = "$") {
  if (schema.contains("type")) {
    JSON types = schema["type"].is_array() ? schema["type"] : JSON::array({schema["type"]});
    bool any = false;
    for (const auto& t : types) {
      const std::string type = t;
      any = any || (type == "object" && v.is_object()) || (type == "array" && v.is_array()) ||
            (type == "string" && v.is_string()) || (type == "boolean" && v.is_boolean()) ||
            (type == "null" && v.is_null()) || (type == "number" && v.is_number()) ||
            (type == "integer" && v.is_number() && v.get<double>() == std::trunc(v.get<double>()));
    }
    if (!any) return at + " is not " + types.dump() + ": " + v.dump();
  }
  const JSON properties = schema.value("properties", JSON::object());
  for (const auto& [key, sub] : properties.items())
    if (v.is_object() && v.contains(key))
      if (auto m = mismatch(sub, v[key], at + "." + key); !m.empty()) return m;
  if (schema.contains("items") && v.is_array())
    for (size_t i = 0; i < v.size(); ++i)
      if (auto m = mismatch(schema["items"], v[i], at + "[" + std::to_string(i) + "]"); !m.empty()) return m;
  for (const auto& key : schema.value("required", JSON::array()))
    if (v.is_object() && !v.contains(key)) return at + " lacks " + key.dump();
  return "";
}

std::map<std::string, JSON> outputSchemas() {
  Harness h;
  std::map<std::string, JSON> out;
  JSON tools = h.request("tools/list", JSON::object())["result"]["tools"];
  for (const auto& t : tools)
    if (t.contains("outputSchema")) out[t["name"].get<std::string>()] = t["outputSchema"];
  return out;
}

// Every inspection tool answers the plugin's data as typed data beside the
// unchanged text; a plugin or bridge failure carries none.
TEST(InspectTools, AnswersCarryThePluginDataBesideTheText) {
  struct Case {
    std::string tool;
    JSON data;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ma3_inspect_macro",
       parse(R"({"macro":9,"name":"A","lineCount":1,"lines":[{"line":1,"command":"Clear"}]})"),
       "lineCount=1 macro=9 name=A\nlines:\ncommand\tline\nClear\t1"},
      {"ma3_list_sequences", parse(R"({"count":1,"sequences":[{"no":1,"name":"Main","cueCount":3}]})"),
       "count=1\nsequences:\ncueCount\tname\tno\n3\tMain\t1"},
      {"ma3_list_cues", parse(R"({"sequence":3,"count":0,"cues":[]})"), "count=0 sequence=3\ncues:\n(none)"},
      {"ma3_get_selection", parse(R"({"count":1,"fixtures":[{"index":20,"name":"Spot 1","fid":101}]})"),
       "count=1\nfixtures:\nfid\tindex\tname\n101\t20\tSpot 1"},
      // Not a record set (a list of non-objects): compact JSON.
      {"ma3_get_object", parse(R"({"class":"Macro","children":[1,2]})"),
       R"({"children":[1,2],"class":"Macro"})"},
      {"ma3_get_props", parse(R"({"count":1,"results":[{"addr":"Macro 1","ok":true,"props":[]}]})"),
       R"({"count":1,"results":[{"addr":"Macro 1","ok":true,"props":[]}]})"},
      {"ma3_list_presets", parse(R"({"poolCount":1,"pools":[{"no":4,"name":"Color"}]})"),
       "poolCount=1\npools:\nname\tno\nColor\t4"},
      {"ma3_get_patch", parse(R"({"total":5,"returned":0,"limit":0.5,"fixtures":[]})"),
       "limit=0.5 returned=0 total=5\nfixtures:\n(none)"},
      {"ma3_get_programmer", parse(R"({"count":0,"attributes":["Dimmer"],"fixtures":[]})"),
       "attributes=[\"Dimmer\"] count=0\nfixtures:\n(none)"},
  };
  auto schemas = outputSchemas();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    Harness h;
    h.console.answerWith([&](const Query&) -> std::optional<JSON> {
      return JSON{{"ok", true}, {"data", c.data}};
    });
    JSON res = h.call(c.tool, JSON::object());
    EXPECT_FALSE(isError(res));
    EXPECT_EQ(text(res), c.text);
    EXPECT_EQ(res["structuredContent"], c.data);
    ASSERT_TRUE(schemas.count(c.tool)) << "no output schema";
    EXPECT_EQ(schemas[c.tool]["type"], "object");
  }
  EXPECT_EQ(schemas.size(), cases.size()) << "only the inspection tools declare an output schema";

  // Data that is not an object is wrapped: typed data must be an object.
  Harness h;
  for (const auto& [data, text] : std::vector<std::pair<JSON, std::string>>{
           {JSON::array(), "[]"}, {JSON(5.0), "5"}, {JSON(nullptr), "null"}}) {
    h.console.answerWith([&](const Query&) -> std::optional<JSON> {
      return JSON{{"ok", true}, {"data", data}};
    });
    JSON res = h.call("ma3_list_sequences", JSON::object());
    EXPECT_EQ(toolstest::text(res), text);
    EXPECT_EQ(res["structuredContent"], (JSON{{"value", data}}));
    EXPECT_EQ(mismatch(schemas["ma3_list_sequences"], res["structuredContent"]), "");
  }

  h.console.answerWith([](const Query&) -> std::optional<JSON> {
    return JSON{{"ok", false}, {"error", "Macro 7 not found"}};
  });
  JSON res = h.call("ma3_inspect_macro", JSON{{"macro", 7}});
  EXPECT_TRUE(isError(res));
  EXPECT_FALSE(res.contains("structuredContent")) << res;
  res = h.call("ma3_get_object", JSON{{"address", "a\nb"}});
  EXPECT_TRUE(isError(res));
  EXPECT_FALSE(res.contains("structuredContent")) << res;
}

// The declared schemas accept the shapes the plugin can give: keys absent
// when the console has no value, [] for a record or map with no values, a
// null for a number that does not convert to JSON.
TEST(InspectTools, OutputSchemasAcceptEveryShapeThePluginGives) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"ma3_inspect_macro", R"({"macro":7,"lineCount":0,"lines":[]})"},
      {"ma3_inspect_macro",
       R"({"macro":7,"name":"A","lineCount":1,"lines":[{"line":1,"command":"Go","wait":2}]})"},
      {"ma3_list_sequences", R"({"count":1,"sequences":[{"cueCount":0}]})"},
      {"ma3_list_cues",
       R"({"sequence":1,"count":2,"cues":[[],{"no":1.5,"name":"A","trigTime":0,"command":"Go"}]})"},
      {"ma3_list_cues",
       R"({"sequence":1,"count":2,"cues":[{"no":2,"error":"not found"},{"no":null,"error":"not found"}]})"},
      {"ma3_get_selection", R"({"count":0,"fixtures":[]})"},
      {"ma3_get_selection", R"({"count":1,"fixtures":[{"index":3,"fid":"101"}]})"},
      {"ma3_get_object", R"({"childCount":0,"children":[]})"},
      {"ma3_get_object", R"({"addr":"Root","class":"Root","childCount":1,"children":[{"index":1}]})"},
      {"ma3_get_props",
       R"({"count":2,"results":[{"addr":"Macro 1","resolved":"Macro 1","ok":true,"props":[]},{"addr":"x","ok":false,"error":"not found"}]})"},
      {"ma3_get_props",
       R"({"count":1,"results":[{"addr":"Macro 1","ok":true,"props":{"Name":"A","Wait":0.5}}]})"},
      {"ma3_list_presets", R"({"poolCount":2,"pools":[[],{"no":4,"name":"Color"}]})"},
      {"ma3_list_presets", R"({"pool":4,"poolName":"Color","count":1,"presets":[[]]})"},
      {"ma3_list_presets", R"({"count":0,"presets":[]})"},
      {"ma3_get_patch", R"({"total":1,"returned":1,"limit":null,"fixtures":[[]]})"},
      {"ma3_get_patch", R"({"total":1,"returned":1,"limit":1000,"fixtures":[{"fid":1,"patch":"1.001"}]})"},
      {"ma3_get_programmer", R"({"count":1,"attributes":["Dimmer"],"fixtures":[{"index":3,"values":[]}]})"},
      {"ma3_get_programmer",
       R"({"count":1,"attributes":["Dimmer"],"fixtures":[{"index":3,"values":{"Dimmer":50}}]})"},
  };
  auto schemas = outputSchemas();
  for (const auto& [tool, data] : accepted)
    EXPECT_EQ(mismatch(schemas[tool], parse(data)), "") << tool << " " << data;
  for (const auto& [tool, schema] : schemas)
    EXPECT_EQ(mismatch(schema, JSON{{"value", JSON::array()}}), "") << tool;

  // The check itself catches a wrong type at any depth.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"ma3_list_sequences", R"({"count":"1"})"},
      {"ma3_list_sequences", R"({"count":1,"sequences":[[]]})"},
      {"ma3_get_programmer", R"({"attributes":[3]})"},
      {"ma3_get_props", R"({"results":[{"ok":"yes"}]})"},
      {"ma3_inspect_macro", R"([])"},
  };
  for (const auto& [tool, data] : refused)
    EXPECT_NE(mismatch(schemas[tool], parse(data)), "") << tool << " " << data;
}

TEST(Resources, AreAnnounced) {
  Harness h;
  JSON res = h.request("resources/list", JSON::object())["result"];
  EXPECT_EQ(res["resources"], parse(R"([
    {"uri":"ma3://selection","name":"Current selection","description":"Live programmer fixture selection.","mimeType":"application/json"},
    {"uri":"ma3://patch","name":"Patch","description":"Patched fixtures (FID/name/type/mode/address).","mimeType":"application/json"},
    {"uri":"ma3://presets","name":"Preset pools","description":"All preset pools (number + feature name).","mimeType":"application/json"},
    {"uri":"ma3://sequences","name":"Sequences","description":"All sequences with number, name, and cue count.","mimeType":"application/json"}
  ])"));
  JSON tpl = h.request("resources/templates/list", JSON::object())["result"];
  EXPECT_EQ(tpl["resourceTemplates"], parse(R"([
    {"uriTemplate":"ma3://sequence/{seq}/cues","name":"Cues of a sequence","description":"Cues of sequence {seq}: number, name, trigger, command."}
  ])"));
}

TEST(Resources, ReadsAnswerIndentedJSONOfOneQuery) {
  const std::vector<std::pair<std::string, Query>> cases = {
      {"ma3://selection", {"get_selection", {}}},
      {"ma3://sequences", {"list_sequences", {}}},
      {"ma3://presets", {"list_presets", {}}},
      {"ma3://patch", {"get_patch", {}}},
      {"ma3://sequence/3/cues", {"list_cues", {"3"}}},
      {"ma3://sequence/Main%20Show/cues", {"list_cues", {"Main%20Show"}}},
  };
  for (const auto& [uri, want] : cases) {
    SCOPED_TRACE(uri);
    Harness h;
    h.console.answerWith([](const Query& q) -> std::optional<JSON> {
      JSON data = parse(R"({"items":[{"name":"A<B & C>","no":1.5}]})");
      data["query"] = q.name;
      return JSON{{"ok", true}, {"data", data}};
    });
    JSON res = h.request("resources/read", {{"uri", uri}});
    ASSERT_TRUE(res.contains("result")) << res;
    EXPECT_EQ(h.console.queries(), std::vector<Query>{want});
    JSON contents = res["result"]["contents"];
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0]["uri"], uri);
    EXPECT_EQ(contents[0]["mimeType"], "application/json");
    EXPECT_EQ(contents[0]["text"],
              "{\n"
              "  \"items\": [\n"
              "    {\n"
              "      \"name\": \"A\\u003cB \\u0026 C\\u003e\",\n"
              "      \"no\": 1.5\n"
              "    }\n"
              "  ],\n"
              "  \"query\": \"" +
                  want.name +
                  "\"\n"
                  "}");
  }
}

TEST(Resources, FailedQueriesFailTheRead) {
  Harness h;
  h.console.answerWith([](const Query&) -> std::optional<JSON> {
    return JSON{{"ok", false}, {"error", "patch unavailable"}};
  });
  JSON res = h.request("resources/read", {{"uri", "ma3://patch"}});
  ASSERT_TRUE(res.contains("error")) << res;
  EXPECT_EQ(res["error"]["message"], R"(MA3 query "get_patch" failed: patch unavailable)");
  EXPECT_EQ(res["error"]["code"], -32603);

  // An object the console does not have is a resource that is not there.
  h.console.answerWith([](const Query& q) -> std::optional<JSON> {
    return JSON{{"ok", false}, {"error", "Sequence " + q.args.at(0) + " not found"}};
  });
  res = h.request("resources/read", {{"uri", "ma3://sequence/999/cues"}});
  ASSERT_TRUE(res.contains("error")) << res;
  EXPECT_EQ(res["error"]["code"], -32002) << res;
  EXPECT_EQ(res["error"]["message"], R"(MA3 query "list_cues" failed: Sequence 999 not found)");
  EXPECT_EQ(res["error"]["data"], (JSON{{"uri", "ma3://sequence/999/cues"}}));

  h.console.answerWith([](const Query&) -> std::optional<JSON> { return std::nullopt; });
  res = h.request("resources/read", {{"uri", "ma3://sequence/1/cues"}});
  ASSERT_TRUE(res.contains("error")) << res;
  EXPECT_EQ(res["error"]["message"].get<std::string>().rfind("read-back timed out after 5000ms.", 0), 0u)
      << res;
}

TEST(Resources, SequenceFromURI) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ma3://sequence/3/cues", "3"},
      {"ma3://sequence/-1/cues", "-1"},
      {"ma3://sequence/sequence/cues", "sequence"},
      {"ma3://sequence//cues", ""},
      {"ma3://sequence", ""},
      {"ma3://x/y", ""},
      {"", ""},
  };
  for (const auto& [uri, want] : cases) EXPECT_EQ(server::sequenceFromURI(uri), want) << uri;
}

}  // namespace
