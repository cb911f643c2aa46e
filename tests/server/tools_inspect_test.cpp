// The inspection tools and the resources through the real MCP server and the
// real read-back bridge, against a console stand-in that answers the plugin
// trigger through the shared directory.
#include <gtest/gtest.h>

#include "fake_console.hpp"
#include "server/resources.hpp"

namespace {

using base::Json;
using toolstest::Harness;
using toolstest::isError;
using toolstest::Query;
using toolstest::text;

Json parse(const std::string& s) {
  auto j = base::parseJSON(s);
  EXPECT_TRUE(j.has_value()) << s;
  return j ? *j : Json();
}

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
    Json res = h.call(tool, parse(args));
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
    Json answer;  // the plugin's answer without the id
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
    h.console.answerWith([&](const Query&) -> std::optional<Json> { return c.answer; });
    Json res = h.call(c.tool, Json::object());
    EXPECT_EQ(text(res), c.text);
    EXPECT_EQ(isError(res), c.error);
    auto log = h.logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Success, !c.error);
  }
}

TEST(InspectTools, BridgeFailuresAreErrorResults) {
  Harness h;
  Json res = h.call("ma3_get_object", Json{{"address", "Macro 1\nDelete Macro 1"}});
  EXPECT_TRUE(isError(res));
  EXPECT_EQ(text(res), "read-back argument 1 contains a line break");
  EXPECT_TRUE(h.console.everything().empty()) << "no trigger for a request that cannot be written";

  h.console.answerWith([](const Query&) -> std::optional<Json> { return std::nullopt; });
  res = h.call("ma3_list_sequences", Json::object());
  EXPECT_TRUE(isError(res));
  EXPECT_EQ(text(res).rfind("read-back timed out after 5000ms.", 0), 0u) << text(res);
}

TEST(Resources, AreAnnounced) {
  Harness h;
  Json res = h.request("resources/list", Json::object())["result"];
  EXPECT_EQ(res["resources"], parse(R"([
    {"uri":"ma3://selection","name":"Current selection","description":"Live programmer fixture selection.","mimeType":"application/json"},
    {"uri":"ma3://patch","name":"Patch","description":"Patched fixtures (FID/name/type/mode/address).","mimeType":"application/json"},
    {"uri":"ma3://presets","name":"Preset pools","description":"All preset pools (number + feature name).","mimeType":"application/json"},
    {"uri":"ma3://sequences","name":"Sequences","description":"All sequences with number, name, and cue count.","mimeType":"application/json"}
  ])"));
  Json tpl = h.request("resources/templates/list", Json::object())["result"];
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
    h.console.answerWith([](const Query& q) -> std::optional<Json> {
      Json data = parse(R"({"items":[{"name":"A<B & C>","no":1.5}]})");
      data["query"] = q.name;
      return Json{{"ok", true}, {"data", data}};
    });
    Json res = h.request("resources/read", {{"uri", uri}});
    ASSERT_TRUE(res.contains("result")) << res;
    EXPECT_EQ(h.console.queries(), std::vector<Query>{want});
    Json contents = res["result"]["contents"];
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
  h.console.answerWith([](const Query&) -> std::optional<Json> {
    return Json{{"ok", false}, {"error", "patch unavailable"}};
  });
  Json res = h.request("resources/read", {{"uri", "ma3://patch"}});
  ASSERT_TRUE(res.contains("error")) << res;
  EXPECT_EQ(res["error"]["message"], R"(MA3 query "get_patch" failed: patch unavailable)");

  h.console.answerWith([](const Query&) -> std::optional<Json> { return std::nullopt; });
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
