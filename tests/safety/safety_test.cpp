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
      {"Mo Group 1 At 2", Destructive},  // no other keyword starts with Mo
      {"Del", Destructive},
      {"Del-5", Destructive},
      // Two letters are too short to mean Delete or Remove; Cut is never shortened.
      {"De 5", Write},
      {"Re 5", Write},
      {"Cu 5", Write},
      {"Cue 5", Write},
      // Words that are not prefixes stay harmless.
      {"Delay 2", Write},
      {"Remote 1", Write},
      {"Mover 1", Write},
      {"Dell 1", Write},
      {"Del5", Write},
      // Option abbreviations from one letter on: no other option starts with o.
      {"Store Sequence 1 Cue 1 /o", Destructive},
      {"Store Cue 1 /O", Destructive},
      {"Store Cue 1 /o /Merge", Destructive},
      {"Store Cue 1 /o;", Destructive},
      {"Store Cue 1 /ov", Destructive},
      {"Store Cue 1 /OV", Destructive},
      {"Store Cue 1 /Over", Destructive},
      {"Store Cue 1 /overwr", Destructive},
      {"Store Cue 1 /Overwrit", Destructive},
      {"Store Cue 1 /ov /Merge", Destructive},
      {"Store Cue 1 /ov=yes", Destructive},
      {"Store Cue 1 /Ovr", Write},
      {"Store Cue 1 /off", Write},
      {"Store Cue 1 /o2", Write},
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
      {"Label Macro 1 \"x\"; Delete Sequence 1; \"\"", Destructive},
  });
}

// Commands are split where the console splits them: at ";" outside quotes
// and at every line break; and, should a console split at every ";", there
// too. The guard keeps the worst reading.
TEST(Classify, SplitsLikeTheConsole) {
  using namespace safety;
  expectClasses({
      // Inside quotes a ";" is part of the name, unless the console splits there.
      {"Label Macro 1 \"a;Delete Sequence 1\"", Destructive},
      {"Label Macro 1 \"a; Delete Sequence 1\"", Destructive},
      {"Label Macro 1 \"a; Go+ Executor 1\"", Write},
      {"Label Macro 1 \"a; List\"", Write},
      {"Label Macro 1 \"a;\"", Write},
      {"Label Macro 1 'a;Del Sequence 1'", Destructive},
      {"Label Macro 1 \"Bob's; Delete Sequence 1\"", Destructive},
      {"Label Macro 1 \"open; Delete Sequence 1", Destructive},
      {"Store Cue 1 \"x;Store Group 2\"", Destructive},
      // A quoted /Merge merges nothing when the line is split at the ";".
      {"Label Macro 1 \"a; Store Group 2 /Merge\"", Write},
      // A quote of one kind inside one of the other hides nothing, however the
      // console reads single quotes.
      {"Label Macro 1 'it\"s'; Delete Sequence 1", Destructive},
      {"Label Macro 1 it's; Delete Sequence 1", Destructive},
      // Line breaks end a command, inside quotes too.
      {"Label Macro 1 \"x\"\nDelete Sequence 2", Destructive},
      {"Label Macro 1 \"x\nDelete Sequence 2\"", Destructive},
      {"Clear\rDel 2", Destructive},
      {"Clear\xe2\x80\xa8"
       "Delete Sequence 2",
       Destructive},  // U+2028
      {"Clear\xc2\x85"
       "Delete Sequence 2",
       Destructive},  // U+0085
      {"List\n\n", Read},
  });
}

// A store replaces the content of what it stores onto, unless it merges; a
// cue store merges by default, and Store Macro keeps the macro's lines.
TEST(Classify, StoresThatReplace) {
  using namespace safety;
  expectClasses({
      {"Store Group 1", Destructive},
      {"Fixture 1 Thru 2; Store Group 1", Destructive},
      {"Fixture 1; At 77; Store Preset 1.1", Destructive},
      {"store preset 4.2 \"Red\"", Destructive},
      {"Store Group1", Destructive},
      {"Stor Gr 3", Destructive},
      {"St Group 3", Destructive},
      {"Store World 2", Destructive},
      {"Store MAtricks 1", Destructive},
      {"Store Ma 1", Destructive},  // Macro or MAtricks: the worse
      {"Store Page 2", Destructive},
      {"Store /NoConfirmation Group 1", Destructive},
      {"Store Group 1 /Merge", Write},
      {"Store Group 1 /merge /NoConfirmation", Write},
      {"Store /Merge Preset 1.1", Write},
      {"Store Group 1/Merge", Write},
      {"Store Group 1 /Merged", Destructive},
      {"Store Group 1 \"x /Merge\"", Destructive},  // a name, not the option
      {"Store Group 1 /Merge /Overwrite", Destructive},
      {"Store Group 1 /Merge /o", Destructive},
      // Cue stores keep the documented default; Store Macro creates or keeps.
      {"Store", Write},
      {"Store 5", Write},
      {"Store Cue 5 /NoConfirmation", Write},
      {"Store Sequence 2 Cue 3.5 /NoConfirmation", Write},
      {"Store Seq 2", Write},
      {"Store Exec 201", Write},
      {"Store Executor 1.201 \"Intro\"", Write},
      {"Store Macro 5", Write},
      {"Store Macro 5 \"Intro\"", Write},
      {"Store \"Intro\"", Write},
      {"Stored Group 1", Write},
      {"Stomp Group 1", Write},
      {"Label Group 1 \"Store Group 2\"", Write},
      // Taking values out of what is stored.
      {"Store Cue 3 /Remove", Destructive},
      {"Store Sequence 1 Cue 2 /rem", Destructive},
      {"Store Cue 3 /Remov", Destructive},
      {"Store Cue 3 /Release", Write},
      {"Store Cue 3 /Re", Write},
      // Inside stored commands, as if sent now.
      {"Set Macro 4.1 Property \"Command\" \"Store Group 1\"", Destructive},
      {"Set Sequence 1 Cue 2 Property \"Command\" \"Store Preset 1.1\"", Destructive},
      {"Set Macro 4.1 Property \"Command\" \"Store Group 1 /Merge\"", Write},
  });
}

// Commands that replace or delete the show file, or overwrite or discard
// stored data.
TEST(Classify, ShowLevelAndOverwritingCommands) {
  using namespace safety;
  expectClasses({
      {"NewShow \"x\"", Destructive},
      {"newshow", Destructive},
      {"NewSh", Destructive},
      {"LoadShow \"Festival\"", Destructive},
      {"LoadSh \"Festival\"", Destructive},
      {"DeleteShow \"Festival\"", Destructive},
      {"deletesho \"Festival\"", Destructive},
      {"SaveShow \"Festival\"", Destructive},
      {"SaveShow", Destructive},
      {"Clone Fixture 1 At Fixture 2", Destructive},
      {"Clo 1 At 2", Destructive},
      {"Oops", Destructive},
      {"oop", Destructive},
      {"Unblock Sequence 1 Cue 3", Destructive},
      {"Unb Sequence 1", Destructive},
      {"Assign Sequence 4 At Page 2.301", Destructive},
      {"Assign Sequence 4 At Executor 201", Destructive},
      {"As Seq 4 At Exec 201", Destructive},
      {"Go+; Oops", Destructive},
      {"Set Macro 1.1 Property \"Command\" \"Oops\"", Destructive},
      // Words that only begin like them.
      {"Load Sequence 1 Cue 2", Write},
      {"Loader 1", Write},
      {"Show 1", Write},
      {"News", Write},
      {"Close", Write},
      {"Block Sequence 1 Cue 3", Write},
      {"Unlock", Write},
      {"Ask", Write},
      {"Label Macro 1 \"Oops\"", Write},
  });
}

// The console skips any white space before a keyword; the guard skips that,
// every control character and invisible characters.
TEST(Classify, AnythingBlankBeforeTheKeyword) {
  using namespace safety;
  expectClasses({
      {"\vDelete Sequence 3", Destructive},
      {"\x01\x1f\x7f Delete Sequence 3", Destructive},
      {"\xc2\xa0"
       "Delete Sequence 3",
       Destructive},                               // no-break space
      {"\xe3\x80\x80Rem Fixture 1", Destructive},  // ideographic space
      {"\xe2\x80\x8b\xef\xbb\xbf"
       "Delete Sequence 3",
       Destructive},  // zero-width space, BOM
      {"\xc2\x9f"
       "Delete Sequence 3",
       Destructive},  // a C1 control
      {"\xc2\xa0List", Read},
      {"x\vDelete Sequence 3", Write},
      {"\xff"
       "Delete Sequence 3",
       Write},  // an invalid byte is not blank
  });
}

// A Command property holds a command line that runs later (a macro line, a
// cue's command): its text is classified as if it were sent now.
TEST(Classify, StoredCommandsAsIfSent) {
  using namespace safety;
  expectClasses({
      {"Set Macro 9.1 Property \"Command\" \"Delete Sequence 2\"", Destructive},
      {"Set Sequence 1 Cue 4 Property \"Command\" \"Go+; Del Seq 2\"", Destructive},
      {"set macro 9.1 property command \"Store Cue 1 /o\"", Destructive},
      {"Set Macro 9.1 \"COMMAND\" 'Delete Sequence 2'", Destructive},
      {"Set Macro 9.1 Property Command Delete", Destructive},  // unquoted: the rest of the command
      {"Set Macro 9.1 Property \"Command\" \"Delete Sequence 2", Destructive},
      {"Set Macro 9.1 Property \"Command\" \"\vDelete Sequence 2\"", Destructive},
      // A stored command that stores a command.
      {"Set Macro 9.1 Property \"Command\" 'Set Macro 8.1 Property \"Command\" \"Delete Sequence 2\"'",
       Destructive},
      {"Set Macro 9.1 Property \"Command\" \"Go+ Executor 201\"", Write},
      {"Set Macro 9.1 Property \"Command\" \"List\"", Write},
      {"Set Macro 9.1 Property \"Command\" \"\"", Write},
      {"Set Macro 9.1 Property \"Command\"", Write},
      {"Set Macro 9.1 Property \"Name\" \"Delete Sequence 2\"", Write},
      {"Label Cue 1 \"Remove haze\"", Write},
      {"Set Sequence 1 Property \"CommandEnable\" \"Yes\"", Write},
      {"Set Macro 9.1 Property \"Commands\" \"Delete Sequence 2\"", Write},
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

TEST(controlCharacter, FindsTheFirstOne) {
  const std::vector<std::pair<std::string, std::optional<long>>> cases = {
      {"Store Cue 1 \"Intro\" /Merge", std::nullopt},
      {"Label Macro 1 \"Caf\xc3\xa9 \xe2\x80\x94 \xc2\xa0\"", std::nullopt},  // é, dash, no-break space
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},
      {"\vDelete Sequence 3", 0x0B},
      {"Clear\tAt 5 \"a\tb\"", std::nullopt},
      {"Clear\nDelete", 0x0A},
      {"Clear\r", 0x0D},
      {std::string("Clear\0Delete", 12), 0x00},
      {"x\x7f", 0x7F},
      {"x\xc2\x85", 0x85},
      {"x\xe2\x80\xa9", 0x2029},
      {"a\x1b\x01", 0x1B},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(safety::controlCharacter(line), want) << line;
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
    EXPECT_EQ(safety::IsReadOnly(testutil::envWith({{"MA3_READ_ONLY", c.value}})), c.want)
        << c.value.value_or("<unset>");
  }
}
