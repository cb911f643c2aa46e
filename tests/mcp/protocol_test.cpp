// The JSON-RPC framing and the protocol methods, driven through in-memory streams.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>

#include "mcp/server.hpp"
#include "stream_fixture.hpp"

namespace {

using base::JSON;
using mcptest::options;
using mcptest::Running;

// Every answer is one line with exactly jsonrpc, id and one of result/error.
void expectWellFormed(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    JSON m = JSON::parse(line);
    std::set<std::string> keys;
    for (auto& [k, v] : m.items()) keys.insert(k);
    bool ok = keys == std::set<std::string>{"jsonrpc", "id", "result"} ||
              keys == std::set<std::string>{"jsonrpc", "id", "error"};
    EXPECT_TRUE(ok) << line;
    EXPECT_EQ(m["jsonrpc"], "2.0");
    if (m.contains("error")) {
      EXPECT_FALSE(m["error"].is_null());
    }
  }
}

mcp::ToolDef echoDef() { return mcp::ToolDef("echo", "Echoes its arguments."); }
mcp::ToolResult echo(const mcp::ToolCall& c) { return mcp::toolOK(base::writeJSON(c.arguments)); }

TEST(MCPFraming, MalformedInputIsAnsweredAndServingGoesOn) {
  struct Case {
    std::string line;
    int code;
    std::string idText;  // the id exactly as echoed
  };
  const std::vector<Case> cases = {
      {"{not json", mcp::kParseError, "null"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xff\xfe\"}", mcp::kParseError, "null"},
      {"[1,2]", mcp::kInvalidRequest, "null"},
      {"42", mcp::kInvalidRequest, "null"},
      {"\"text\"", mcp::kInvalidRequest, "null"},
      {R"({"id":3,"method":"ping"})", mcp::kInvalidRequest, "3"},
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", mcp::kInvalidRequest, "\"a\""},
      {R"({"jsonrpc":"2.0","id":4,"method":7})", mcp::kInvalidRequest, "4"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", mcp::kInvalidRequest, "null"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", mcp::kInvalidRequest, "null"},
      {R"({"jsonrpc":"2.0","id":5})", mcp::kInvalidRequest, "5"},
      {R"({"jsonrpc":"2.0","id":6,"method":"no/such"})", mcp::kMethodNotFound, "6"},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":[1]})", mcp::kInvalidParams, "7"},
      {std::string(300, '[') + std::string(300, ']'), mcp::kParseError, "null"},
  };
  for (const auto& c : cases) {
    mcp::Server server(options());
    Running r(server);
    r.send(c.line);
    r.send(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
    ASSERT_TRUE(r.out.waitLines(2)) << c.line;
    auto lines = r.out.lines();
    expectWellFormed(lines);
    JSON first = JSON::parse(lines[0]);
    EXPECT_EQ(first["error"]["code"], c.code) << c.line;
    EXPECT_NE(lines[0].find("\"id\":" + c.idText + ","), std::string::npos) << lines[0];
    EXPECT_EQ(JSON::parse(lines[1])["result"], JSON::object()) << "serving stopped after " << c.line;
    EXPECT_OK(r.finish());
  }
}

TEST(MCPFraming, IdsAreEchoedWithTheirType) {
  mcp::Server server(options());
  Running r(server);
  const std::vector<std::string> ids = {"0", "7", "-3", "1.5", "9007199254740993", "\"x\"", "\"\""};
  for (const auto& id : ids) r.send(R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}");
  ASSERT_TRUE(r.out.waitLines(ids.size()));
  auto lines = r.out.lines();
  expectWellFormed(lines);
  for (size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(lines[i], R"({"id":)" + ids[i] + R"(,"jsonrpc":"2.0","result":{}})" + "\n");
}

TEST(MCPFraming, LineEndsBlankLinesNotificationsAndResponses) {
  mcp::Server server(options());
  Running r(server);
  r.in.push("\r\n  \n");
  r.in.push(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
            "\r\n");
  r.in.push(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n");
  r.in.push(R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{"a":1}})"
            "\n");
  r.in.push(R"({"method":"no jsonrpc notification"})"
            "\n");
  r.in.push(R"({"jsonrpc":"2.0","id":99,"result":{}})"
            "\n");
  // A message split across reads, and a last one without a line end.
  r.in.push(R"({"jsonrpc":"2.0",)");
  r.in.push(R"("id":2,"method":"ping"})"
            "\n"
            R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_OK(r.finish());
  auto lines = r.out.lines();
  expectWellFormed(lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(JSON::parse(lines[0])["id"], 1);
  EXPECT_EQ(JSON::parse(lines[1])["id"], 2);
  EXPECT_EQ(JSON::parse(lines[2])["id"], 3);
}

TEST(MCPFraming, OversizedMessageIsRefusedWithoutStoppingTheServer) {
  mcp::Server server(options());
  Running r(server);
  std::string big = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  big += std::string(mcp::kMaxMessageBytes, 'a');
  big += "\"}}";
  for (size_t i = 0; i < big.size(); i += 1 << 20) r.in.push(big.substr(i, 1 << 20));
  r.in.push("\n");
  r.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  ASSERT_TRUE(r.out.waitLines(2));
  auto lines = r.out.lines();
  expectWellFormed(lines);
  JSON first = JSON::parse(lines[0]);
  EXPECT_EQ(first["error"]["code"], mcp::kInvalidRequest);
  EXPECT_TRUE(first["id"].is_null());
  EXPECT_EQ(JSON::parse(lines[1])["id"], 2);
}

TEST(MCPInitialize, RevisionNegotiation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({})", "2025-03-26"},
      {R"({"protocolVersion":null})", "2025-03-26"},
      {R"({"protocolVersion":"2026-07-28"})", "2025-11-25"},
      {R"({"protocolVersion":"1999-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":5})", "2025-11-25"},
  };
  for (const auto& [params, want] : cases) {
    EXPECT_EQ(mcp::negotiateRevision(JSON::parse(params)), want) << params;
  }
  mcp::Server server(options());
  Running r(server);
  r.send(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  r.send(R"({"jsonrpc":"2.0","id":2,"method":"initialize"})");
  ASSERT_TRUE(r.out.waitLines(2));
  expectWellFormed(r.out.lines());
  EXPECT_EQ(
      r.out.lines()[0],
      R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"resources":{"listChanged":false,"subscribe":true},"tools":{"listChanged":true}},"protocolVersion":"2025-06-18","serverInfo":{"name":"Velkora","version":"0.7.5"}}})"
      "\n");
  EXPECT_EQ(r.answer(1)["result"]["protocolVersion"], "2025-03-26");
}

TEST(MCPTools, ListIsSortedByByteOrderWithExactAnnouncements) {
  mcp::Server server(options());
  for (const char* name : {"b", "a_x", "B", "a"}) server.addTool(mcp::ToolDef(name, "d"), echo);
  server.addTool(
      mcp::ToolDef("full", "All modifiers.")
          .array("commands", {mcp::description("Lines."), mcp::items(mcp::schemaOf(mcp::Kind::String)),
                              mcp::minItems(1), mcp::required()})
          .boolean("confirm", {mcp::description("Sure?")})
          .integer("n", {mcp::minimum(1), mcp::required()})
          .number("level")
          .string("mode", {mcp::enumOf({"on", "off"})})
          .any("value", {mcp::required()}),
      echo);
  Running r(server);
  r.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})");
  JSON res = r.answer(0)["result"];
  std::vector<std::string> names;
  for (auto& t : res["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a_x", "b", "full"}));
  EXPECT_EQ(
      base::writeJSON(res["tools"][0]),
      R"({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":false},"description":"d","inputSchema":{"properties":{},"required":[],"type":"object"},"name":"B"})");
  EXPECT_EQ(
      base::writeJSON(res["tools"][4]["inputSchema"]),
      R"({"properties":{"commands":{"description":"Lines.","items":{"type":"string"},"minItems":1,"type":"array"},)"
      R"("confirm":{"description":"Sure?","type":"boolean"},"level":{"type":"number"},"mode":{"enum":["on","off"],"type":"string"},)"
      R"("n":{"minimum":1,"type":"integer"},"value":{}},"required":["commands","n","value"],"type":"object"})");
  EXPECT_FALSE(res["tools"][4].contains("title"));
}

TEST(MCPTools, CallsAndTheirErrors) {
  mcp::Options o = options();
  std::atomic<int> wrapped{0};
  o.middleware = [&](const mcp::ToolCall& c, const mcp::ToolHandler& next) {
    ++wrapped;
    return next(c);
  };
  mcp::Server server(o);
  server.addTool(echoDef(), echo);
  server.addTool(mcp::ToolDef("fail", "d"), [](const mcp::ToolCall&) { return mcp::toolErr("no good"); });
  Running r(server);
  r.send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"n":5,"s":"x"}}})");
  r.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"fail"}})");
  r.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})");
  r.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"arguments":{}}})");
  r.send(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":"text"}})");
  r.send(R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"cursor":"abc"}})");
  ASSERT_TRUE(r.out.waitLines(6));
  EXPECT_OK(r.finish());
  std::map<int, JSON> byID;
  auto lines = r.out.lines();
  expectWellFormed(lines);
  for (auto& l : lines) {
    JSON m = JSON::parse(l);
    byID[m["id"].get<int>()] = m;
  }
  EXPECT_EQ(base::writeJSON(byID[1]["result"]),
            R"({"content":[{"text":"{\"n\":5,\"s\":\"x\"}","type":"text"}]})");
  EXPECT_EQ(base::writeJSON(byID[2]["result"]),
            R"({"content":[{"text":"no good","type":"text"}],"isError":true})");
  EXPECT_EQ(byID[3]["error"]["code"], mcp::kInvalidParams);
  EXPECT_EQ(byID[3]["error"]["message"], "Invalid params: unknown tool \"nope\"");
  EXPECT_EQ(byID[4]["error"]["code"], mcp::kInvalidParams);
  EXPECT_EQ(byID[5]["result"]["content"][0]["text"], "\"text\"");
  EXPECT_EQ(byID[6]["error"]["code"], mcp::kInvalidParams);
  EXPECT_EQ(wrapped.load(), 3);
}

// A tool's answer is written without building the document first: every
// line must be the writer's bytes of the document the answer stands for (key
// order, escapes, invalid UTF-8, numbers), in both eras.
TEST(MCPTools, AnswersAreTheWritersBytesOfTheirResult) {
  const std::string awkward = "<a&b> \"q\" \\ \n\t\x01 \xE2\x80\xA8 \xFF é";
  struct Case {
    mcp::ToolResult result;
    JSON expected;
  };
  const std::vector<Case> cases = {
      {mcp::toolOK("plain"), {{"content", {{{"text", "plain"}, {"type", "text"}}}}}},
      {mcp::toolErr(awkward), {{"content", {{{"text", awkward}, {"type", "text"}}}}, {"isError", true}}},
      {mcp::ToolResult{"t", true, JSON{{"z", 1}, {"a", {1.5, "<x>", nullptr}}}},
       {{"content", {{{"text", "t"}, {"type", "text"}}}},
        {"isError", true},
        {"structuredContent", {{"a", {1.5, "<x>", nullptr}}, {"z", 1}}}}},
  };
  mcp::Server server(options());
  server.addTool(mcp::ToolDef("pick", "d"), [&](const mcp::ToolCall& c) {
    return cases.at(static_cast<size_t>(c.arguments["i"].get<double>())).result;
  });
  Running r(server);
  const std::string meta =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}},)";
  for (size_t i = 0; i < cases.size(); ++i)
    for (bool modern : {false, true})
      r.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i * 2 + modern) +
             R"(,"method":"tools/call","params":{)" + (modern ? meta : "") +
             R"("name":"pick","arguments":{"i":)" + std::to_string(i) + "}}}");
  ASSERT_TRUE(r.out.waitLines(cases.size() * 2));
  EXPECT_OK(r.finish());
  for (const auto& line : r.out.lines()) {
    const int id = JSON::parse(line)["id"].get<int>();
    JSON want = cases.at(static_cast<size_t>(id / 2)).expected;
    if (id % 2 == 1) {
      want["resultType"] = "complete";
      want["_meta"]["io.modelcontextprotocol/serverInfo"] = {{"name", options().name},
                                                             {"version", options().version}};
    }
    EXPECT_EQ(line, R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)" +
                        base::writeJSON(want) + "}\n");
  }
}

TEST(MCPTools, ArgumentNumbersArriveAsDoubles) {
  mcp::Server server(options());
  JSON seen;
  server.addTool(echoDef(), [&](const mcp::ToolCall& c) {
    seen = c.arguments;
    return mcp::toolOK("");
  });
  Running r(server);
  r.send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":5,"b":[1,{"c":2}]}}})");
  r.answer(0);
  EXPECT_TRUE(seen["a"].is_number_float());
  EXPECT_TRUE(seen["b"][0].is_number_float());
  EXPECT_TRUE(seen["b"][1]["c"].is_number_float());
}

TEST(MCPTools, OversizedResultBecomesAnErrorResult) {
  mcp::Server server(options());
  server.addTool(echoDef(),
                 [](const mcp::ToolCall&) { return mcp::toolOK(std::string(mcp::kMaxAnswerBytes, 'x')); });
  Running r(server);
  r.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})");
  ASSERT_TRUE(r.out.waitLines(1));
  EXPECT_LT(r.out.lines()[0].size(), mcp::kMaxAnswerBytes);
  JSON res = r.answer(0)["result"];
  EXPECT_EQ(res["isError"], true);
  EXPECT_NE(res["content"][0]["text"].get<std::string>().find("too large"), std::string::npos);
}

mcp::ResourceHandler fixedText(std::string text) {
  return [text](const mcp::ResourceRead& rr) -> base::Result<std::vector<mcp::ResourceContent>> {
    std::string t = text;
    for (auto& [k, v] : rr.vars) t += " " + k + "=" + v;
    return std::vector<mcp::ResourceContent>{{rr.uri, "application/json", t}};
  };
}

TEST(MCPResources, ListReadSubscribeAndErrors) {
  mcp::Server server(options());
  server.addResource({"ma3://selection", "Current selection", "", "application/json"}, fixedText("sel"));
  server.addResource({"ma3://patch", "Patch", "", "application/json"}, fixedText("patch"));
  server.addResource({"ma3://broken", "Broken", "", ""},
                     [](const mcp::ResourceRead&) -> base::Result<std::vector<mcp::ResourceContent>> {
                       return base::fail("MA3 query \"x\" failed: boom");
                     });
  server.addResourceTemplate({"ma3://sequence/{seq}/cues", "Cues of a sequence", "", "application/json"},
                             fixedText("cues"));
  Running r(server);
  r.send(R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})");
  r.send(R"({"jsonrpc":"2.0","id":2,"method":"resources/templates/list"})");
  r.send(R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"ma3://patch"}})");
  r.send(R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"ma3://sequence/12/cues"}})");
  r.send(R"({"jsonrpc":"2.0","id":5,"method":"resources/read","params":{"uri":"ma3://sequence//cues"}})");
  r.send(R"({"jsonrpc":"2.0","id":6,"method":"resources/read","params":{"uri":"ma3://broken"}})");
  r.send(R"({"jsonrpc":"2.0","id":7,"method":"resources/subscribe","params":{"uri":"ma3://patch"}})");
  r.send(R"({"jsonrpc":"2.0","id":8,"method":"resources/subscribe","params":{"uri":"ma3://nothing"}})");
  r.send(R"({"jsonrpc":"2.0","id":9,"method":"resources/unsubscribe","params":{"uri":"ma3://patch"}})");
  r.send(R"({"jsonrpc":"2.0","id":10,"method":"resources/read","params":{}})");
  r.send(R"({"jsonrpc":"2.0","id":11,"method":"resources/list","params":{"cursor":"x"}})");
  ASSERT_TRUE(r.out.waitLines(11));
  EXPECT_OK(r.finish());
  auto lines = r.out.lines();
  expectWellFormed(lines);
  std::map<int, JSON> a;
  for (auto& l : lines) {
    JSON m = JSON::parse(l);
    a[m["id"].get<int>()] = m;
  }
  EXPECT_EQ(base::writeJSON(a[1]["result"]),
            R"({"resources":[{"name":"Broken","uri":"ma3://broken"},)"
            R"({"mimeType":"application/json","name":"Current selection","uri":"ma3://selection"},)"
            R"({"mimeType":"application/json","name":"Patch","uri":"ma3://patch"}]})");
  EXPECT_EQ(
      base::writeJSON(a[2]["result"]),
      R"({"resourceTemplates":[{"mimeType":"application/json","name":"Cues of a sequence","uriTemplate":"ma3://sequence/{seq}/cues"}]})");
  EXPECT_EQ(base::writeJSON(a[3]["result"]),
            R"({"contents":[{"mimeType":"application/json","text":"patch","uri":"ma3://patch"}]})");
  EXPECT_EQ(a[4]["result"]["contents"][0]["text"], "cues seq=12");
  EXPECT_EQ(a[5]["error"]["code"], mcp::kResourceNotFound);
  EXPECT_EQ(a[6]["error"]["code"], mcp::kInternalError);
  EXPECT_EQ(a[6]["error"]["message"], "MA3 query \"x\" failed: boom");
  EXPECT_EQ(a[7]["result"], JSON::object());
  EXPECT_EQ(a[8]["error"]["code"], mcp::kResourceNotFound);
  EXPECT_EQ(a[9]["result"], JSON::object());
  EXPECT_EQ(a[10]["error"]["code"], mcp::kInvalidParams);
  EXPECT_EQ(a[11]["error"]["code"], mcp::kInvalidParams);
}

TEST(MCPResources, TemplateMatching) {
  struct Case {
    std::string tpl, uri;
    std::optional<std::map<std::string, std::string>> want;
  };
  const std::vector<Case> cases = {
      {"ma3://sequence/{seq}/cues", "ma3://sequence/3/cues",
       std::map<std::string, std::string>{{"seq", "3"}}},
      {"ma3://sequence/{seq}/cues", "ma3://sequence/3/4/cues", std::nullopt},
      {"ma3://sequence/{seq}/cues", "ma3://sequence/3/cuesx", std::nullopt},
      {"ma3://sequence/{seq}/cues", "ma3://sequence/cues", std::nullopt},
      {"a/{x}-{y}", "a/1-2-3", std::map<std::string, std::string>{{"x", "1-2"}, {"y", "3"}}},
      {"ma3://patch", "ma3://patch", std::map<std::string, std::string>{}},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::matchTemplate(c.tpl, c.uri), c.want) << c.tpl << " " << c.uri;
}

TEST(MCPServe, InputFailureEndsServingWithThatError) {
  mcp::Server server(options());
  Running r(server);
  r.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  ASSERT_TRUE(r.out.waitLines(1));
  r.in.fail("interrupted (SIGINT)");
  auto res = r.finish();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "interrupted (SIGINT)");
}

}  // namespace

namespace {

TEST(MCPTools, TypedResultsCarryTheirSchemaAndData) {
  mcp::Server server(options());
  JSON schema = {{"type", "object"}, {"properties", {{"cues", {{"type", "array"}}}}}};
  server.addTool(mcp::ToolDef("typed", "d").outputSchema(schema), [](const mcp::ToolCall&) {
    mcp::ToolResult r = mcp::toolOK("cues:\n(none)");
    r.structured = JSON{{"cues", JSON::array()}};
    return r;
  });
  Running r(server);
  r.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(r.answer(0)["result"]["tools"][0]["outputSchema"], schema);
  r.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"typed"}})");
  EXPECT_EQ(base::writeJSON(r.answer(1)["result"]),
            R"x({"content":[{"text":"cues:\n(none)","type":"text"}],"structuredContent":{"cues":[]}})x");
}

}  // namespace
