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
TEST(ShowTest, JSONRoundTrips) {
  auto show = loadShow(testshow::kShow);
  ASSERT_OK(show);
  show->selection = {5, 0};
  show->programmer[11]["Pan"] = 12.5;
  show->sequence(1)->active = true;
  show->sequence(1)->currentCue = 2500;
  show->destinationMacro = 2;
  std::string once = base::writeJSON(showToJSON(*show));
  auto again = loadShow(once);
  ASSERT_OK(again);
  EXPECT_EQ(base::writeJSON(showToJSON(*again)), once);
  EXPECT_EQ(again->sequence(1)->currentCue, 2500);
  EXPECT_EQ(showToJSON(*again)["sequences"][0]["cues"][2]["no"], 2.5);
  EXPECT_EQ(showToJSON(*again)["stages"][1]["fixtures"][1]["patch"], "2.017");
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
  auto show = loadShow(demoShowJSON());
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

// Fixture look-ups go through a cache of the stages; it must follow every
// way the console changes them: renumbering in place, growing (which moves
// the storage), removing, and a copy of the show changed on its own.
TEST(ShowTest, FixtureLookupsFollowChangesToThePatch) {
  auto loaded = loadShow(demoShowJSON());
  ASSERT_OK(loaded);
  Show show = *loaded;
  using Place = std::pair<const Fixture*, int>;
  auto find = [&](int fid) -> Place { return {show.fixtureByFid(fid), show.patchIndexOfFid(fid)}; };
  const int first = show.stages[0].fixtures[0].fid;
  const int second = show.stages[1].fixtures[0].fid;
  const int firstOfSecond = static_cast<int>(show.stages[0].fixtures.size());
  EXPECT_EQ(find(first), Place(&show.stages[0].fixtures[0], 0));
  EXPECT_EQ(find(second), Place(&show.stages[1].fixtures[0], firstOfSecond));
  EXPECT_EQ(find(9999), Place(nullptr, -1));

  show.stages[0].fixtures[0].fid = 9999;  // renumbered in place
  EXPECT_EQ(find(first).first, nullptr);
  EXPECT_EQ(find(9999), Place(&show.stages[0].fixtures[0], 0));

  Fixture extra = show.stages[0].fixtures[1];
  extra.fid = 8888;
  show.stages[0].fixtures.push_back(extra);  // may move every fixture of the stage
  EXPECT_EQ(find(8888), Place(&show.stages[0].fixtures.back(), firstOfSecond));
  EXPECT_EQ(find(second).second, firstOfSecond + 1);

  show.stages[0].fixtures.erase(show.stages[0].fixtures.begin());
  EXPECT_EQ(find(9999).first, nullptr);
  EXPECT_EQ(find(second).second, firstOfSecond);

  Show copy = show;
  copy.stages.erase(copy.stages.begin());
  EXPECT_EQ(copy.patchIndexOfFid(second), 0);
  EXPECT_EQ(show.patchIndexOfFid(second), firstOfSecond);
  EXPECT_TRUE(copy.fixtureByFid(8888) == nullptr && show.fixtureByFid(8888) != nullptr);
}

// Lists are searched by halves; a list filled out of order still finds its items.
TEST(ShowTest, NumberedLookupsFindItemsInAnyOrder) {
  Show show;
  for (int no : {7, 3, 5}) {
    Macro m;
    m.no = no;
    show.macros.push_back(m);  // not through putMacro: out of order
  }
  for (int no : {3, 5, 7}) {
    ASSERT_NE(show.macro(no), nullptr) << no;
    EXPECT_EQ(show.macro(no)->no, no);
  }
  EXPECT_EQ(show.macro(4), nullptr);
  Sequence seq;
  for (CueNo no : {1000, 1500, 2000}) {
    Cue c;
    c.no = no;
    putCue(seq, c);
  }
  EXPECT_EQ(findCue(seq, 1500)->no, 1500);
  EXPECT_EQ(findCue(seq, 1250), nullptr);
}

}  // namespace
}  // namespace ma3sim
