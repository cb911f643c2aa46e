// The control tools through the real MCP server: what reaches a console on a
// real UDP socket, what is read back, and what is refused with nothing sent.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/textform.hpp"
#include "fake_console.hpp"

namespace {

using base::JSON;
using toolstest::Harness;
using toolstest::isError;
using toolstest::parse;
using toolstest::Query;
using toolstest::text;

struct Case {
  std::string tool;
  std::string args;                // the call's arguments, JSON
  std::vector<std::string> lines;  // what the console receives, in order
  std::vector<Query> queries;      // what is read back afterwards
};

// The echo answer of the fake console, as the verification step renders it.
std::string readBackText(size_t sent, const Query& q) {
  JSON args = JSON::array();
  for (auto& a : q.args) args.push_back(a);
  return "Sent " + std::to_string(sent) + " command(s). Read back from the console:\n" +
         base::writeJSON(JSON{{"args", args}, {"query", q.name}});
}

// One call on a fresh server: the lines the console receives, what is read
// back, and the answer (the plain "Sent" text when nothing is read back).
void expectSentAndReadBack(const Case& c) {
  SCOPED_TRACE(c.tool + " " + c.args);
  Harness h;
  JSON res = h.call(c.tool, parse(c.args));
  EXPECT_FALSE(isError(res));
  EXPECT_EQ(h.console.lines(), c.lines);
  EXPECT_EQ(h.console.queries(), c.queries);
  std::string want = c.queries.empty()
                         ? "Sent " + std::to_string(c.lines.size()) + " command(s) via " + h.dest() + "."
                         : readBackText(c.lines.size(), c.queries[0]);
  EXPECT_EQ(text(res), want);
}

TEST(ControlTools, ArgumentsBecomeTheseCommandLines) {
  const std::vector<Case> cases = {
      {"ma3_select", R"({"type":"Group","spec":"1 Thru 3"})", {"Group 1 Thru 3"}, {}},
      {"ma3_select", R"({"spec":"1 Thru 10 + 15 - 5"})", {"Fixture 1 Thru 10 + 15 - 5"}, {}},
      // Any string is taken as the type.
      {"ma3_select", R"({"type":"Sequence","spec":"5"})", {"Sequence 5"}, {}},
      {"ma3_clear", R"({})", {"Clear"}, {}},
      {"ma3_clear", R"("not an object")", {"Clear"}, {}},
      {"ma3_set_dimmer",
       R"({"value":"Full","selection":"Fixture 1 Thru 10"})",
       {"Fixture 1 Thru 10", "At Full"},
       {}},
      {"ma3_set_dimmer", R"({"value":50})", {"At 50"}, {}},
      {"ma3_set_dimmer", R"({"value":37.5,"selection":2})", {"2", "At 37.5"}, {}},
      // Numbers go out as plain decimals, a text that reads as one too.
      {"ma3_set_dimmer", R"({"value":1e-7,"selection":""})", {"At 0.0000001"}, {}},
      {"ma3_set_dimmer", R"({"value":"5e1"})", {"At 50"}, {}},
      {"ma3_set_dimmer", R"({"value":100})", {"At 100"}, {}},
      {"ma3_set_attribute", R"({"attribute":"Zoom","value":2e6})", {"Attribute \"Zoom\" At 2000000"}, {}},
      {"ma3_set_attribute", R"({"attribute":"Pan","value":45})", {"Attribute \"Pan\" At 45"}, {}},
      {"ma3_set_attribute",
       R"({"attribute":"Tilt","value":-12.5,"selection":"Group 2"})",
       {"Group 2", "Attribute \"Tilt\" At -12.5"},
       {}},
      {"ma3_edit_macro", R"({"macro":9,"lines":"A"})", {"Store Macro 9"}, {{"inspect_macro", {"9"}}}},
      {"ma3_set_macro_line",
       R"({"macro":3,"line":1,"command":"Go+","wait":2})",
       {"Set Macro 3.1 Property \"Command\" \"Go+\"", "Set Macro 3.1 Property \"Wait\" \"2\""},
       {{"inspect_macro", {"3"}}}},
      {"ma3_set_macro_line",
       R"({"macro":"3","line":"2","command":"Clear","wait":null})",
       {"Set Macro 3.2 Property \"Command\" \"Clear\""},
       {{"inspect_macro", {"3"}}}},
      // Cue numbers are decimals: 3.5 is cue 3.5, not cue 3.
      {"ma3_store_cue",
       R"({"cue":3.5,"sequence":2})",
       {"Store Sequence 2 Cue 3.5 /NoConfirmation"},
       {{"inspect_cues", {"2", "3.5"}}}},
      {"ma3_store_cue",
       R"({"cue":0.001,"sequence":"2"})",
       {"Store Sequence 2 Cue 0.001 /NoConfirmation"},
       {{"inspect_cues", {"2", "0.001"}}}},
      {"ma3_store_cue", R"({"cue":5})", {"Store Cue 5 /NoConfirmation"}, {}},
      {"ma3_store_cue",
       R"({"cue":"2.7","sequence":2,"name":"Intro","mode":"merge"})",
       {"Store Sequence 2 Cue 2.7 \"Intro\" /Merge"},
       {{"inspect_cues", {"2", "2.7"}}}},
      {"ma3_store_cue", R"({"cue":1,"sequence":null,"mode":"Merge"})", {"Store Cue 1 /NoConfirmation"}, {}},
      {"ma3_store_cue",
       R"({"cue":2.5e1,"sequence":1,"mode":"overwrite","confirm":"true","backup":false})",
       {"Store Sequence 1 Cue 25 /Overwrite"},
       {{"inspect_cues", {"1", "25"}}}},
      {"ma3_set_cue_property",
       R"({"items":[{"cue":4,"property":"TrigType","value":"Follow","sequence":1},{"cue":2,"property":"Name","value":"x","sequence":2}]})",
       {"Set Sequence 1 Cue 4 Property \"TrigType\" \"Follow\"",
        "Set Sequence 2 Cue 2 Property \"Name\" \"x\""},
       {}},
      {"ma3_set_cue_property",
       R"({"items":[{"cue":4,"property":"TrigTime","value":2.5,"sequence":1},7,{"cue":4.2,"property":"Name","value":"He said 'hi'; left","sequence":1}]})",
       {"Set Sequence 1 Cue 4 Property \"TrigTime\" \"2.5\"",
        "Set Sequence 1 Cue 4.2 Property \"Name\" \"He said 'hi'; left\""},
       {{"inspect_cues", {"1", "4", "4.2"}}}},
      {"ma3_set_cue_property",
       R"({"items":[{"cue":1,"property":"Name","value":"a"}]})",
       {"Set Cue 1 Property \"Name\" \"a\""},
       {}},
      {"ma3_set_cue_property", R"({"items":[]})", {}, {}},
      {"ma3_playback",
       R"({"actions":[{"action":"go","executor":"201"},{"action":"back","executor":"2.1"},{"action":"off","executor":201},{"action":"goto","executor":"202","cue":3.7}]})",
       {"Go+ Executor 201", "Go- Executor 2.1", "Off Executor 201", "Goto Cue 3.7 Executor 202"},
       {}},
      {"ma3_set_fader",
       R"({"items":[{"executor":"201","value":100},{"executor":"2.1","value":0},null]})",
       {"Executor 201 At 100", "Executor 2.1 At 0"},
       {}},
  };
  for (const auto& c : cases) expectSentAndReadBack(c);
}

// Each call is refused with `want`: nothing reaches the console, nothing is logged.
void expectRefused(const std::vector<std::tuple<std::string, std::string, std::string>>& cases) {
  for (const auto& [tool, args, want] : cases) {
    SCOPED_TRACE(tool + " " + args);
    Harness h;
    JSON res = h.call(tool, parse(args));
    EXPECT_TRUE(isError(res));
    EXPECT_EQ(text(res), want);
    EXPECT_TRUE(h.console.everything().empty()) << "neither the lines nor a read-back";
    EXPECT_TRUE(h.logged().empty());
  }
}

TEST(ControlTools, MissingRequiredArgumentsAreRefusedWithNothingSent) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"ma3_select", R"({"type":"Group"})", R"(missing required argument "spec"; nothing was sent.)"},
      {"ma3_set_dimmer", R"({})", R"(missing required argument "value"; nothing was sent.)"},
      {"ma3_set_dimmer", R"({"value":null,"selection":"Group 1"})",
       R"(missing required argument "value"; nothing was sent.)"},
      {"ma3_set_dimmer", R"([50])", R"(missing required argument "value"; nothing was sent.)"},
      {"ma3_set_attribute", R"({"value":1})", R"(missing required argument "attribute"; nothing was sent.)"},
      {"ma3_set_attribute", R"({"attribute":"Pan"})",
       R"(missing required argument "value"; nothing was sent.)"},
      {"ma3_edit_macro", R"({"name":"Intro","lines":[{"command":"A"}]})",
       R"(missing required argument "macro"; nothing was sent.)"},
      {"ma3_set_macro_line", R"({"line":1,"command":"A"})",
       R"(missing required argument "macro"; nothing was sent.)"},
      {"ma3_set_macro_line", R"({"macro":1,"command":"A"})",
       R"(missing required argument "line"; nothing was sent.)"},
      {"ma3_set_macro_line", R"({"macro":1,"line":1,"command":null,"wait":"Go"})",
       R"(missing required argument "command"; nothing was sent.)"},
      {"ma3_store_cue", R"({"sequence":1,"mode":"overwrite","confirm":true})",
       R"(missing required argument "cue"; nothing was sent.)"},
      {"ma3_set_cue_property",
       R"({"items":[{"cue":1,"property":"Name","value":"a"},{"cue":2,"property":"Name"}]})",
       R"(missing required argument "value" in item 2 of "items"; nothing was sent.)"},
      {"ma3_set_cue_property", R"({"items":[{"property":"Name","value":"a","sequence":1}]})",
       R"(missing required argument "cue" in item 1 of "items"; nothing was sent.)"},
      {"ma3_set_cue_property", R"({"items":[{"cue":1,"property":null,"value":"a"}]})",
       R"(missing required argument "property" in item 1 of "items"; nothing was sent.)"},
      {"ma3_playback", R"({"actions":[{"action":"go","executor":"1"},{"executor":"2"}]})",
       R"(missing required argument "action" in item 2 of "actions"; nothing was sent.)"},
      {"ma3_playback", R"({"actions":[{"action":"go"}]})",
       R"(missing required argument "executor" in item 1 of "actions"; nothing was sent.)"},
      // Positions count every element as the agent wrote the list.
      {"ma3_set_fader", R"({"items":["x",{"value":5}]})",
       R"(missing required argument "executor" in item 2 of "items"; nothing was sent.)"},
      {"ma3_set_fader", R"({"items":[{"executor":"1"}]})",
       R"(missing required argument "value" in item 1 of "items"; nothing was sent.)"},
  };
  expectRefused(cases);
}

TEST(ControlTools, PlaybackValidationSendsNothing) {
  expectRefused({
      {"ma3_playback", R"({"actions":[{"action":"go","executor":"201"},{"action":"goto","executor":"202"}]})",
       "action=goto for executor 202 requires a cue number."},
      {"ma3_playback", R"({"actions":[{"action":"goto","executor":"202","cue":null}]})",
       "action=goto for executor 202 requires a cue number."},
      {"ma3_playback", R"({"actions":[{"action":"go","executor":"201"},{"action":"GO","executor":"201"}]})",
       "unknown action: GO"},
      {"ma3_playback", R"({"actions":[{"action":5,"executor":"201"}]})", "unknown action: 5"},
  });
}

std::string refusedOffered(const std::string& line) {
  return "Refused (nothing sent): " + base::quote(line) +
         " looks destructive. Confirm intent with the user, then re-run with confirm=true.";
}

std::string refusedNotOffered(const std::string& line) {
  return "Refused (nothing sent): " + base::quote(line) +
         " looks destructive, and this tool cannot confirm it. Ask the user; if they agree, send the line "
         "with "
         "ma3_cmd and confirm=true.";
}

std::string refusedControl(const std::string& line, const std::string& code) {
  return "Refused (nothing sent): " + base::quote(line) + " contains the control character " + code +
         "; a console command line never needs one.";
}

// Only ma3_cmd and ma3_store_cue take a confirm; the other tools say what the
// agent can do instead of asking for a confirm it cannot give.
TEST(ControlTools, DestructiveLinesNeedConfirmationTheToolCanGive) {
  expectRefused({
      {"ma3_store_cue", R"({"cue":4,"sequence":1,"mode":"overwrite"})",
       refusedOffered("Store Sequence 1 Cue 4 /Overwrite")},
      {"ma3_store_cue", R"({"cue":4,"sequence":1,"mode":"overwrite","confirm":"yes"})",
       refusedOffered("Store Sequence 1 Cue 4 /Overwrite")},
      {"ma3_cmd", R"({"commands":["Clear","Store Sequence 1 Cue 1 /o"]})",
       refusedOffered("Store Sequence 1 Cue 1 /o")},
      {"ma3_cmd", R"({"commands":["\u00a0Delete Sequence 3"]})",
       refusedOffered("\xc2\xa0"
                      "Delete Sequence 3")},
      {"ma3_cmd", R"({"commands":["Set Macro 9.1 Property \"Command\" \"Delete Sequence 2\""]})",
       refusedOffered("Set Macro 9.1 Property \"Command\" \"Delete Sequence 2\"")},
      // A destructive command stored for later runs later with no confirmation.
      {"ma3_set_macro_line", R"({"macro":9,"line":1,"command":"Store Cue 1 /o"})",
       refusedNotOffered("Set Macro 9.1 Property \"Command\" \"Store Cue 1 /o\"")},
      {"ma3_set_cue_property",
       R"({"items":[{"cue":1,"property":"Name","value":"ok","sequence":1},{"cue":2,"property":"Command","value":"Go+; Delete Sequence 1","sequence":1}],"confirm":true})",
       refusedNotOffered("Set Sequence 1 Cue 2 Property \"Command\" \"Go+; Delete Sequence 1\"")},
      {"ma3_select", R"({"spec":"1; Del Sequence 1"})", refusedNotOffered("Fixture 1; Del Sequence 1")},
      // Should the console split at a ";" inside quotes, the name would delete:
      // the guard keeps the worse reading.
      {"ma3_set_cue_property",
       R"({"items":[{"cue":1,"property":"Name","value":"Verse; Delete later","sequence":1}]})",
       refusedNotOffered("Set Sequence 1 Cue 1 Property \"Name\" \"Verse; Delete later\"")},
      {"ma3_cmd", R"({"commands":["Label Macro 1 \"a;Delete Sequence 1\""]})",
       refusedOffered("Label Macro 1 \"a;Delete Sequence 1\"")},
      // Stores that replace what they store onto, directly or stored for later.
      {"ma3_cmd", R"({"commands":["Fixture 1 Thru 2; Store Group 1"]})",
       refusedOffered("Fixture 1 Thru 2; Store Group 1")},
      {"ma3_cmd", R"({"commands":["Fixture 1","At 77","Store Preset 1.1"]})",
       refusedOffered("Store Preset 1.1")},
      {"ma3_set_cue_property",
       R"({"items":[{"cue":1,"property":"Command","value":"Store Group 1","sequence":1}]})",
       refusedNotOffered("Set Sequence 1 Cue 1 Property \"Command\" \"Store Group 1\"")},
      {"ma3_set_macro_line", R"({"macro":9,"line":1,"command":"Store Cue 1 /Remove"})",
       refusedNotOffered("Set Macro 9.1 Property \"Command\" \"Store Cue 1 /Remove\"")},
      // Show files, and commands that overwrite or discard stored data.
      {"ma3_cmd", R"({"commands":["NewShow \"x\""]})", refusedOffered("NewShow \"x\"")},
      {"ma3_cmd", R"({"commands":["Go+","LoadShow \"Festival\""]})", refusedOffered("LoadShow \"Festival\"")},
      {"ma3_cmd", R"({"commands":["DeleteShow \"Festival\""]})", refusedOffered("DeleteShow \"Festival\"")},
      {"ma3_cmd", R"({"commands":["Clone Fixture 1 At Fixture 2"]})",
       refusedOffered("Clone Fixture 1 At Fixture 2")},
      {"ma3_cmd", R"({"commands":["Oops"]})", refusedOffered("Oops")},
      {"ma3_cmd", R"({"commands":["Unblock Sequence 1"]})", refusedOffered("Unblock Sequence 1")},
      {"ma3_cmd", R"({"commands":["Assign Sequence 4 At Executor 201"]})",
       refusedOffered("Assign Sequence 4 At Executor 201")},
      {"ma3_set_dimmer", R"({"value":50,"selection":"Group 1; Remove Fixture 2"})",
       refusedNotOffered("Group 1; Remove Fixture 2")},
      // A control character is refused even when confirmed: the console would
      // read another line than the one the guard and the log see.
      {"ma3_cmd", R"({"commands":["\u000bDelete Sequence 3"],"confirm":true})",
       refusedControl("\vDelete Sequence 3", "U+000B")},
      {"ma3_cmd", R"({"commands":["Label Macro 1 \"x\"\nDelete Sequence 3"],"confirm":true})",
       refusedControl("Label Macro 1 \"x\"\nDelete Sequence 3", "U+000A")},
      {"ma3_cmd", R"({"commands":["Clear","Clear\u0000Delete Sequence 3"],"confirm":true})",
       refusedControl(std::string("Clear\0Delete Sequence 3", 23), "U+0000")},
      {"ma3_store_cue", R"({"cue":1,"sequence":1,"name":"Intro\u2028"})",
       refusedControl("Store Sequence 1 Cue 1 \"Intro\u2028\" /NoConfirmation", "U+2028")},
  });
}

// Each value below would reach the console as something other than what the
// call asked for (another object, another number, a different command), so
// the call is refused, naming the argument and, in a list, the element.
TEST(ControlTools, ValuesTheConsoleWouldReadOtherwiseAreRefused) {
  const std::string none = "; nothing was sent.";
  expectRefused({
      // A double quote ends a quoted text early: the console has no escape.
      {"ma3_store_cue", R"({"cue":1,"name":"x\" /Overwrite \"","confirm":true})",
       R"(argument "name" holds a double quote, which a quoted console text cannot hold)" + none},
      {"ma3_edit_macro", R"({"macro":5,"name":"Say \"Hi\""})",
       R"(argument "name" holds a double quote, which a quoted console text cannot hold)" + none},
      {"ma3_edit_macro", R"({"macro":5,"lines":[{"command":"Clear"},{"command":"Label Macro 1 \"x\""}]})",
       R"(argument "command" in line 2 of "lines" holds a double quote, which a quoted console text cannot hold)" +
           none},
      {"ma3_set_macro_line", R"({"macro":5,"line":1,"command":"Go+","wait":"Go\""})",
       R"(argument "wait" holds a double quote, which a quoted console text cannot hold)" + none},
      {"ma3_set_attribute", R"({"attribute":"Pan\" At 100; \"Tilt","value":5})",
       R"(argument "attribute" holds a double quote, which a quoted console text cannot hold)" + none},
      {"ma3_set_cue_property",
       R"({"items":[{"cue":1,"property":"Name","value":"a"},{"cue":2,"property":"Name","value":"x\"; Delete Sequence 1; \""}]})",
       R"(argument "value" in item 2 of "items" holds a double quote, which a quoted console text cannot hold)" +
           none},
      {"ma3_set_cue_property", R"({"items":[{"cue":1,"property":"Na\"me","value":"a"}]})",
       R"(argument "property" in item 1 of "items" holds a double quote, which a quoted console text cannot hold)" +
           none},
      // Numbers in items are JSON numbers: a text would read as 0.
      {"ma3_set_fader", R"({"items":[{"executor":"201","value":"50"}]})",
       R"(argument "value" in item 1 of "items" must be a number from 0 to 100, got "50")" + none},
      {"ma3_set_fader", R"({"items":[{"executor":"201","value":50},{"executor":"202","value":150}]})",
       R"(argument "value" in item 2 of "items" must be a number from 0 to 100, got 150)" + none},
      {"ma3_set_fader", R"({"items":[{"executor":"201","value":-1}]})",
       R"(argument "value" in item 1 of "items" must be a number from 0 to 100, got -1)" + none},
      {"ma3_set_cue_property", R"({"items":[{"cue":1,"property":"Name","value":"a","sequence":"3"}]})",
       R"(argument "sequence" in item 1 of "items" must be a whole number from 1 on, got "3")" + none},
      {"ma3_set_cue_property", R"({"items":[{"cue":1,"property":"Name","value":"a","sequence":-2}]})",
       R"(argument "sequence" in item 1 of "items" must be a whole number from 1 on, got -2)" + none},
      {"ma3_set_cue_property", R"({"items":[{"cue":1,"property":"Name","value":"a","sequence":2.5}]})",
       R"(argument "sequence" in item 1 of "items" must be a whole number from 1 on, got 2.5)" + none},
      {"ma3_set_cue_property", R"({"items":[{"cue":"4","property":"Name","value":"a"}]})",
       R"(argument "cue" in item 1 of "items" must be a cue number above 0 with at most three decimals, got "4")" +
           none},
      {"ma3_set_cue_property", R"({"items":[{"cue":4,"property":"Name","value":["a"]}]})",
       R"(argument "value" in item 1 of "items" must be a text, a number, true or false, got ["a"])" + none},
      {"ma3_set_cue_property", R"({"items":[{"cue":4,"property":"","value":"a"}]})",
       R"(argument "property" in item 1 of "items" must be a property name such as "Name", got "")" + none},
      // A sequence below 1 would address the selected sequence instead.
      {"ma3_store_cue", R"({"cue":1,"sequence":-4})",
       R"(argument "sequence" must be a whole number from 1 on, got -4)" + none},
      {"ma3_store_cue", R"({"cue":1,"sequence":0})",
       R"(argument "sequence" must be a whole number from 1 on, got 0)" + none},
      {"ma3_store_cue", R"({"cue":1,"sequence":"two"})",
       R"(argument "sequence" must be a whole number from 1 on, got "two")" + none},
      // Cue numbers: above 0, up to three decimals, as the console takes them.
      {"ma3_store_cue", R"({"cue":2.0005,"sequence":1})",
       R"(argument "cue" must be a cue number above 0 with at most three decimals, got 2.0005)" + none},
      {"ma3_store_cue", R"({"cue":0})",
       R"(argument "cue" must be a cue number above 0 with at most three decimals, got 0)" + none},
      {"ma3_store_cue", R"({"cue":"x"})",
       R"(argument "cue" must be a cue number above 0 with at most three decimals, got "x")" + none},
      {"ma3_playback",
       R"({"actions":[{"action":"go","executor":"201"},{"action":"goto","executor":"202","cue":0}]})",
       R"(argument "cue" in item 2 of "actions" must be a cue number above 0 with at most three decimals, got 0)" +
           none},
      {"ma3_playback", R"({"actions":[{"action":"goto","executor":"7","cue":"3"}]})",
       R"(argument "cue" in item 1 of "actions" must be a cue number above 0 with at most three decimals, got "3")" +
           none},
      // Levels out of range, and values the console cannot read after At.
      {"ma3_set_dimmer", R"({"value":1e6})",
       R"(argument "value" must be a number from 0 to 100 or a text such as "Full", got 1000000)" + none},
      {"ma3_set_dimmer", R"({"value":"1e6"})",
       R"(argument "value" must be a number from 0 to 100 or a text such as "Full", got "1e6")" + none},
      {"ma3_set_dimmer", R"({"value":true})",
       R"(argument "value" must be a number from 0 to 100 or a text such as "Full", got true)" + none},
      {"ma3_set_dimmer", R"({"value":" "})",
       R"(argument "value" must be a number from 0 to 100 or a text such as "Full", got " ")" + none},
      {"ma3_set_attribute", R"({"attribute":"Pan","value":{"a":1}})",
       R"(argument "value" must be a number or a text, got {"a":1})" + none},
      {"ma3_set_attribute", R"({"attribute":"","value":1})",
       R"(argument "attribute" must be an attribute name such as "Pan", got "")" + none},
      // Pool and line numbers are whole numbers from 1 on.
      {"ma3_edit_macro", R"({"macro":"none"})",
       R"(argument "macro" must be a whole number from 1 on, got "none")" + none},
      {"ma3_edit_macro", R"({"macro":2.5})",
       R"(argument "macro" must be a whole number from 1 on, got 2.5)" + none},
      {"ma3_set_macro_line", R"({"macro":3,"line":0,"command":"Go+"})",
       R"(argument "line" must be a whole number from 1 on, got 0)" + none},
      // A macro line without a command would be written empty, erasing it.
      {"ma3_edit_macro", R"({"macro":1,"createLines":false,"lines":[{"command":"A"},{"wait":"Go"}]})",
       R"(missing required argument "command" in line 2 of "lines" (an empty text clears the line))" + none},
      {"ma3_edit_macro", R"({"macro":1,"lines":[{"command":"A"},"B"]})",
       R"(line 2 of "lines" must be an object with a "command", got "B")" + none},
      {"ma3_edit_macro", R"({"macro":1,"lines":[{"command":5}]})",
       R"(argument "command" in line 1 of "lines" must be a text, got 5)" + none},
      {"ma3_edit_macro", R"({"macro":1,"lines":[{"command":"A","wait":-1}]})",
       R"(argument "wait" in line 1 of "lines" must be seconds (0 or more) or a text such as "Go", got -1)" +
           none},
      {"ma3_set_macro_line", R"({"macro":3,"line":1,"command":7})",
       R"(argument "command" must be a text, got 7)" + none},
      // "Fixture " alone selects nothing asked for.
      {"ma3_select", R"({"spec":""})",
       R"(argument "spec" must be a range text such as "1 Thru 10", got "")" + none},
      {"ma3_select", R"({"type":"Group","spec":" "})",
       R"(argument "spec" must be a range text such as "1 Thru 10", got " ")" + none},
      {"ma3_select", R"({"spec":5})",
       R"(argument "spec" must be a range text such as "1 Thru 10", got 5)" + none},
  });
}

// The plugin's answers for a show whose macros `pool` each hold `commands`
// (each line's wait "Go"); other queries as the echo console answers them.
toolstest::Answerer macroHolding(std::vector<std::string> commands, std::vector<int> pool) {
  return [commands, pool](const Query& q) -> std::optional<JSON> {
    if (q.name == "list_macros") {
      JSON macros = JSON::array();
      for (int no : pool) macros.push_back({{"no", no}, {"name", "M"}, {"lineCount", commands.size()}});
      return JSON{{"ok", true}, {"data", {{"count", pool.size()}, {"macros", macros}}}};
    }
    if (q.name != "inspect_macro") return toolstest::echoAnswer(q);
    if (std::find(pool.begin(), pool.end(), std::stoi(q.args.at(0))) == pool.end())
      return JSON{{"ok", false}, {"error", "Macro " + q.args.at(0) + " not found"}};
    JSON lines = JSON::array();
    for (size_t i = 0; i < commands.size(); ++i)
      lines.push_back({{"line", i + 1}, {"command", commands[i]}, {"wait", "Go"}});
    return JSON{
        {"ok", true},
        {"data", {{"macro", std::stoi(q.args.at(0))}, {"lineCount", commands.size()}, {"lines", lines}}}};
  };
}

// An edit reads the macro first: new lines go after the existing ones, and
// lines overwritten on request are listed with their old texts.
TEST(ControlTools, MacroEditsNeverOverwriteUnasked) {
  struct MacroCase {
    std::string args;
    std::vector<std::string> before;  // the macro's lines; none and not in the pool: it does not exist
    std::vector<int> pool;
    std::vector<std::string> lines;
    std::vector<std::string> queries;
    std::string textEnd;  // how the answer ends
  };
  const std::vector<MacroCase> cases = {
      {R"({"macro":4,"name":"Intro","lines":[{"command":"Go+ Executor 1"},{"command":"Off Executor 1","wait":"Go"}]})",
       {"A", "B", "C", "D"},
       {4},
       {"Store Macro 4", "Label Macro 4 \"Intro\"", "ChangeDestination Macro 4", "Insert", "Insert",
        "ChangeDestination Root", "Set Macro 4.5 Property \"Command\" \"Go+ Executor 1\"",
        "Set Macro 4.6 Property \"Command\" \"Off Executor 1\"", "Set Macro 4.6 Property \"Wait\" \"Go\""},
       {"list_macros", "inspect_macro"},
       "lineCount=4 macro=4\nlines:\ncommand\tline\twait\nA\t1\tGo\nB\t2\tGo\nC\t3\tGo\nD\t4\tGo"},
      // Only a JSON boolean turns line creation off; an empty command clears a line.
      {R"({"macro":"7","createLines":"false","lines":[{"command":"A","wait":null},{"command":"","wait":2}]})",
       {"X"},
       {7},
       {"Store Macro 7", "ChangeDestination Macro 7", "Insert", "Insert", "ChangeDestination Root",
        "Set Macro 7.2 Property \"Command\" \"A\"", "Set Macro 7.3 Property \"Command\" \"\"",
        "Set Macro 7.3 Property \"Wait\" \"2\""},
       {"list_macros", "inspect_macro"},
       "X\t1\tGo"},
      // A macro that does not exist yet gets its lines from 1 on.
      {R"({"macro":9,"lines":[{"command":"A"},{"command":"B"}],"verify":false})",
       {},
       {1, 2},
       {"Store Macro 9", "ChangeDestination Macro 9", "Insert", "Insert", "ChangeDestination Root",
        "Set Macro 9.1 Property \"Command\" \"A\"", "Set Macro 9.2 Property \"Command\" \"B\""},
       {"list_macros"},
       "Sent 7 command(s) via "},
      // Overwriting as asked: the old texts are in the answer.
      {R"({"macro":4,"createLines":false,"lines":[{"command":"A"},{"command":"B","wait":1},{"command":"C"}]})",
       {"Go+ Executor 1", "Clear"},
       {4},
       {"Store Macro 4", "Set Macro 4.1 Property \"Command\" \"A\"",
        "Set Macro 4.2 Property \"Command\" \"B\"", "Set Macro 4.2 Property \"Wait\" \"1\"",
        "Set Macro 4.3 Property \"Command\" \"C\""},
       {"inspect_macro", "inspect_macro"},
       "\n\nLines of macro 4 overwritten, with their old texts:\nline 1: command \"Go+ Executor 1\"\n"
       "line 2: command \"Clear\", wait \"Go\"\nline 3: did not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Harness h;
    h.console.answerWith(macroHolding(c.before, c.pool));
    JSON res = h.call("ma3_edit_macro", parse(c.args));
    EXPECT_FALSE(isError(res)) << text(res);
    EXPECT_EQ(h.console.lines(), c.lines);
    std::vector<std::string> asked;
    for (const auto& q : h.console.queries()) asked.push_back(q.name);
    EXPECT_EQ(asked, c.queries);
    const std::string t = text(res);
    if (c.textEnd.rfind("Sent ", 0) == 0)
      EXPECT_EQ(t.rfind(c.textEnd, 0), 0u) << t;
    else
      EXPECT_TRUE(t.size() >= c.textEnd.size() && t.substr(t.size() - c.textEnd.size()) == c.textEnd) << t;
  }
}

// A destructive macro line is refused with nothing written, naming the line
// the command would really go into (after the macro's existing lines), so
// that sending it confirmed overwrites nothing either.
TEST(ControlTools, DestructiveMacroLinesNameTheirRealLine) {
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
      {R"({"macro":4,"lines":[{"command":"Clear"},{"command":"Delete Sequence 2"}]})",
       {"A", "B", "C", "D"},
       refusedNotOffered("Set Macro 4.6 Property \"Command\" \"Delete Sequence 2\"")},
      {R"({"macro":4,"lines":[{"command":"Fixture 1; At 77; Store Preset 1.1"}]})",
       {},
       refusedNotOffered("Set Macro 4.1 Property \"Command\" \"Fixture 1; At 77; Store Preset 1.1\"")},
      {R"({"macro":4,"createLines":false,"lines":[{"command":"Clear"},{"command":"Oops"}]})",
       {"A", "B", "C", "D"},
       refusedNotOffered("Set Macro 4.2 Property \"Command\" \"Oops\"")},
  };
  for (const auto& [args, before, want] : cases) {
    SCOPED_TRACE(args);
    Harness h;
    h.console.answerWith(macroHolding(before, {4}));
    JSON res = h.call("ma3_edit_macro", parse(args));
    EXPECT_TRUE(isError(res));
    EXPECT_EQ(text(res), want);
    EXPECT_TRUE(h.console.lines().empty()) << "only the read of the macro";
    for (const auto& e : h.logged()) EXPECT_EQ(e.Kind, "query");
  }
}

// When the console cannot tell what the macro holds, the edit would guess
// which lines it writes: nothing is sent.
TEST(ControlTools, MacroEditWithoutKnowingTheMacroSendsNothing) {
  const std::string head = "cannot read the lines of macro 4 before editing it: ";
  auto answering = [](JSON macros, std::string inspectError) -> toolstest::Answerer {
    return [macros, inspectError](const Query& q) -> std::optional<JSON> {
      if (q.name == "list_macros" && !macros.is_null())
        return JSON{{"ok", true}, {"data", {{"macros", macros}}}};
      return JSON{{"ok", false}, {"error", q.name == "inspect_macro" ? inspectError : "boom"}};
    };
  };
  struct FailCase {
    std::string args;
    toolstest::Answerer answer;
    std::string want;
  };
  const std::string create = R"({"macro":4,"lines":[{"command":"A"}]})";
  const std::string overwrite = R"({"macro":4,"createLines":false,"lines":[{"command":"A"}]})";
  const std::vector<FailCase> cases = {
      {create, toolstest::echoAnswer, head + "the console's answer lists no macros; nothing was sent."},
      {create, answering(JSON::array({{{"no", 4}}}), ""),
       head + "the console's answer has no line count; nothing was sent."},
      {create, answering(JSON(), ""), head + "MA3 query \"list_macros\" failed: boom; nothing was sent."},
      // The macro exists, but inspecting it failed.
      {overwrite, answering(JSON::array({{{"no", 4}, {"lineCount", 2}}}), "busy"),
       head + "MA3 query \"inspect_macro\" failed: busy; nothing was sent."},
      {overwrite, answering(JSON(), "busy"),
       head + "MA3 query \"inspect_macro\" failed: busy; nothing was sent."},
      {overwrite, toolstest::echoAnswer, head + "the console's answer has no line count; nothing was sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Harness h;
    h.console.answerWith(c.answer);
    JSON res = h.call("ma3_edit_macro", parse(c.args));
    EXPECT_TRUE(isError(res));
    EXPECT_EQ(text(res), c.want);
    EXPECT_TRUE(h.console.lines().empty());
  }
}

TEST(ControlTools, ReadBackFollowsTheWritesAndIsLogged) {
  Harness h;
  h.console.answerWith([](const Query& q) -> std::optional<JSON> {
    return JSON{{"ok", true},
                {"data",
                 {{"macro", 5},
                  {"name", "Intro"},
                  {"lines", {{{"no", 1}, {"command", "Go+ Executor 1"}, {"wait", ""}}}},
                  {"asked", q.args}}}};
  });
  JSON res = h.call("ma3_set_macro_line", parse(R"({"macro":5,"line":1,"command":"Go+ Executor 1"})"));
  EXPECT_FALSE(isError(res));
  EXPECT_EQ(text(res),
            "Sent 1 command(s). Read back from the console:\n"
            "asked=[\"5\"] macro=5 name=Intro\nlines:\ncommand\tno\twait\nGo+ Executor 1\t1\t");
  EXPECT_EQ(h.console.everything(),
            (std::vector<std::string>{"Set Macro 5.1 Property \"Command\" \"Go+ Executor 1\"",
                                      "Plugin \"Velkora\""}));
  auto log = h.logged();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Kind, "write");
  EXPECT_EQ(log[1].Kind, "query");
  EXPECT_EQ(log[1].Command, "inspect_macro");
  EXPECT_TRUE(log[1].Success);
}

TEST(ControlTools, ReadBackRequestsAndTheirAbsence) {
  const std::vector<Case> cases = {
      // verify false: no query at all.
      {"ma3_edit_macro", R"({"macro":2,"verify":false})", {"Store Macro 2"}, {}},
      {"ma3_set_macro_line",
       R"({"macro":2,"line":1,"command":"A","verify":"0"})",
       {"Set Macro 2.1 Property \"Command\" \"A\""},
       {}},
      {"ma3_store_cue",
       R"({"cue":1,"sequence":3,"verify":false})",
       {"Store Sequence 3 Cue 1 /NoConfirmation"},
       {}},
      // The same sequence for every item: each cue read back once, in first-seen order.
      {"ma3_set_cue_property",
       R"({"items":[{"cue":4,"property":"A","value":1,"sequence":1},{"cue":2,"property":"B","value":2,"sequence":1},{"cue":4,"property":"C","value":3,"sequence":1}]})",
       {"Set Sequence 1 Cue 4 Property \"A\" \"1\"", "Set Sequence 1 Cue 2 Property \"B\" \"2\"",
        "Set Sequence 1 Cue 4 Property \"C\" \"3\""},
       {{"inspect_cues", {"1", "4", "2"}}}},
      // Items in different sequences, or without one, are not read back.
      {"ma3_set_cue_property",
       R"({"items":[{"cue":4,"property":"A","value":1,"sequence":1},{"cue":4,"property":"A","value":1}]})",
       {"Set Sequence 1 Cue 4 Property \"A\" \"1\"", "Set Cue 4 Property \"A\" \"1\""},
       {}},
  };
  for (const auto& c : cases) expectSentAndReadBack(c);
}

TEST(ControlTools, FailedReadBackIsStillASuccess) {
  Harness h;
  h.console.answerWith([](const Query&) -> std::optional<JSON> {
    return JSON{{"ok", false}, {"error", "Macro 12 not found"}};
  });
  JSON res = h.call("ma3_edit_macro", parse(R"({"macro":12})"));
  EXPECT_FALSE(isError(res));
  EXPECT_EQ(
      text(res),
      "Sent 1 command(s), but reading the result back failed: MA3 query \"inspect_macro\" failed: Macro 12 "
      "not found");
  auto log = h.logged();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[1].Success);
  EXPECT_EQ(log[1].Error, "Macro 12 not found");
}

TEST(ControlTools, ReadOnlyModeRefusesBeforeAnyReadBack) {
  Harness h(Harness::Vars{{"MA3_READ_ONLY", "1"}});
  JSON res = h.call("ma3_store_cue", parse(R"({"cue":1,"sequence":1})"));
  EXPECT_TRUE(isError(res));
  EXPECT_EQ(text(res), "Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands.");
  EXPECT_TRUE(h.console.everything().empty());
}

}  // namespace

// The plugin's answer to a backup decides whether the line goes out: only an
// exported file that is there in the undo folder counts; any other answer,
// whatever its shape, refuses the line and sends nothing but the trigger.
TEST(ControlTools, OnlyABackupOnDiskLetsADestructiveLineGo) {
  struct Case {
    std::string data;  // the plugin's "data"; "FILE" is replaced by a file it wrote
    std::string why;   // "" means the line is sent
  };
  const std::vector<Case> cases = {
      {R"({"files":[{"addr":"Macro 1","file":"FILE","exported":true}]})", ""},
      {R"({"files":[]})", ""},
      {R"({"files":[{"addr":"Macro 1","file":"FILE","exported":false}]})",
       R"(the console could not export "Macro 1")"},
      {R"({"files":[{"addr":"Macro 1","file":"Macro_1-20261217T211500Z.xml","exported":true}]})",
       R"(the export of "Macro 1" left no file "Macro_1-20261217T211500Z.xml")"},
      {R"({"files":[{"addr":"Macro 1","file":"../commands.jsonl","exported":true}]})",
       R"(the export of "Macro 1" left no file "../commands.jsonl")"},
      {R"({"files":[{"addr":7,"file":["x"],"exported":"yes"}]})",
       R"(the console could not export "Macro 1")"},
      {R"({"files":"Macro_1.xml"})", R"(the console plugin gave no list of backup files for "Macro 1")"},
      {R"([1,2])", R"(the console plugin gave no list of backup files for "Macro 1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Harness h;
    const auto undo = h.dir.path() / "exports" / "undo";
    h.console.answerWith([&](const Query& q) -> std::optional<JSON> {
      std::string data = c.data;
      if (auto at = data.find("FILE"); at != std::string::npos) {
        std::string name = "Macro_1-" + q.args.at(1) + ".xml";
        testutil::writeFile(undo / name, "<GMA3/>");
        data.replace(at, 4, name);
      }
      return JSON{{"ok", true}, {"data", parse(data)}};
    });
    JSON res = h.call("ma3_cmd", parse(R"({"commands":["Delete Macro 1"],"confirm":true})"));
    if (c.why.empty()) {
      EXPECT_FALSE(isError(res)) << text(res);
      EXPECT_EQ(h.console.lines(), std::vector<std::string>{"Delete Macro 1"});
      continue;
    }
    EXPECT_TRUE(isError(res));
    EXPECT_EQ(text(res),
              "Refused (nothing sent): no backup could be made before \"Delete Macro 1\": " + c.why +
                  ". If the user agrees to go ahead without one, repeat the call with backup=false.");
    EXPECT_TRUE(h.console.lines().empty());
    ASSERT_EQ(h.console.queries().size(), 1u);
    EXPECT_EQ(h.console.queries()[0].name, "backup_objects");
  }
}
