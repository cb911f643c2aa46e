#include "safety/safety.hpp"

#include "test_util.hpp"

namespace {

struct Case {
  std::string line;
  safety::CommandClass want;
};

void expectClasses(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(safety::Classify(c.line), c.want) << "line: " << c.line;
}

}  // namespace

TEST(Classify, FullKeywordsAndOptions) {
  using namespace safety;
  expectClasses({
      {"Delete Sequence 5", Destructive},
      {"  delete sequence 5", Destructive},
      {"\t\r\n\fDelete Sequence 5", Destructive},
      {"Deleted Sequence 5", Write},
      {"Delete1", Write},
      {"Delete_Sequence", Write},
      {"Delete-Sequence", Destructive},
      {"Delete", Destructive},
      {"Remove Fixture 3", Destructive},
      {"CUT Preset 4.1", Destructive},
      {"move Group 2 At Group 5", Destructive},
      {"Store Cue 3 /Overwrite", Destructive},
      {"store cue 3 /OVERWRITE", Destructive},
      {"STORE CUE 3 /oVeRwRiTe", Destructive},
      {"Store Cue 3 /OverwriteAll", Write},
      {"Store Cue 3 /Overwrites", Write},
      {"Store Cue 3 /Merge", Write},
      {"Store Cue 3 /NoConfirmation", Write},
      {"Store Cue 3 \"a/Overwrite\"", Destructive},
      {"Go+ Executor 201", Write},
      {"Select Delete", Write},  // only a segment's first word counts
      {"List Sequence", Read},
      {"  dump", Read},
      {"Export Macro 1", Read},
      {"Listing", Write},
      {"List /Overwrite", Destructive},
  });
}

// The console accepts abbreviated keywords and options; the guard must not
// let "Del" through where "Delete" is refused.
TEST(Classify, AbbreviationsOfDestructiveKeywords) {
  using namespace safety;
  expectClasses({
      {"Del Sequence 5", Destructive},
      {"del 5", Destructive},
      {"  DELE Macro 1", Destructive},
      {"Delet Seq 1", Destructive},
      {"Rem Fixture 1", Destructive},
      {"remo Fixture 1", Destructive},
      {"Remov Fixture 1", Destructive},
      {"Mov Group 1 At 2", Destructive},
      {"Del", Destructive},
      {"Del-5", Destructive},
      // Two letters are too short to mean Delete, Remove or Move; Cut is never shortened.
      {"De 5", Write},
      {"Re 5", Write},
      {"Mo Group 1", Write},
      {"Cu 5", Write},
      {"Cue 5", Write},
      // Words that are not prefixes stay harmless.
      {"Delay 2", Write},
      {"Remote 1", Write},
      {"Mover 1", Write},
      {"Dell 1", Write},
      {"Del5", Write},
      // Option abbreviations from two letters on.
      {"Store Cue 1 /ov", Destructive},
      {"Store Cue 1 /OV", Destructive},
      {"Store Cue 1 /Over", Destructive},
      {"Store Cue 1 /overwr", Destructive},
      {"Store Cue 1 /Overwrit", Destructive},
      {"Store Cue 1 /ov /Merge", Destructive},
      {"Store Cue 1 /ov=yes", Destructive},
      {"Store Cue 1 /o", Write},
      {"Store Cue 1 /Ovr", Write},
      {"Store Cue 1 /overx", Write},
      {"Store Cue 1 /Ov2", Write},
  });
}

TEST(Classify, SegmentsAndTheHighestClass) {
  using namespace safety;
  expectClasses({
      {"List; Delete Macro 1", Destructive},
      {"Delete Macro 1; List", Destructive},
      {"Go+ Executor 201; List", Write},
      {"List;List", Read},
      {" ; List ; ", Read},
      {"List;\xc2\xa0", Read},  // a segment of only Unicode white space is not classified
      {"", Write},
      {";;", Write},
      {" \t ", Write},
      {"List;Del 1", Destructive},
      {"List;Store Cue 1 /ov", Destructive},
      // A ";" inside quotes splits too, so a name cannot hide a command.
      {"Label Macro 1 \"a; Delete Sequence 1\"", Destructive},
      {"Label Macro 1 \"a;Del Sequence 1\"", Destructive},
      {"Label Macro 1 \"x\"; Delete Sequence 1; \"\"", Destructive},
  });
}

TEST(ClassifySegment, ClassifiesTheSegmentAsItStands) {
  EXPECT_EQ(safety::classifySegment("  Delete 1"), safety::Destructive);
  EXPECT_EQ(safety::classifySegment(" "), safety::Write);
  EXPECT_EQ(safety::classifySegment("List Sequence"), safety::Read);
  EXPECT_EQ(safety::classifySegment("x List Sequence"), safety::Write);
  EXPECT_LT(safety::rank(safety::Read), safety::rank(safety::Write));
  EXPECT_LT(safety::rank(safety::Write), safety::rank(safety::Destructive));
}

TEST(IsReadOnly, AcceptsOnlyOneTrueTwoYesInAnyCase) {
  struct RoCase {
    std::optional<std::string> value;
    bool want;
  } cases[] = {
      {std::nullopt, false}, {"", false},      {"1", true},   {"true", true},   {"TRUE", true},
      {"Yes", true},         {"yEs", true},    {" 1", false}, {"1 ", false},    {"on", false},
      {"0", false},          {"false", false}, {"y", false},  {"yes\n", false}, {"11", false},
  };
  for (const auto& c : cases) {
    testutil::ScopedEnv e("MA3_READ_ONLY", c.value);
    EXPECT_EQ(safety::IsReadOnly(), c.want) << c.value.value_or("<unset>");
  }
}
