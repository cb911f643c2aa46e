#include "ma3sim/show.hpp"

#include <set>

#include "base/json.hpp"
#include "test_show.hpp"
#include "test_util.hpp"

namespace ma3sim {
namespace {

TEST(ShowTest, CueNumbersInThousandths) {
  struct Case {
    const char* text;
    std::optional<CueNo> want;
  };
  const std::vector<Case> cases = {
      {"5", 5000},
      {"1.5", 1500},
      {"0.125", 125},
      {"2.50", 2500},
      {"1.2345", std::nullopt},
      {"1.", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"1.a", std::nullopt},
  };
  for (const auto& tc : cases) EXPECT_EQ(parseCueNo(tc.text), tc.want) << tc.text;
  EXPECT_EQ(cueNoText(5000), "5");
  EXPECT_EQ(cueNoText(1500), "1.5");
  EXPECT_EQ(cueNoText(125), "0.125");
}

// The state written after every command reads back as the same show.
TEST(ShowTest, JsonRoundTrips) {
  auto show = loadShow(testshow::kShow);
  ASSERT_OK(show);
  show->selection = {5, 0};
  show->programmer[11]["Pan"] = 12.5;
  show->sequence(1)->active = true;
  show->sequence(1)->currentCue = 2500;
  show->destinationMacro = 2;
  std::string once = base::writeJSON(showToJson(*show));
  auto again = loadShow(once);
  ASSERT_OK(again);
  EXPECT_EQ(base::writeJSON(showToJson(*again)), once);
  EXPECT_EQ(again->sequence(1)->currentCue, 2500);
  EXPECT_EQ(showToJson(*again)["sequences"][0]["cues"][2]["no"], 2.5);
  EXPECT_EQ(showToJson(*again)["stages"][1]["fixtures"][1]["patch"], "2.017");
}

TEST(ShowTest, RejectsBadShows) {
  struct Case {
    const char* json;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"[]", "show: the show must be a JSON object"},
      {R"({"macros": [{"name": "x"}]})", "show: macros[0].no: missing"},
      {R"({"macros": [{"no": 1.5}]})", "show: macros[0].no: must be a whole number"},
      {R"({"macros": [{"no": 1}, {"no": 1}]})", "show: macros[1]: macro 1 is defined twice"},
      {R"({"stages": [{"fixtures": [{"fid": 1, "type": "Nope"}]}]})",
       "show: stages[0].fixtures[0].type: unknown fixture type \"Nope\""},
      {R"({"sequences": [{"no": 1, "cues": [{"no": 1.0005}]}]})",
       "show: sequences[0].cues[0].no: must be a cue number with at most three decimals"},
      {R"({"sequences": [{"no": 1, "cues": [{"no": 1, "values": {"7": {"Dimmer": 1}}}]}]})",
       "show: sequences[0].cues[0].values: fixture 7 is not patched"},
      {R"({"executors": [{"no": 201, "sequence": 4}]})", "show: executors[0].sequence: no sequence 4"},
      {R"({"selection": [0]})", "show: selection: must list patch indexes from 0 to -1"},
      {R"({"destination": "Macro 3"})",
       "show: destination: must be \"Root\" or \"Macro N\" naming an existing macro"},
  };
  for (const auto& tc : cases) EXPECT_ERR(loadShow(tc.json), tc.error);
}

// The shipped demo show is a realistic one: two universes, a few dozen
// fixtures of several types, fractional cues, follow and timed triggers,
// cue commands, macros and the usual preset pools.
TEST(ShowTest, DemoShowIsRealistic) {
  auto show = loadShow(demoShowJson());
  ASSERT_OK(show);
  auto patch = show->patch();
  EXPECT_GE(patch.size(), 30u);
  std::set<int> universes;
  std::set<std::string> types;
  for (const Fixture* f : patch) {
    universes.insert(f->universe);
    types.insert(f->type);
  }
  EXPECT_EQ(universes, (std::set<int>{1, 2}));
  EXPECT_GE(types.size(), 4u);
  EXPECT_GE(show->groups.size(), 5u);
  ASSERT_GE(show->sequences.size(), 3u);
  bool fraction = false, follow = false, timed = false, command = false;
  for (const auto& s : show->sequences)
    for (const auto& c : s.cues) {
      fraction = fraction || c.no % 1000 != 0;
      follow = follow || c.trigType == "Follow";
      timed = timed || c.trigType == "Time";
      command = command || !c.command.empty();
    }
  EXPECT_TRUE(fraction && follow && timed && command);
  EXPECT_GE(show->macros.size(), 3u);
  ASSERT_NE(show->presetPool(4), nullptr);
  EXPECT_EQ(show->presetPool(4)->name, "Color");
  EXPECT_FALSE(show->executors.empty());
}

}  // namespace
}  // namespace ma3sim
