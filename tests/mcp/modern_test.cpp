// The stateless era: server/discover and requests that carry their revision in _meta.
#include <gtest/gtest.h>

#include "mcp/server.hpp"
#include "stream_fixture.hpp"

namespace {

using base::JSON;
using mcptest::Running;

const char* kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

std::string modern(int id, const std::string& method, const std::string& extra = "") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":{)" +
         kMeta + extra + "}}";
}

std::map<int, JSON> serveAll(mcp::Server& server, const std::vector<std::string>& lines) {
  Running r(server);
  for (const auto& l : lines) r.send(l);
  // Every line is a request: its answer must be in before the input ends,
  // which drops calls still waiting for a worker.
  EXPECT_TRUE(r.out.waitLines(lines.size()));
  EXPECT_TRUE(r.finish().has_value());
  std::map<int, JSON> a;
  for (auto& l : r.out.lines()) {
    JSON m = JSON::parse(l);
    a[m["id"].get<int>()] = m;
  }
  return a;
}

mcp::Server& fixture() {
  static mcp::Server* s = [] {
    auto* srv = new mcp::Server(mcptest::options());
    srv->addTool(mcp::ToolDef("t", "d"), [](const mcp::ToolCall&) { return mcp::toolOK("ok"); });
    srv->addResource({"x://a", "A", "", "text/plain"},
                     [](const mcp::ResourceRead& rr) -> base::Result<std::vector<mcp::ResourceContent>> {
                       return std::vector<mcp::ResourceContent>{{rr.uri, "text/plain", "a"}};
                     });
    return srv;
  }();
  return *s;
}

TEST(MCPModern, DiscoverIsStatic) {
  auto a = serveAll(fixture(), {R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{}})"});
  EXPECT_EQ(base::writeJSON(a[1]["result"]),
            R"({"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"Velkora","version":"0.7.5"}},)"
            R"("cacheScope":"public","capabilities":{"resources":{},"tools":{}},"resultType":"complete",)"
            R"("supportedVersions":["2026-07-28"],"ttlMs":300000})");
}

TEST(MCPModern, ResultsAreDecoratedAndClassicOnesAreNot) {
  auto a = serveAll(fixture(), {
                                   modern(1, "tools/list"),
                                   modern(2, "tools/call", R"(,"name":"t")"),
                                   modern(3, "resources/read", R"(,"uri":"x://a")"),
                                   modern(4, "resources/list"),
                                   modern(5, "resources/templates/list"),
                                   R"({"jsonrpc":"2.0","id":6,"method":"tools/list"})",
                                   R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"t"}})",
                               });
  for (int id : {1, 2, 3, 4, 5}) {
    EXPECT_EQ(a[id]["result"]["resultType"], "complete") << id;
    EXPECT_EQ(a[id]["result"]["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "Velkora") << id;
  }
  for (int id : {1, 3, 4, 5}) EXPECT_TRUE(a[id]["result"].contains("ttlMs")) << id;
  EXPECT_FALSE(a[2]["result"].contains("ttlMs"));
  for (int id : {6, 7})
    for (const char* k : {"resultType", "_meta", "ttlMs", "cacheScope"})
      EXPECT_FALSE(a[id]["result"].contains(k));
}

TEST(MCPModern, Errors) {
  auto a = serveAll(
      fixture(),
      {
          modern(1, "ping"),
          modern(2, "resources/read", R"(,"uri":"x://none")"),
          R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
          R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2030-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})",
          R"({"jsonrpc":"2.0","id":5,"method":"resources/read","params":{"uri":"x://none"}})",
      });
  EXPECT_EQ(a[1]["error"]["code"], mcp::kMethodNotFound);
  EXPECT_EQ(a[2]["error"]["code"], mcp::kInvalidParams);
  EXPECT_EQ(a[3]["error"]["code"], mcp::kInvalidParams);
  EXPECT_EQ(a[4]["error"]["code"], mcp::kUnsupportedVersion);
  EXPECT_EQ(base::writeJSON(a[4]["error"]["data"]),
            R"({"requested":"2030-01-01","supported":["2026-07-28"]})");
  EXPECT_EQ(a[5]["error"]["code"], mcp::kResourceNotFound);
}

}  // namespace
