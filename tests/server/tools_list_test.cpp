// The announced tools against the hand-written golden file: a changed name,
// description, schema or hint fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fake_console.hpp"

namespace {

using base::JSON;

JSON golden() {
  auto text = testutil::readFile(std::string(VELKORA_TEST_DATA) + "/tools_list.json");
  auto j = base::parseJSON(text);
  EXPECT_TRUE(j.has_value()) << "tests/data/tools_list.json does not parse";
  return j ? *j : JSON();
}

TEST(ToolsList, MatchesTheGoldenFile) {
  toolstest::Harness h;
  JSON answer = h.request("tools/list", JSON::object());
  // Compared as parsed JSON so that numbers (1 and 1.0) and key order do not matter.
  JSON listed = *base::parseJSON(base::writeJSON(answer["result"]["tools"]));
  JSON want = golden()["tools"];
  ASSERT_TRUE(want.is_array());

  std::map<std::string, JSON> byName;
  for (auto& t : want) byName[t["name"].get<std::string>()] = t;
  EXPECT_EQ(byName.size(), 25u);

  std::vector<std::string> names;
  for (auto& t : listed) {
    std::string name = t["name"];
    names.push_back(name);
    auto it = byName.find(name);
    if (it == byName.end()) {
      ADD_FAILURE() << "announced but not in the golden file: " << name;
      continue;
    }
    EXPECT_EQ(t, it->second) << name << "\nannounced: " << t.dump(2) << "\ngolden:    " << it->second.dump(2);
  }
  for (auto& [name, entry] : byName) {
    bool present = std::find(names.begin(), names.end(), name) != names.end();
    if (!present) ADD_FAILURE() << "not announced: " << name;
  }
  // Clients receive the tools sorted by name in byte order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(ToolsList, GoldenFileIsSortedAndComplete) {
  JSON want = golden()["tools"];
  std::vector<std::string> names;
  for (auto& t : want) names.push_back(t["name"]);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (auto& t : want) {
    SCOPED_TRACE(t["name"].get<std::string>());
    EXPECT_EQ(t["annotations"], (JSON{{"readOnlyHint", false},
                                      {"destructiveHint", true},
                                      {"idempotentHint", false},
                                      {"openWorldHint", true}}));
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    EXPECT_TRUE(t["inputSchema"]["properties"].is_object());
    EXPECT_TRUE(t["inputSchema"]["required"].is_array());
  }
}

}  // namespace
