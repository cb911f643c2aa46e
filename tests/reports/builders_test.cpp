#include "reports/builders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace reports;
using Lines = std::vector<std::string>;

const std::string kEn = "\xE2\x80\x93";  // en dash
const std::string kEm = "\xE2\x80\x94";  // em dash
const std::string kX = "\xC3\x97";       // multiplication sign

CueData cue(Value no, std::string name = "", std::string trig = "", Value time = nullptr,
            Value fade = nullptr, std::string command = "") {
  return CueData{std::move(no),   std::move(name), std::move(trig),   std::move(time),
                 std::move(fade), nullptr,         std::move(command)};
}

FixtureData fixture(Value fid, std::string type, std::string patch) {
  return FixtureData{std::move(fid), nullptr, "", std::move(type), "", std::move(patch)};
}

TEST(CueList, Table) {
  std::vector<CueData> cues = {
      CueData{1.0, "Intro", "Follow", 3.0, "2", nullptr, "Go+ Seq 2"},
      CueData{4.5, "", "", nullptr, 1000000.0, 0.5, ""},
  };
  Table t = CueListTable(cues);
  EXPECT_EQ(t.Columns, (Lines{"Cue", "Name", "Trig", "Time", "Fade", "Delay", "Command"}));
  ASSERT_EQ(t.rowCount(), 2u);
  EXPECT_EQ(t.Rows[0], (Lines{"1", "Intro", "Follow", "3", "2", "", "Go+ Seq 2"}));
  EXPECT_EQ(t.Rows[1], (Lines{"4.5", "", "", "", "1e+06", "0.5", ""}));
}

TEST(CueList, Summary) {
  struct Case {
    const char* what;
    std::vector<CueData> cues;
    Lines want;
  } cases[] = {
      {"empty", {}, {"No cues in this sequence."}},
      {"fractional cue out of the range",
       {cue(1.0, "a"), cue(2.0, "b"), cue(4.0, "c"), cue(4.5, "d")},
       {"Cues 1" + kEn + "4 (3 cues)", "Gaps: 3"}},
      {"triggers, timed triggers, fades",
       {cue(1.0, "a", "Follow", 3.0, 2.0), cue(2.0, "b", "Follow", 4.5, "4"), cue(3.0, "c", "Time", 0.0)},
       {"Cues 1" + kEn + "3 (3 cues)", "Triggers: Follow " + kX + "2, Time " + kX + "1",
        "Timed triggers: 2 cues totalling 7.5s " + kEm + " the sequence's unattended runtime",
        "Fade: 6s total, 2.0s average per cue"}},
      {"absent and unreadable fades, one timed trigger, commands, unnamed",
       {cue(1.0, "", "Time", " 2 ", nullptr, "Go+ Seq 2"), cue("2", "", "", "x", "abc"),
        cue(nullptr, "n", "", -1.0, 0.5, "Off Seq 3")},
       {"Cues 1" + kEn + "2 (2 cues)", "Triggers: Time " + kX + "1",
        "Timed triggers: 1 cue totalling 2s " + kEm + " the sequence's unattended runtime",
        "Fade: 0.5s total, 0.2s average per cue",
        "2 cues fire a Command (needs \"Command Enable\" on the sequence)", "2 cues unnamed"}},
      {"fades that cancel out, duplicates",
       {cue(1.0, "a", "", nullptr, 2.0), cue(1.0, "b", "", nullptr, -2.0),
        cue(3.0, "", "", nullptr, nullptr, "x")},
       {"Cues 1" + kEn + "3 (3 cues)", "Gaps: 2", "Duplicates: 1",
        "1 cue fire a Command (needs \"Command Enable\" on the sequence)", "1 cue unnamed"}},
      {"no whole cue numbers", {cue(0.5, "a"), cue("x", "b")}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SummarizeCueList(c.cues), c.want) << c.what;

  std::vector<CueData> many;
  for (const char* t : {"A", "B", "C", "D", "E", "F", "G", "A"}) many.push_back(cue(1.0, "n", t));
  EXPECT_EQ(SummarizeCueList(many)[2], "Triggers: A " + kX + "2, B " + kX + "1, C " + kX + "1, D " + kX +
                                           "1, E " + kX + "1, F " + kX + "1, +1 more");
}

TEST(Patch, Title) {
  struct Case {
    std::optional<int64_t> total, returned;
    size_t listed;
    std::string want;
  } cases[] = {
      {1200, 1000, 3, "Patch Sheet " + kEm + " 1200 fixtures (showing 1000 of 1200)"},
      {std::nullopt, 1000, 3, "Patch Sheet " + kEm + " 3 fixtures"},
      {1200, std::nullopt, 3, "Patch Sheet " + kEm + " 1200 fixtures"},
      {1, 1, 1, "Patch Sheet " + kEm + " 1 fixture"},
      {std::nullopt, std::nullopt, 0, "Patch Sheet " + kEm + " 0 fixtures"},
  };
  for (const auto& c : cases) {
    PatchData p{c.total, c.returned, std::vector<FixtureData>(c.listed, fixture(1.0, "", ""))};
    EXPECT_EQ(PatchTitle(p), c.want);
  }
}

TEST(Patch, Table) {
  PatchData p{std::nullopt, std::nullopt, {FixtureData{101.0, 1.5, "Spot 1", "MAC", "Ext", "1.1"}}};
  Table t = PatchTable(p);
  EXPECT_EQ(t.Columns, (Lines{"FID", "CID", "Name", "Type", "Mode", "Patch"}));
  EXPECT_EQ(t.Rows, (std::vector<Lines>{{"101", "1.5", "Spot 1", "MAC", "Ext", "1.1"}}));
}

TEST(Patch, UniverseOf) {
  struct Case {
    std::string patch;
    std::optional<std::pair<int64_t, int64_t>> want;
  } cases[] = {
      {"2.101", std::pair<int64_t, int64_t>{2, 101}},
      {" 1 . 5 ", std::pair<int64_t, int64_t>{1, 5}},
      {"2.1.1", std::nullopt},
      {"2", std::nullopt},
      {"", std::nullopt},
      {"a.1", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"1.2x", std::nullopt},
      {"99999999999999999999.1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = universeOf(c.patch);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.patch;
    if (got) {
      EXPECT_EQ(got->universe, c.want->first) << c.patch;
      EXPECT_EQ(got->address, c.want->second) << c.patch;
    }
  }
}

TEST(Patch, Summary) {
  std::vector<FixtureData> rig = {
      fixture(101.0, "Mac Aura", "1.1"), fixture(102.0, "Mac Aura", " 1.512 "),
      fixture(104.0, "Sharpy", "2.1"),   fixture(nullptr, "", ""),
      fixture("105", "", "1.300"),
  };
  const Lines base = {
      "Fixture types: Mac Aura " + kX + "2, Sharpy " + kX + "1 (2 distinct)",
      "Universes (2): 1: 3 fixtures, addresses 1" + kEn + "512; 2: 1 fixture, addresses 1" + kEn + "1",
      "FIDs 101" + kEn + "105 (4 fixtures)",
      "Gaps: 103",
      "1 fixture with no patch address",
  };
  EXPECT_EQ(SummarizePatch({std::nullopt, std::nullopt, rig}), base);
  Lines cut = base;
  cut.push_back("TRUNCATED: 1000 of 1200 fixtures " + kEm +
                " these stats cover only what was read; raise limit for the whole rig");
  EXPECT_EQ(SummarizePatch({1200, 1000, rig}), cut);
  EXPECT_EQ(SummarizePatch({1000, 1000, rig}), base);

  EXPECT_EQ(SummarizePatch({}), (Lines{"No fixtures patched."}));
  EXPECT_EQ(SummarizePatch(
                {std::nullopt, std::nullopt, {fixture(nullptr, "", "10.7"), fixture(nullptr, "", "2.5")}}),
            (Lines{"Fixture types:  (0 distinct)", "Universes (2): 2: 1 fixture, addresses 5" + kEn +
                                                       "5; 10: 1 fixture, addresses 7" + kEn + "7"}));

  // Nine types: the eight most common are named, the ninth is counted.
  std::vector<FixtureData> mixed;
  for (const char* t :
       {"Spot", "Wash", "Beam", "Strobe", "Blinder", "Dimmer", "LED Bar", "Hazer", "Fan", "Wash"})
    mixed.push_back(fixture(nullptr, t, "1.1"));
  EXPECT_EQ(SummarizePatch({std::nullopt, std::nullopt, mixed})[0],
            "Fixture types: Wash " + kX + "2, Spot " + kX + "1, Beam " + kX + "1, Strobe " + kX +
                "1, Blinder " + kX + "1, Dimmer " + kX + "1, LED Bar " + kX + "1, Hazer " + kX +
                "1, +1 more (9 distinct)");
}

TEST(Show, FileAndSummary) {
  std::vector<SequenceData> seqs = {{1.0, "Main", 12}, {2.0, "Chase|FX", 1}};
  std::vector<MacroData> macros = {{1.0, "Reset", 3}};
  std::vector<PresetPoolData> pools = {{1.0, "Dimmer"}, {2.0, "Position"}};
  PatchData patch{std::nullopt, std::nullopt, {fixture(1.0, "LED", "1.1")}};
  EXPECT_EQ(FormatShow(seqs, macros, pools, patch),
            "# Show Overview\n\n"
            "## Sequences (2, 13 cues total)\n\n"
            "| Seq | Name | Cues |\n| --- | --- | --- |\n| 1 | Main | 12 |\n| 2 | Chase\\|FX | 1 |\n"
            "\n## Macros (1)\n\n"
            "| Macro | Name | Lines |\n| --- | --- | --- |\n| 1 | Reset | 3 |\n"
            "\n## Preset pools (2)\n\n"
            "| Pool | Feature |\n| --- | --- |\n| 1 | Dimmer |\n| 2 | Position |\n"
            "\n## Patch\n\n"
            "- Fixture types: LED " +
                kX + "1 (1 distinct)\n- Universes (1): 1: 1 fixture, addresses 1" + kEn + "1\n- FIDs 1" +
                kEn +
                "1 (1 fixture)\n"
                "\nFull fixture table: run ma3_report with kind=patch (writes patch.md + patch.csv).\n");
  EXPECT_EQ(
      SummarizeShow(seqs, macros, pools, patch),
      (Lines{"2 sequences, 13 cues total", "1 macro, 3 lines total", "2 preset pools",
             "Fixture types: LED " + kX + "1 (1 distinct)",
             "Universes (1): 1: 1 fixture, addresses 1" + kEn + "1", "FIDs 1" + kEn + "1 (1 fixture)"}));

  EXPECT_EQ(
      FormatShow({}, {}, {}, {}),
      "# Show Overview\n\n## Sequences (0, 0 cues total)\n\n| Seq | Name | Cues |\n| --- | --- | --- |\n"
      "\n## Macros (0)\n\n| Macro | Name | Lines |\n| --- | --- | --- |\n"
      "\n## Preset pools (0)\n\n| Pool | Feature |\n| --- | --- |\n"
      "\n## Patch\n\n- No fixtures patched.\n"
      "\nFull fixture table: run ma3_report with kind=patch (writes patch.md + patch.csv).\n");
  EXPECT_EQ(
      SummarizeShow({{1.0, "S", 1}}, {}, {{1.0, "P"}}, {}),
      (Lines{"1 sequence, 1 cue total", "0 macros, 0 lines total", "1 preset pool", "No fixtures patched."}));
}

TEST(XMLElementTable, TitleTableSummary) {
  XMLData d{"Cue",
            "sequence-1.xml",
            {"No", "Name", "Comment"},
            {{{"No", "1"}, {"Name", "a"}, {"Comment", ""}},
             {{"No", "2"}, {"Name", " "}, {"Comment", "  "}},
             {{"No", "3"}, {"Name", "b"}},
             {{"No", "4"}, {"Name", "c"}, {"Comment", "\n"}}}};
  EXPECT_EQ(XMLTitle(d), "Cue " + kEm + " 4 elements from sequence-1.xml");
  Table t = XMLTable(d);
  EXPECT_EQ(t.Columns, d.Columns);
  EXPECT_EQ(t.Rows, (std::vector<Lines>{{"1", "a", ""}, {"2", " ", "  "}, {"3", "b", ""}, {"4", "c", "\n"}}));
  EXPECT_EQ(SummarizeXMLTable(d), (Lines{"4 Cue elements, 3 attributes", "Populated: No (4/4), Name (3/4)",
                                         "Always empty (1): Comment"}));

  XMLData one{"Macro", "m.xml", {"Name"}, {{{"Name", "x"}}}};
  EXPECT_EQ(XMLTitle(one), "Macro " + kEm + " 1 element from m.xml");
  EXPECT_EQ(SummarizeXMLTable(one), (Lines{"1 Macro element, 1 attribute", "Populated: Name (1/1)"}));

  XMLData bare{"Part", "s.xml", {}, {{}, {}}};
  EXPECT_EQ(SummarizeXMLTable(bare), (Lines{"2 Part elements, 0 attributes"}));
  EXPECT_EQ(XMLTable(bare).Rows, (std::vector<Lines>{{}, {}}));

  XMLData none{"Cue", "sequence-1.xml", {}, {}};
  EXPECT_EQ(XMLTitle(none), "Cue " + kEm + " 0 elements from sequence-1.xml");
  EXPECT_EQ(SummarizeXMLTable(none), (Lines{"No Cue elements in sequence-1.xml."}));
}

}  // namespace
