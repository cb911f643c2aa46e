// The control tools through the real MCP server: what reaches a console on a
// real UDP socket, what is read back, and what is refused with nothing sent.
#include <gtest/gtest.h>

#include "base/textform.hpp"
#include "fake_console.hpp"

namespace {

using base::Json;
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
  Json args = Json::array();
  for (auto& a : q.args) args.push_back(a);
  return "Sent " + std::to_string(sent) + " command(s). Read back from the console:\n" +
         base::writeJSON(Json{{"args", args}, {"query", q.name}});
}

TEST(ControlTools, ArgumentsBecomeTheseCommandLines) {
  const std::vector<Case> cases = {
      {"ma3_select", R"({"type":"Group","spec":"1 Thru 3"})", {"Group 1 Thru 3"}, {}},
      {"ma3_select", R"({"spec":"1 Thru 10 + 15 - 5"})", {"Fixture 1 Thru 10 + 15 - 5"}, {}},
      // Any string is taken as the type; a spec that is not a string reads empty.
      {"ma3_select", R"({"type":"Sequence","spec":5})", {"Sequence "}, {}},
      {"ma3_clear", R"({})", {"Clear"}, {}},
      {"ma3_clear", R"("not an object")", {"Clear"}, {}},
      {"ma3_set_dimmer",
       R"({"value":"Full","selection":"Fixture 1 Thru 10"})",
       {"Fixture 1 Thru 10", "At Full"},
       {}},
      {"ma3_set_dimmer", R"({"value":50})", {"At 50"}, {}},
      {"ma3_set_dimmer", R"({"value":37.5,"selection":2})", {"2", "At 37.5"}, {}},
      {"ma3_set_dimmer", R"({"value":1000000,"selection":""})", {"At 1e+06"}, {}},
      {"ma3_set_dimmer", R"({"value":1e-7})", {"At 1e-07"}, {}},
      // Out of the schema's range: the console decides.
      {"ma3_set_dimmer", R"({"value":150})", {"At 150"}, {}},
      {"ma3_set_attribute", R"({"attribute":"Pan","value":45})", {"Attribute \"Pan\" At 45"}, {}},
      {"ma3_set_attribute",
       R"({"attribute":"Tilt","value":-12.5,"selection":"Group 2"})",
       {"Group 2", "Attribute \"Tilt\" At -12.5"},
       {}},
      {"ma3_edit_macro",
       R"({"macro":5,"name":"Intro","lines":[{"command":"Go+ Executor 1"},{"command":"Off Executor 1","wait":"Go"}]})",
       {"Store Macro 5", "Label Macro 5 \"Intro\"", "ChangeDestination Macro 5", "Insert", "Insert",
        "ChangeDestination Root", "Set Macro 5.1 Property \"Command\" \"Go+ Executor 1\"",
        "Set Macro 5.2 Property \"Command\" \"Off Executor 1\"", "Set Macro 5.2 Property \"Wait\" \"Go\""},
       {{"inspect_macro", {"5"}}}},
      {"ma3_edit_macro",
       R"({"macro":5,"name":"Intro","createLines":false,"lines":[{"command":"A"},{"command":"B","wait":"Go"}]})",
       {"Store Macro 5", "Label Macro 5 \"Intro\"", "Set Macro 5.1 Property \"Command\" \"A\"",
        "Set Macro 5.2 Property \"Command\" \"B\"", "Set Macro 5.2 Property \"Wait\" \"Go\""},
       {{"inspect_macro", {"5"}}}},
      // Only a JSON boolean turns line creation off.
      {"ma3_edit_macro",
       R"({"macro":"7","createLines":"false","lines":[{"command":"A","wait":null},"junk",{"wait":2}]})",
       {"Store Macro 7", "ChangeDestination Macro 7", "Insert", "Insert", "ChangeDestination Root",
        "Set Macro 7.1 Property \"Command\" \"A\"", "Set Macro 7.2 Property \"Command\" \"\"",
        "Set Macro 7.2 Property \"Wait\" \"2\""},
       {{"inspect_macro", {"7"}}}},
      {"ma3_edit_macro", R"({"macro":9,"lines":"A"})", {"Store Macro 9"}, {{"inspect_macro", {"9"}}}},
      {"ma3_set_macro_line",
       R"({"macro":3,"line":1,"command":"Go+","wait":2})",
       {"Set Macro 3.1 Property \"Command\" \"Go+\"", "Set Macro 3.1 Property \"Wait\" \"2\""},
       {{"inspect_macro", {"3"}}}},
      {"ma3_set_macro_line",
       R"({"macro":3.9,"line":"2","command":"Clear","wait":null})",
       {"Set Macro 3.2 Property \"Command\" \"Clear\""},
       {{"inspect_macro", {"3"}}}},
      {"ma3_store_cue",
       R"({"cue":3.5,"sequence":2})",
       {"Store Sequence 2 Cue 3 /NoConfirmation"},
       {{"inspect_cues", {"2", "3"}}}},
      {"ma3_store_cue", R"({"cue":5})", {"Store Cue 5 /NoConfirmation"}, {}},
      {"ma3_store_cue",
       R"({"cue":"2.7","sequence":2,"name":"Intro","mode":"merge"})",
       {"Store Sequence 2 Cue 2 \"Intro\" /Merge"},
       {{"inspect_cues", {"2", "2"}}}},
      {"ma3_store_cue", R"({"cue":1,"sequence":-4,"mode":"Merge"})", {"Store Cue 1 /NoConfirmation"}, {}},
      {"ma3_store_cue",
       R"({"cue":2.5e1,"sequence":1,"mode":"overwrite","confirm":"true"})",
       {"Store Sequence 1 Cue 25 /Overwrite"},
       {{"inspect_cues", {"1", "25"}}}},
      {"ma3_set_cue_property",
       R"({"items":[{"cue":4,"property":"TrigType","value":"Follow","sequence":1},{"cue":2,"property":"Name","value":"x","sequence":2}]})",
       {"Set Sequence 1 Cue 4 Property \"TrigType\" \"Follow\"",
        "Set Sequence 2 Cue 2 Property \"Name\" \"x\""},
       {}},
      {"ma3_set_cue_property",
       R"({"items":[{"cue":4,"property":"TrigTime","value":2.5,"sequence":1},7,{"cue":4.2,"property":"Name","value":"He said \"hi\"","sequence":1}]})",
       {"Set Sequence 1 Cue 4 Property \"TrigTime\" \"2.5\"",
        "Set Sequence 1 Cue 4 Property \"Name\" \"He said \"hi\"\""},
       {{"inspect_cues", {"1", "4"}}}},
      {"ma3_set_cue_property",
       R"({"items":[{"cue":1,"property":"Name","value":"a"}]})",
       {"Set Cue 1 Property \"Name\" \"a\""},
       {}},
      {"ma3_set_cue_property", R"({"items":[]})", {}, {}},
      {"ma3_playback",
       R"({"actions":[{"action":"go","executor":"201"},{"action":"back","executor":"2.1"},{"action":"off","executor":201},{"action":"goto","executor":"202","cue":3.7}]})",
       {"Go+ Executor 201", "Go- Executor 2.1", "Off Executor 201", "Goto Cue 3 Executor 202"},
       {}},
      {"ma3_set_fader",
       R"({"items":[{"executor":"201","value":150},{"executor":"2.1","value":0}]})",
       {"Executor 201 At 150", "Executor 2.1 At 0"},
       {}},
      // A value that is not a number reads 0 (as the reader does), with no clamping.
      {"ma3_set_fader", R"({"items":[{"executor":"5","value":"50"},null]})", {"Executor 5 At 0"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    Harness h;
    Json res = h.call(c.tool, parse(c.args));
    EXPECT_FALSE(isError(res));
    EXPECT_EQ(h.console.lines(), c.lines);
    EXPECT_EQ(h.console.queries(), c.queries);
    std::string want = c.queries.empty()
                           ? "Sent " + std::to_string(c.lines.size()) + " command(s) via " + h.dest() + "."
                           : readBackText(c.lines.size(), c.queries[0]);
    EXPECT_EQ(text(res), want);
  }
}

TEST(ControlTools, MissingRequiredArgumentsAreRefusedWithNothingSent) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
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
  for (const auto& [tool, args, want] : cases) {
    SCOPED_TRACE(tool + " " + args);
    Harness h;
    Json res = h.call(tool, parse(args));
    EXPECT_TRUE(isError(res));
    EXPECT_EQ(text(res), want);
    EXPECT_TRUE(h.console.everything().empty());
    EXPECT_TRUE(h.logged().empty());
  }
}

TEST(ControlTools, PlaybackValidationSendsNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"actions":[{"action":"go","executor":"201"},{"action":"goto","executor":"202"}]})",
       "action=goto for executor 202 requires a cue number."},
      {R"({"actions":[{"action":"goto","executor":"202","cue":0.5}]})",
       "action=goto for executor 202 requires a cue number."},
      {R"({"actions":[{"action":"goto","executor":"7","cue":"3"}]})",
       "action=goto for executor 7 requires a cue number."},
      {R"({"actions":[{"action":"go","executor":"201"},{"action":"GO","executor":"201"}]})",
       "unknown action: GO"},
      {R"({"actions":[{"action":5,"executor":"201"}]})", "unknown action: 5"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args);
    Harness h;
    Json res = h.call("ma3_playback", parse(args));
    EXPECT_TRUE(isError(res));
    EXPECT_EQ(text(res), want);
    EXPECT_TRUE(h.console.everything().empty());
  }
}

TEST(ControlTools, DestructiveLinesNeedConfirmationAndCuePropertiesCannotGiveIt) {
  struct Refused {
    std::string tool, args, line;
  };
  const std::vector<Refused> cases = {
      {"ma3_store_cue", R"({"cue":4,"sequence":1,"mode":"overwrite"})", "Store Sequence 1 Cue 4 /Overwrite"},
      {"ma3_store_cue", R"({"cue":4,"sequence":1,"mode":"overwrite","confirm":"yes"})",
       "Store Sequence 1 Cue 4 /Overwrite"},
      // A value that closes its quotes and adds a command: there is no confirm to override it.
      {"ma3_set_cue_property",
       R"({"items":[{"cue":1,"property":"Name","value":"ok","sequence":1},{"cue":2,"property":"Command","value":"Go+; Delete Sequence 1","sequence":1}],"confirm":true})",
       "Set Sequence 1 Cue 2 Property \"Command\" \"Go+; Delete Sequence 1\""},
      {"ma3_store_cue", R"({"cue":1,"name":"x\" /Overwrite \"","confirm":false})",
       "Store Cue 1 \"x\" /Overwrite \"\" /NoConfirmation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    Harness h;
    Json res = h.call(c.tool, parse(c.args));
    EXPECT_TRUE(isError(res));
    EXPECT_EQ(text(res),
              "Refused (nothing sent): " + base::quote(c.line) +
                  " looks destructive. Confirm intent with the user, then re-run with confirm=true.");
    EXPECT_TRUE(h.console.everything().empty()) << "neither the lines nor a read-back";
    EXPECT_TRUE(h.logged().empty());
  }
}

TEST(ControlTools, ReadBackFollowsTheWritesAndIsLogged) {
  Harness h;
  h.console.answerWith([](const Query& q) -> std::optional<Json> {
    return Json{{"ok", true},
                {"data",
                 {{"macro", 5},
                  {"name", "Intro"},
                  {"lines", {{{"no", 1}, {"command", "Go+ Executor 1"}, {"wait", ""}}}},
                  {"asked", q.args}}}};
  });
  Json res = h.call("ma3_set_macro_line", parse(R"({"macro":5,"line":1,"command":"Go+ Executor 1"})"));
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
      // A sequence given as text counts as none for the shared sequence.
      {"ma3_set_cue_property",
       R"({"items":[{"cue":4,"property":"A","value":1,"sequence":"1"}]})",
       {"Set Cue 4 Property \"A\" \"1\""},
       {}},
      // Macro 0 is still read back (the console answers that it does not exist).
      {"ma3_edit_macro", R"({"macro":"none"})", {"Store Macro 0"}, {{"inspect_macro", {"0"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    Harness h;
    Json res = h.call(c.tool, parse(c.args));
    EXPECT_FALSE(isError(res));
    EXPECT_EQ(h.console.lines(), c.lines);
    EXPECT_EQ(h.console.queries(), c.queries);
  }
}

TEST(ControlTools, FailedReadBackIsStillASuccess) {
  Harness h;
  h.console.answerWith([](const Query&) -> std::optional<Json> {
    return Json{{"ok", false}, {"error", "Macro 12 not found"}};
  });
  Json res = h.call("ma3_edit_macro", parse(R"({"macro":12})"));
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
  Harness h;
  testutil::ScopedEnv ro("MA3_READ_ONLY", "1");
  Json res = h.call("ma3_store_cue", parse(R"({"cue":1,"sequence":1})"));
  EXPECT_TRUE(isError(res));
  EXPECT_EQ(text(res), "Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands.");
  EXPECT_TRUE(h.console.everything().empty());
}

}  // namespace
