/*
 * Compares the text that the command builders produce with literal strings, so spacing, quotes,
 * number form and line order are all pinned. Builders for a single command return one string,
 * while SetDimmer, SetAttribute and BuildMacro return a list of lines whose order counts. The last
 * test joins the builders to the guard: it feeds them text that closes its own quotes and passes
 * the result to safety::Classify, which must still see the smuggled command. A change in how
 * numbers or empty arguments are written therefore shows up in several tables at once.
 */
#include "commands/commands.hpp"

#include "safety/safety.hpp"
#include "test_util.hpp"

using commands::MacroLine;
using Lines = std::vector<std::string>;
using base::JSON;

// Each row runs its builder while the table is being set up, so a builder that throws ends the
// test before any row is compared. The rows fix the number form: 2.0 becomes 2, 0.5 stays 0.5, 1e6
// becomes 1000000 and -0.0 loses its sign. An empty range still leaves the space after the object
// type, as in "Channel ".
TEST(Builders, OneLineBuilders) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {commands::SelectObjects("Fixture", "1 Thru 10"), "Fixture 1 Thru 10"},
      {commands::SelectObjects("Group", "3"), "Group 3"},
      {commands::SelectObjects("Channel", ""), "Channel "},
      {commands::Clear(), "Clear"},
      {commands::SetMacroLineCommand(3, 1, "Go+ Executor 201"),
       "Set Macro 3.1 Property \"Command\" \"Go+ Executor 201\""},
      {commands::SetMacroLineWait(3, 1, 2.0), "Set Macro 3.1 Property \"Wait\" \"2\""},
      {commands::SetMacroLineWait(3, 2, "Follow"), "Set Macro 3.2 Property \"Wait\" \"Follow\""},
      {commands::SetMacroLineWait(3, 2, 0.5), "Set Macro 3.2 Property \"Wait\" \"0.5\""},
      {commands::Go("201"), "Go+ Executor 201"},
      {commands::Back("1.201"), "Go- Executor 1.201"},
      {commands::Off("201"), "Off Executor 201"},
      {commands::GotoCue(7, "201"), "Goto Cue 7 Executor 201"},
      {commands::GotoCue(2.5, "201"), "Goto Cue 2.5 Executor 201"},
      {commands::GotoCue(0.001, "1.201"), "Goto Cue 0.001 Executor 1.201"},
      {commands::SetFader("201", 0), "Executor 201 At 0"},
      {commands::SetFader("201", 75.5), "Executor 201 At 75.5"},
      // The console reads no exponent form.
      {commands::SetFader("201", 1e6), "Executor 201 At 1000000"},
      {commands::SetFader("201", 0.00001), "Executor 201 At 0.00001"},
      {commands::SetFader("201", -0.0), "Executor 201 At 0"},
      {commands::SetFader("201", -3), "Executor 201 At -3"},
      // Texts go in as they are: nothing trimmed, nothing checked.
      {commands::Go(" 201 "), "Go+ Executor  201 "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// An empty selection gives one line; other text goes first, as a line of its own. A single space
// counts as a selection too, as the Gobo1 row shows, so the test is for empty and not for blank.
// Values print by kind: null as <nil>, arrays in brackets with spaces between the items, objects
// as map[...] with sorted keys, so b:2 and a:x come out as map[a:x b:2].
TEST(Builders, DimmerAndAttributeWithAndWithoutSelection) {
  struct Case {
    Lines got, want;
  } cases[] = {
      {commands::SetDimmer(50.0, ""), {"At 50"}},
      {commands::SetDimmer(JSON(std::int64_t{50}), ""), {"At 50"}},
      {commands::SetDimmer("Full", "Group 2"), {"Group 2", "At Full"}},
      {commands::SetDimmer(37.5, ""), {"At 37.5"}},
      {commands::SetDimmer(1000000.0, ""), {"At 1000000"}},
      {commands::SetDimmer(1234567.8, ""), {"At 1234567.8"}},
      {commands::SetDimmer(0.0001, ""), {"At 0.0001"}},
      {commands::SetDimmer(1e-7, ""), {"At 0.0000001"}},
      {commands::SetDimmer(999999.0, ""), {"At 999999"}},
      {commands::SetDimmer(-0.0, ""), {"At 0"}},
      {commands::SetDimmer(JSON(std::int64_t{1000000}), ""), {"At 1000000"}},
      {commands::SetDimmer(true, ""), {"At true"}},
      {commands::SetDimmer(JSON(), ""), {"At <nil>"}},
      {commands::SetDimmer(JSON::array({1.0, "Thru", 5.0}), ""), {"At [1 Thru 5]"}},
      {commands::SetDimmer(JSON::object({{"b", 2.0}, {"a", "x"}}), ""), {"At map[a:x b:2]"}},
      {commands::SetAttribute("Pan", 45.0, ""), {"Attribute \"Pan\" At 45"}},
      {commands::SetAttribute("Zoom", 2e6, ""), {"Attribute \"Zoom\" At 2000000"}},
      {commands::SetAttribute("Tilt", -12.5, "Fixture 1 Thru 4"),
       {"Fixture 1 Thru 4", "Attribute \"Tilt\" At -12.5"}},
      {commands::SetAttribute("Gobo1", "Open", " "), {" ", "Attribute \"Gobo1\" At Open"}},
  };
  // Comparing whole lists checks the number and order of the lines too: the selection has to come
  // before the value that acts on it.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The expected order is store, label, one Insert per entry between the two ChangeDestination
// lines, then the Set lines. The Set lines come after the return to Root and name macro and line
// in full, counted from 1, as in 4.1 and 4.2.
TEST(BuildMacro, StoresLabelsInsertsAndSetsEachLine) {
  // A null wait produces no Wait line, so the first entry yields one Set line and the second, with
  // 2.0, yields two.
  const std::vector<MacroLine> two = {{"ClearAll", JSON()}, {"Go+ Executor 201", 2.0}};
  EXPECT_EQ(commands::BuildMacro(4, two, "Reset"),
            (Lines{
                "Store Macro 4",
                "Label Macro 4 \"Reset\"",
                "ChangeDestination Macro 4",
                "Insert",
                "Insert",
                "ChangeDestination Root",
                "Set Macro 4.1 Property \"Command\" \"ClearAll\"",
                "Set Macro 4.2 Property \"Command\" \"Go+ Executor 201\"",
                "Set Macro 4.2 Property \"Wait\" \"2\"",
            }));
  // Leaving out the fourth argument means the same as true: the lines are inserted.
  EXPECT_EQ(commands::BuildMacro(4, two, "Reset", true), commands::BuildMacro(4, two, "Reset"));
  // With false, the Insert lines and both ChangeDestination lines go, while Store, Label and the
  // Set lines stay the same.
  EXPECT_EQ(commands::BuildMacro(4, two, "Reset", false),
            (Lines{
                "Store Macro 4",
                "Label Macro 4 \"Reset\"",
                "Set Macro 4.1 Property \"Command\" \"ClearAll\"",
                "Set Macro 4.2 Property \"Command\" \"Go+ Executor 201\"",
                "Set Macro 4.2 Property \"Wait\" \"2\"",
            }));
  // Without entries there is nothing to insert, so the destination is not changed either, although
  // inserting is on by default. An empty label leaves out the Label line instead of writing an
  // empty name.
  EXPECT_EQ(commands::BuildMacro(9, {}, "Empty"), (Lines{"Store Macro 9", "Label Macro 9 \"Empty\""}));
  EXPECT_EQ(commands::BuildMacro(9, {}, ""), (Lines{"Store Macro 9"}));
  // A wait may also be text, which goes between the quotes unchanged.
  EXPECT_EQ(
      commands::BuildMacro(2, {{"Go", "Go"}, {"Off", "Follow"}}, "", true),
      (Lines{"Store Macro 2", "ChangeDestination Macro 2", "Insert", "Insert", "ChangeDestination Root",
             "Set Macro 2.1 Property \"Command\" \"Go\"", "Set Macro 2.1 Property \"Wait\" \"Go\"",
             "Set Macro 2.2 Property \"Command\" \"Off\"", "Set Macro 2.2 Property \"Wait\" \"Follow\""}));
}

// Insert adds lines at the macro's end: the texts go into those new lines and
// never over the ones the macro has. Without creating, lines 1 to N are meant.
TEST(BuildMacro, WritesIntoTheInsertedLinesAfterTheExistingOnes) {
  const std::vector<MacroLine> two = {{"ClearAll", JSON()}, {"Go+ Executor 201", "Go"}};
  EXPECT_EQ(commands::BuildMacro(4, two, "", true, 4),
            (Lines{"Store Macro 4", "ChangeDestination Macro 4", "Insert", "Insert", "ChangeDestination Root",
                   "Set Macro 4.5 Property \"Command\" \"ClearAll\"",
                   "Set Macro 4.6 Property \"Command\" \"Go+ Executor 201\"",
                   "Set Macro 4.6 Property \"Wait\" \"Go\""}));
  EXPECT_EQ(commands::BuildMacro(4, two, "", false, 4),
            (Lines{"Store Macro 4", "Set Macro 4.1 Property \"Command\" \"ClearAll\"",
                   "Set Macro 4.2 Property \"Command\" \"Go+ Executor 201\"",
                   "Set Macro 4.2 Property \"Wait\" \"Go\""}));
  EXPECT_EQ(commands::BuildMacro(4, {}, "", true, 4), (Lines{"Store Macro 4"}));
}

// A sequence of 0 or below leaves out the Sequence part, as the row with -3 shows. An unlisted
// spelling of the mode is not an error: "Merge", "OVERWRITE" and "replace" end in /NoConfirmation,
// just like "new" and an empty mode.
TEST(StoreCue, SequencePrefixNameAndModeOption) {
  struct Case {
    double cue;
    std::int64_t seq;
    std::string name, mode, want;
  } cases[] = {
      // Cue numbers are decimals, written in their shortest plain form.
      {2.5, 1, "", "new", "Store Sequence 1 Cue 2.5 /NoConfirmation"},
      {0.001, 1, "", "new", "Store Sequence 1 Cue 0.001 /NoConfirmation"},
      {10.0, 1, "", "new", "Store Sequence 1 Cue 10 /NoConfirmation"},
      {1000000.5, 1, "", "new", "Store Sequence 1 Cue 1000000.5 /NoConfirmation"},
      {5, 2, "Intro", "merge", "Store Sequence 2 Cue 5 \"Intro\" /Merge"},
      {5, 0, "", "", "Store Cue 5 /NoConfirmation"},
      {5, 0, "", "new", "Store Cue 5 /NoConfirmation"},
      {5, 0, "", "Merge", "Store Cue 5 /NoConfirmation"},
      {5, 0, "", "OVERWRITE", "Store Cue 5 /NoConfirmation"},
      {5, 0, "", "replace", "Store Cue 5 /NoConfirmation"},
      {5, 1, "", "overwrite", "Store Sequence 1 Cue 5 /Overwrite"},
      {5, -3, "Outro", "new", "Store Cue 5 \"Outro\" /NoConfirmation"},
      {0, 0, "", "", "Store Cue 0 /NoConfirmation"},
      {7, 2, "Say \"Hi\"", "merge", "Store Sequence 2 Cue 7 \"Say \"Hi\"\" /Merge"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::StoreCue(c.cue, c.seq, c.name, c.mode), c.want);
}

// Sequences 0 and -1 leave out the Sequence part, as in StoreCue. The value is put in quotes
// whatever its type, so 2.5, false and null become "2.5", "false" and "<nil>", and 1e-7 is written
// out as 0.0000001.
TEST(SetCueProperty, QuotesPropertyAndValueOfAnyType) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {commands::SetCueProperty(4, "TrigType", "Follow", 1),
       "Set Sequence 1 Cue 4 Property \"TrigType\" \"Follow\""},
      {commands::SetCueProperty(4, "TrigTime", 2.5, 0), "Set Cue 4 Property \"TrigTime\" \"2.5\""},
      {commands::SetCueProperty(4, "TrigTime", 2.5, -1), "Set Cue 4 Property \"TrigTime\" \"2.5\""},
      {commands::SetCueProperty(4, "Fade", 1e-7, 3), "Set Sequence 3 Cue 4 Property \"Fade\" \"0.0000001\""},
      {commands::SetCueProperty(4.25, "Name", "x", 3), "Set Sequence 3 Cue 4.25 Property \"Name\" \"x\""},
      {commands::SetCueProperty(4, "TrigTime", JSON(std::int64_t{2}), 3),
       "Set Sequence 3 Cue 4 Property \"TrigTime\" \"2\""},
      {commands::SetCueProperty(4, "MIB", false, 3), "Set Sequence 3 Cue 4 Property \"MIB\" \"false\""},
      {commands::SetCueProperty(4, "Note", JSON(), 3), "Set Sequence 3 Cue 4 Property \"Note\" \"<nil>\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Names are not escaped (the console has none inside quotes), so a name can
// close its quotes; the tools refuse such names (quotable). Should one get
// through, the guard splits the built line where the console does, so what it
// smuggles in is still caught.
TEST(Builders, AQuoteBreakoutIsStillCaughtByTheGuard) {
  // The first quote closes the one the builder opened, the semicolon ends the command, and the
  // last quote pairs up with the builder's closing one.
  const std::string evil = "x\"; Delete Sequence 1; \"";
  // The same trick with shortened words and no spaces around the semicolons, so the guard may rely
  // on neither.
  const std::string evilAbbrev = "x\";Del Seq 1;\"";
  // There is no second command here: the text closes the quotes and adds an option to the same
  // line.
  const std::string evilOption = "x\" /ov \"";
  // Index 0 takes the Attribute line, which comes first because the selection is empty; index 1
  // takes the Label line, which follows Store Macro 1. The Go and SetFader entries need no quote
  // to break out, since the executor text goes in unquoted.
  std::vector<std::string> built = {
      commands::StoreCue(5, 1, evil, "new"),         commands::StoreCue(5, 1, evilAbbrev, "merge"),
      commands::StoreCue(5, 1, evilOption, "merge"), commands::SetCueProperty(4, "Note", evil, 1),
      commands::SetCueProperty(4, evil, "x", 1),     commands::SetMacroLineCommand(1, 1, evil),
      commands::SetMacroLineWait(1, 1, evilAbbrev),  commands::SetAttribute(evil, 1.0, "")[0],
      commands::BuildMacro(1, {}, evil)[1],          commands::Go("201; Delete Sequence 1"),
      commands::SetFader("201;Remove Fixture 1", 0),
  };
  for (const auto& line : built) EXPECT_EQ(safety::Classify(line), safety::Destructive) << line;
  // Shows that the name went in unescaped: its own last quote and the builder's closing quote
  // stand side by side.
  EXPECT_EQ(commands::StoreCue(5, 1, evil, "new"),
            "Store Sequence 1 Cue 5 \"x\"; Delete Sequence 1; \"\" /NoConfirmation");
  // Harmless quotes stay what they were.
  EXPECT_EQ(safety::Classify(commands::StoreCue(5, 1, "Say \"Hi\"", "new")), safety::Write);
  for (const auto& text : {evil, evilAbbrev, evilOption}) EXPECT_FALSE(commands::quotable(text)) << text;
  // Without a double quote the text cannot leave its quotes, so a semicolon, single quotes and a
  // slash option are accepted.
  EXPECT_TRUE(commands::quotable("Verse; Chorus 'B' /Overwrite"));
  EXPECT_TRUE(commands::quotable(""));
}
