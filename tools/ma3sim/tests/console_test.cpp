#include "ma3sim/console.hpp"

#include <functional>

#include "base/json.hpp"
#include "test_show.hpp"
#include "test_util.hpp"

namespace ma3sim {
namespace {

Show testShow() {
  auto s = loadShow(testshow::kShow);
  EXPECT_TRUE(s.has_value()) << s.error().message();
  return *s;
}

double progValue(const Show& s, int fid, const std::string& attr) {
  auto f = s.programmer.find(fid);
  if (f == s.programmer.end()) return -1;
  auto v = f->second.find(attr);
  return v == f->second.end() ? -1 : v->second;
}

const Cue* cueOf(const Show& s, int seq, CueNo no) {
  const Sequence* q = s.sequence(seq);
  return q ? findCue(*q, no) : nullptr;
}

struct Case {
  const char* name;
  std::vector<std::string> setup;
  std::string line;
  std::function<void(const Show&)> check;
};

// Runs each case on a fresh test show: the setup lines, then the line under
// test, which must succeed, then the case's check of the show.
void expectCases(const std::vector<Case>& cases) {
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Console console(testShow());
    for (const auto& l : tc.setup) ASSERT_EQ(console.execute(l), Outcome::Ok) << l;
    EXPECT_EQ(console.execute(tc.line), Outcome::Ok) << tc.line;
    tc.check(console.show());
  }
}

// Selections add and take away fixtures, in the order given.
TEST(ConsoleTest, SelectionCommands) {
  expectCases({
      {"fixture range",
       {},
       "Fixture 1 Thru 3",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{0, 1, 2}));
       }},
      {"reverse range, abbreviated, lower case",
       {},
       "fix 3 thru 1",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{2, 1, 0}));
       }},
      {"plus and minus",
       {},
       "Fixture 1 Thru 4 - 2 + 11",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{0, 2, 3, 4}));
       }},
      {"group minus a fixture",
       {},
       "Group 1 - Fixture 3",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{0, 1, 3}));
       }},
      {"group keeps its order",
       {},
       "Group 2",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{5, 4}));
       }},
      {"open range",
       {},
       "Fixture 4 Thru",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{3, 4, 5}));
       }},
      {"channel", {}, "Channel 2", [](const Show& s) { EXPECT_EQ(s.selection, (std::vector<int>{1})); }},
      {"bare numbers select fixtures",
       {},
       "1 Thru 2",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{0, 1}));
       }},
      {"minus takes from the selection",
       {"Fixture 1 Thru 3"},
       "- Fixture 2",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{0, 2}));
       }},
      {"a fixture taken away and added again goes last",
       {},
       "Fixture 1 Thru 3 - 2 + 2",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{0, 2, 1}));
       }},
      {"selections add up",
       {},
       "Fixture 1; Fixture 2",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{0, 1}));
       }},
      {"a value starts the next selection afresh",
       {"Fixture 1 At 50"},
       "Fixture 2",
       [](const Show& s) { EXPECT_EQ(s.selection, (std::vector<int>{1})); }},
      {"plus keeps the selection after a value",
       {"Fixture 1 At 50"},
       "+ Fixture 2",
       [](const Show& s) {
         EXPECT_EQ(s.selection, (std::vector<int>{0, 1}));
       }},
  });
}

// Values land on the selected fixtures that have the attribute.
TEST(ConsoleTest, ValueCommands) {
  expectCases({
      {"at a number",
       {"Fixture 1 Thru 2"},
       "At 37.5",
       [](const Show& s) {
         EXPECT_EQ(progValue(s, 1, "Dimmer"), 37.5);
         EXPECT_EQ(progValue(s, 2, "Dimmer"), 37.5);
         EXPECT_TRUE(s.valueSinceSelection);
       }},
      {"at full on one line",
       {},
       "Group 2 At Full",
       [](const Show& s) { EXPECT_EQ(progValue(s, 11, "Dimmer"), 100); }},
      {"dimmer is clamped",
       {},
       "Fixture 1 At 150",
       [](const Show& s) { EXPECT_EQ(progValue(s, 1, "Dimmer"), 100); }},
      {"at off",
       {"Fixture 1 At 50"},
       "At Off",
       [](const Show& s) { EXPECT_EQ(progValue(s, 1, "Dimmer"), 0); }},
      {"at a preset",
       {},
       "Fixture 11 At Preset 2.1",
       [](const Show& s) {
         EXPECT_EQ(progValue(s, 11, "Pan"), 0);
         EXPECT_EQ(progValue(s, 11, "Tilt"), 10);
       }},
      {"attribute only where the fixture has it",
       {"Fixture 1 + 11"},
       "Attribute \"Pan\" At 45",
       [](const Show& s) {
         EXPECT_EQ(progValue(s, 11, "Pan"), 45);
         EXPECT_EQ(progValue(s, 1, "Pan"), -1);
       }},
      {"attribute name in single quotes, any case",
       {"Fixture 12"},
       "attr 'tilt' at -20",
       [](const Show& s) { EXPECT_EQ(progValue(s, 12, "Tilt"), -20); }},
  });
}

// Clear and Off take the selection or programmer values away.
TEST(ConsoleTest, ClearAndOffCommands) {
  expectCases({
      {"clear drops the selection first",
       {"Fixture 1 At 50"},
       "Clear",
       [](const Show& s) {
         EXPECT_TRUE(s.selection.empty());
         EXPECT_EQ(progValue(s, 1, "Dimmer"), 50);
       }},
      {"clear twice drops the values",
       {"Fixture 1 At 50"},
       "Clear; Clear",
       [](const Show& s) { EXPECT_TRUE(s.programmer.empty()); }},
      {"clear all",
       {"Fixture 1 At 50"},
       "ClearAll",
       [](const Show& s) { EXPECT_TRUE(s.selection.empty() && s.programmer.empty()); }},
      {"off on fixtures releases their values",
       {"Fixture 1 Thru 2 At 50"},
       "Off Fixture 1",
       [](const Show& s) {
         EXPECT_EQ(progValue(s, 1, "Dimmer"), -1);
         EXPECT_EQ(progValue(s, 2, "Dimmer"), 50);
       }},
  });
}

// Macros are stored, named, filled line by line and run.
TEST(ConsoleTest, MacroCommands) {
  expectCases({
      {"store macro creates it",
       {},
       "Store Macro 7",
       [](const Show& s) {
         ASSERT_TRUE(s.macro(7));
         EXPECT_EQ(s.macro(7)->name, "Macro 7");
         EXPECT_TRUE(s.macro(7)->lines.empty());
       }},
      {"the macro builder's lines",
       {},
       "Store Macro 7; Label Macro 7 \"Intro\"; ChangeDestination Macro 7; Insert; Insert; ChangeDestination "
       "Root; "
       "Set Macro 7.1 Property \"Command\" \"Go+ Executor 201\"; Set Macro 7.2 Property \"Wait\" \"2\"",
       [](const Show& s) {
         const Macro* m = s.macro(7);
         ASSERT_TRUE(m);
         EXPECT_EQ(m->name, "Intro");
         ASSERT_EQ(m->lines.size(), 2u);
         EXPECT_EQ(m->lines[0].command, "Go+ Executor 201");
         EXPECT_TRUE(m->lines[0].wait.is_null());
         EXPECT_EQ(m->lines[1].wait, 2.0);
         EXPECT_EQ(s.destinationMacro, 0);
       }},
      {"store on an existing macro keeps its lines",
       {},
       "Store Macro 1",
       [](const Show& s) { EXPECT_EQ(s.macro(1)->lines.size(), 2u); }},
      {"cd is ChangeDestination",
       {},
       "cd Macro 2; Insert; cd ..",
       [](const Show& s) {
         EXPECT_EQ(s.macro(2)->lines.size(), 1u);
         EXPECT_EQ(s.destinationMacro, 0);
       }},
      {"insert at a position",
       {},
       "ChangeDestination Macro 1; Insert 1",
       [](const Show& s) {
         EXPECT_EQ(s.macro(1)->lines[0].command, "");
         EXPECT_EQ(s.macro(1)->lines[1].command, "Fixture 1");
       }},
      {"wait words",
       {},
       "Set Macro 1.2 Property 'Wait' 'go'",
       [](const Show& s) { EXPECT_EQ(s.macro(1)->lines[1].wait, "Go"); }},
      {"set without Property",
       {},
       "Set Macro 1.1 \"Command\" \"Clear\"",
       [](const Show& s) { EXPECT_EQ(s.macro(1)->lines[0].command, "Clear"); }},
      {"a quoted ; does not split",
       {},
       "Label Macro 1 \"a;b\"",
       [](const Show& s) { EXPECT_EQ(s.macro(1)->name, "a;b"); }},
      {"keywords in capitals",
       {},
       "LABEL MACRO 1 \"x\"",
       [](const Show& s) { EXPECT_EQ(s.macro(1)->name, "x"); }},
      {"macro by name",
       {},
       "Label Macro \"Two\" \"Deux\"",
       [](const Show& s) { EXPECT_EQ(s.macro(2)->name, "Deux"); }},
      {"a macro line's command runs with the macro",
       {"cd Macro 2; Insert; cd ..", "Set Macro 2.1 Property \"Command\" \"Delete Sequence 2\""},
       "Macro 2",
       [](const Show& s) { EXPECT_FALSE(s.sequence(2)); }},
      {"run a macro", {}, "Macro 1", [](const Show& s) { EXPECT_EQ(progValue(s, 1, "Dimmer"), 25); }},
  });
}

// Store puts the programmer into cues, groups and sequences; Set and Label change cues.
TEST(ConsoleTest, StoreAndCueCommands) {
  expectCases({
      {"store a new cue from the programmer",
       {"Fixture 1 At 40"},
       "Store Sequence 1 Cue 4 \"New\" /NoConfirmation",
       [](const Show& s) {
         const Cue* c = cueOf(s, 1, 4000);
         ASSERT_TRUE(c);
         EXPECT_EQ(c->name, "New");
         EXPECT_EQ(c->values.at(1).at("Dimmer"), 40);
       }},
      {"store a fractional cue in the selected sequence",
       {},
       "Store Cue 1.5",
       [](const Show& s) { EXPECT_TRUE(cueOf(s, 1, 1500)); }},
      {"store merge keeps other values",
       {"Fixture 2 At 10"},
       "Store Sequence 1 Cue 1 /Merge",
       [](const Show& s) {
         const Cue* c = cueOf(s, 1, 1000);
         EXPECT_EQ(c->values.at(1).at("Dimmer"), 100);
         EXPECT_EQ(c->values.at(2).at("Dimmer"), 10);
         EXPECT_EQ(c->name, "First");
       }},
      {"store overwrite replaces the values",
       {"Fixture 2 At 10"},
       "Store Sequence 1 Cue 1 /Overwrite",
       [](const Show& s) {
         const Cue* c = cueOf(s, 1, 1000);
         EXPECT_EQ(c->values.size(), 1u);
         EXPECT_EQ(c->values.at(2).at("Dimmer"), 10);
       }},
      {"/o is the short form of /Overwrite",
       {"Fixture 2 At 10"},
       "Store Sequence 1 Cue 1 /o",
       [](const Show& s) { EXPECT_EQ(cueOf(s, 1, 1000)->values.size(), 1u); }},
      {"store into a new sequence creates it",
       {},
       "Store Sequence 9 Cue 1",
       [](const Show& s) {
         ASSERT_TRUE(s.sequence(9));
         EXPECT_EQ(s.sequence(9)->cues.size(), 1u);
       }},
      {"store group from the selection",
       {"Fixture 3 + 1"},
       "Store Group 5 \"Pair\"",
       [](const Show& s) {
         ASSERT_TRUE(s.group(5));
         EXPECT_EQ(s.group(5)->fids, (std::vector<int>{3, 1}));
         EXPECT_EQ(s.group(5)->name, "Pair");
       }},
      {"select a sequence",
       {},
       "Sequence 2; Store Cue 7",
       [](const Show& s) { EXPECT_TRUE(cueOf(s, 2, 7000)); }},

      {"trigger type",
       {},
       "Set Sequence 1 Cue 2 Property \"TrigType\" \"follow\"",
       [](const Show& s) { EXPECT_EQ(cueOf(s, 1, 2000)->trigType, "Follow"); }},
      {"cue fade in the selected sequence",
       {},
       "Set Cue 2 Property \"CueFade\" \"2.5\"",
       [](const Show& s) { EXPECT_EQ(cueOf(s, 1, 2000)->fade, 2.5); }},
      {"cue command",
       {},
       "Set Sequence 1 Cue 2.5 Property \"Command\" \"Go+ Executor 202\"",
       [](const Show& s) { EXPECT_EQ(cueOf(s, 1, 2500)->command, "Go+ Executor 202"); }},
      {"label a cue",
       {},
       "Label Sequence 2 Cue 2 \"Bee\"",
       [](const Show& s) { EXPECT_EQ(cueOf(s, 2, 2000)->name, "Bee"); }},
  });
}

// Playback moves through cues; executors carry faders.
TEST(ConsoleTest, PlaybackCommands) {
  expectCases({
      {"go starts at the first cue",
       {},
       "Go+ Executor 201",
       [](const Show& s) {
         EXPECT_TRUE(s.sequence(1)->active);
         EXPECT_EQ(s.sequence(1)->currentCue, 1000);
       }},
      {"go runs on through follow cues",
       {"Go+ Executor 201"},
       "Go+ Exec 201",
       [](const Show& s) { EXPECT_EQ(s.sequence(1)->currentCue, 2500); }},
      {"goto runs the cue's command",
       {},
       "Goto Cue 3 Executor 201",
       [](const Show& s) {
         EXPECT_EQ(s.sequence(1)->currentCue, 3000);
         EXPECT_EQ(s.sequence(2)->currentCue, 1000);
       }},
      {"go at the end wraps around",
       {"Goto Cue 3 Executor 201"},
       "Go+ Executor 201",
       [](const Show& s) { EXPECT_EQ(s.sequence(1)->currentCue, 1000); }},
      {"go back from off loads the last cue",
       {},
       "Go- Executor 201",
       [](const Show& s) { EXPECT_EQ(s.sequence(1)->currentCue, 3000); }},
      {"go back",
       {"Goto Cue 2.5 Executor 201"},
       "Go- Executor 201",
       [](const Show& s) { EXPECT_EQ(s.sequence(1)->currentCue, 2000); }},
      {"off",
       {"Go+ Executor 201"},
       "Off Executor 201",
       [](const Show& s) {
         EXPECT_FALSE(s.sequence(1)->active);
         EXPECT_FALSE(s.sequence(1)->currentCue);
       }},
      {"go on a sequence",
       {},
       "Go+ Sequence 2",
       [](const Show& s) { EXPECT_EQ(s.sequence(2)->currentCue, 1000); }},
      {"fader", {}, "Executor 201 At 50", [](const Show& s) { EXPECT_EQ(s.executor(1, 201)->fader, 50); }},
      {"fader on page.executor",
       {},
       "Executor 2.1 At 75",
       [](const Show& s) { EXPECT_EQ(s.executor(2, 1)->fader, 75); }},
  });
}

// Delete removes objects; macro lines keep their numbers straight.
TEST(ConsoleTest, DeleteCommands) {
  expectCases({
      {"delete a macro", {}, "Delete Macro 1", [](const Show& s) { EXPECT_FALSE(s.macro(1)); }},
      {"delete a macro line",
       {},
       "Del Macro 1.1",
       [](const Show& s) {
         ASSERT_EQ(s.macro(1)->lines.size(), 1u);
         EXPECT_EQ(s.macro(1)->lines[0].command, "At 25");
       }},
      {"delete several lines",
       {},
       "Delete Macro 1.1 Thru 1.2 /NoConfirmation",
       [](const Show& s) { EXPECT_TRUE(s.macro(1)->lines.empty()); }},
      {"delete lines with a macro",
       {},
       "Delete Macro 1.1 + Macro 2 + Macro 1.2",
       [](const Show& s) {
         EXPECT_TRUE(s.macro(1)->lines.empty());
         EXPECT_FALSE(s.macro(2));
       }},
      {"delete a cue", {}, "Delete Sequence 1 Cue 2", [](const Show& s) { EXPECT_FALSE(cueOf(s, 1, 2000)); }},
      {"delete a sequence unassigns it",
       {},
       "Delete Sequence 2",
       [](const Show& s) {
         EXPECT_FALSE(s.sequence(2));
         EXPECT_EQ(s.executor(1, 202)->sequence, 0);
       }},
  });
}

// How a line is split into commands and words.
TEST(ConsoleTest, LineSyntax) {
  expectCases({
      {"white space before a keyword is skipped, Unicode too",
       {},
       "\v\xc2\xa0\xe3\x80\x80"
       "Delete Sequence 2",
       [](const Show& s) { EXPECT_FALSE(s.sequence(2)); }},
      {"a line break separates commands and ends a quote",
       {},
       "Label Macro 2 \"x\nDelete Sequence 2\r\nLabel Macro 1 \"y\"",
       [](const Show& s) {
         EXPECT_EQ(s.macro(2)->name, "x");
         EXPECT_FALSE(s.sequence(2));
         EXPECT_EQ(s.macro(1)->name, "y");
       }},
  });
}

struct FailCase {
  std::vector<std::string> setup;
  std::string line;
  Outcome want;
};

// A line the console cannot execute answers its error and changes nothing,
// also when an earlier command of the same line had already run.
TEST(ConsoleTest, FailingLinesLeaveTheShowUnchanged) {
  const std::vector<FailCase> cases = {
      {{}, "Foo 1", Outcome::SyntaxError},
      {{}, "Fixture", Outcome::SyntaxError},
      {{}, "Fixture 1 At", Outcome::SyntaxError},
      {{"Fixture 1"}, "At 1e+06", Outcome::SyntaxError},
      {{"Fixture 1"}, "At <nil>", Outcome::SyntaxError},
      {{"Fixture 1"}, "At 50%", Outcome::SyntaxError},
      {{}, "Go", Outcome::SyntaxError},
      {{}, "Set Macro 1.1 Property \"Command\"", Outcome::SyntaxError},
      {{}, "Store Cue 1 /Bogus", Outcome::SyntaxError},
      {{}, "Goto Executor 201", Outcome::SyntaxError},
      {{}, "Fixture 99", Outcome::IllegalCommand},
      {{}, "Fixture 1.1", Outcome::IllegalCommand},
      {{}, "Label Macro 99 \"x\"", Outcome::IllegalCommand},
      {{}, "Set Macro 1.9 Property \"Command\" \"x\"", Outcome::IllegalCommand},
      {{}, "Set Macro 1.1 Property \"Colour\" \"x\"", Outcome::IllegalCommand},
      {{}, "Set Macro 1.1 Property \"Wait\" \"soon\"", Outcome::IllegalCommand},
      {{}, "Set Sequence 1 Cue 2 Property \"TrigType\" \"Sometimes\"", Outcome::IllegalCommand},
      {{}, "Set Sequence 1 Cue 2 Property \"CueFade\" \"slow\"", Outcome::IllegalCommand},
      {{}, "Store Macro 7; Label Macro 99 \"x\"", Outcome::IllegalCommand},
      {{"Fixture 1 At 50"}, "Clear; Store Cue 1.2345", Outcome::IllegalCommand},
      {{}, "Store Sequence 1 Cue 1 /Merge /Overwrite", Outcome::IllegalCommand},
      {{}, "Goto Cue 9 Executor 201", Outcome::IllegalCommand},
      {{}, "Go+ Executor 299", Outcome::IllegalCommand},
      {{}, "Delete Macro 99", Outcome::IllegalCommand},
      {{}, "Delete Sequence 1 Cue 0", Outcome::IllegalCommand},
      {{}, "Insert", Outcome::IllegalCommand},
      {{}, "Attribute \"Gobo\" At 5", Outcome::IllegalCommand},
      {{}, "Copy Macro 1 At 2", Outcome::IllegalCommand},
      {{}, "Plugin \"Nope\"", Outcome::IllegalCommand},
      // Commands that change different parts of the show before the failure.
      {{"Fixture 1"}, "At 50; Label Macro 1 \"x\"; Delete Macro 99", Outcome::IllegalCommand},
      {{}, "Fixture 1 At 50; Go+ Executor 201; Page 2; Go+ Executor 299", Outcome::IllegalCommand},
      {{},
       "Sequence 2; Fixture 2 At 10; Store Cue 5; ChangeDestination Macro 1; Bogus",
       Outcome::SyntaxError},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    Console console(testShow());
    for (const auto& l : tc.setup) ASSERT_EQ(console.execute(l), Outcome::Ok) << l;
    std::string before = base::writeJSON(showToJSON(console.show()));
    EXPECT_EQ(console.execute(tc.line), tc.want);
    EXPECT_EQ(base::writeJSON(showToJSON(console.show())), before);
  }
}

// The revision moves on with every line that may have changed the show, so
// a reader of the show knows when to look again; reading and failing leave it.
TEST(ConsoleTest, RevisionCountsLinesThatChangeTheShow) {
  Console console(testShow());
  const struct {
    std::string line;
    bool counts;
  } cases[] = {
      {"List Macro", false},    {"Plugin \"Nope\"", false},
      {"Fixture 99", false},    {"Fixture 1", true},
      {"ReloadPlugins", false}, {"Label Macro 1 \"x\"; List", true},
      {"Macro 1", true},        {"", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    auto before = console.revision();
    console.execute(tc.line);
    if (tc.counts)
      EXPECT_GT(console.revision(), before);
    else
      EXPECT_EQ(console.revision(), before);
  }
}

TEST(ConsoleTest, ErrorsAndListingsAreFedBack) {
  std::vector<std::pair<std::string, bool>> lines;
  Console console(testShow(), [&](std::string_view t, bool err) { lines.emplace_back(std::string(t), err); });
  EXPECT_EQ(console.execute("List Macro"), Outcome::Ok);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, "Macro 1 \"One\" (2 children)");
  EXPECT_FALSE(lines[0].second);
  lines.clear();
  EXPECT_EQ(console.execute("Fixture 99"), Outcome::IllegalCommand);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "Illegal Command: Fixture 99 selects no patched fixture");
  EXPECT_TRUE(lines[0].second);
}

// A cue's command runs only while the sequence's Command Enable is on, and a
// failing cue command is reported without failing the line that went there.
TEST(ConsoleTest, CueCommandsFollowCommandEnable) {
  Console console(testShow());
  ASSERT_EQ(console.execute("Set Sequence 1 Property \"CommandEnable\" \"No\""), Outcome::Ok);
  ASSERT_EQ(console.execute("Goto Cue 3 Executor 201"), Outcome::Ok);
  EXPECT_FALSE(console.show().sequence(2)->active);

  ASSERT_EQ(
      console.execute("Set Sequence 1 Property \"CommandEnable\" \"Yes\"; Set Cue 3 Property Command Bogus"),
      Outcome::Ok);
  EXPECT_EQ(console.execute("Goto Cue 3 Executor 201"), Outcome::Ok);
  EXPECT_EQ(console.show().sequence(1)->currentCue, 3000);
}

// A cue command that runs the cue's own sequence again stops at the nesting limit.
TEST(ConsoleTest, SelfTriggeringCueCommandsEnd) {
  Console console(testShow());
  ASSERT_EQ(console.execute("Set Sequence 1 Cue 1 Property \"Command\" \"Goto Cue 1 Executor 201\""),
            Outcome::Ok);
  EXPECT_EQ(console.execute("Goto Cue 1 Executor 201"), Outcome::Ok);
  EXPECT_EQ(console.show().sequence(1)->currentCue, 1000);
}

TEST(ConsoleTest, ObjectListResolvesAddresses) {
  Console console(testShow());
  struct AddrCase {
    std::string addr;
    std::vector<Handle> want;
  };
  const std::vector<AddrCase> cases = {
      {"Macro 1", {{Kind::Macro, 1}}},
      {"Macro 1.2", {{Kind::MacroLine, 1, 2}}},
      {"macro \"Two\"", {{Kind::Macro, 2}}},
      {"Sequence 1 Cue 2.5", {{Kind::Cue, 1, 2500}}},
      {"Sequence 1 Cue 0", {{Kind::Cue, 1, 0}}},
      {"Cue 2", {{Kind::Cue, 1, 2000}}},
      {"Sequence 2 Cue 1 Part 0", {{Kind::Part, 2, 1000, 0}}},
      {"Sequence 1 Cue 2.5 Part 0", {{Kind::Part, 1, 2500, 0}}},
      {"Sequence 1 Cue \"Second\"", {{Kind::Cue, 1, 2000}}},
      {"Sequence 1 Cue 1.5", {}},
      {"Sequence 1 Cue 1.2345", {}},
      {"Sequence 1 Cue 2 Thru 3", {{Kind::Cue, 1, 2000}, {Kind::Cue, 1, 2500}, {Kind::Cue, 1, 3000}}},
      {"Fixture 1 Thru 3 - 2", {{Kind::Fixture, 1}, {Kind::Fixture, 3}}},
      {"Group 2", {{Kind::Group, 2}}},
      {"Preset 2.1", {{Kind::Preset, 2, 1}}},
      {"Preset 2", {{Kind::PresetPool, 2}}},
      {"Executor 202", {{Kind::Executor, 1, 202}}},
      {"Sequence 1 Thru", {{Kind::Sequence, 1}, {Kind::Sequence, 2}}},
      {"Macro 9", {}},
      {"Sequence 9 Cue 1", {}},
      {"Nothing 1", {}},
      {"Macro 1 junk", {}},
      {"", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.addr);
    EXPECT_EQ(console.objectList(tc.addr), tc.want);
  }
}

}  // namespace
}  // namespace ma3sim
