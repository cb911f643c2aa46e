#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/textform.hpp"
#include "server/read_render.hpp"
#include "test_util.hpp"

namespace {

using base::JSON;
using server::cell;
using server::compactJSON;
using server::formatData;

JSON parse(std::string_view text) {
  auto j = base::parseJSON(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : JSON();
}

struct RenderCase {
  const char* name;
  const char* json;
  const char* text;
};

TEST(FormatData, RendersTablesAndFallsBackToCompactJSON) {
  const RenderCase cases[] = {
      {"records with a scalar",
       R"({"cues":[{"no":1,"name":"Intro"},{"no":2.5,"name":"Verse"}],"sequence":3})",
       "sequence=3\ncues:\nname\tno\nIntro\t1\nVerse\t2.5"},
      {"empty list", R"({"cues":[],"sequence":3})", "sequence=3\ncues:\n(none)"},
      {"list alone", R"({"macros":[{"no":1}]})", "macros:\nno\n1"},
      {"empty list alone", R"({"macros":[]})", "macros:\n(none)"},
      {"several scalars sorted, objects and null as cells",
       R"({"z":null,"count":2,"a":{"x":1},"ok":true,"items":[{"v":"s"}],"B":"t"})",
       "B=t a={\"x\":1} count=2 ok=true z=\nitems:\nv\ns"},
      {"nested objects become dotted columns", R"({"cues":[{"no":1,"trig":{"type":"Follow","time":0}}]})",
       "cues:\nno\ttrig.time\ttrig.type\n1\t0\tFollow"},
      {"deeper nesting and empty nested object", R"({"r":[{"a":{"b":{"c":1},"e":{}}}]})", "r:\na.b.c\n1"},
      {"missing columns are empty cells", R"({"r":[{"a":1,"c":3},{"b":2},{"a":4,"b":5,"c":6}]})",
       "r:\na\tb\tc\n1\t\t3\n\t2\t\n4\t5\t6"},
      {"null value keeps its column", R"({"r":[{"a":null,"b":1}]})", "r:\na\tb\n\t1"},
      {"records without keys", R"({"r":[{},{}]})", "r:\n\n\n"},
      {"tab and line feed in cells and scalars", R"({"note":"a\tb\nc","r":[{"name":"x\ty\nz\r"}]})",
       "note=a b\\nc\nr:\nname\nx y\\nz\r"},
      {"1e21 in a cell is plain", R"({"r":[{"big":1e21,"small":1e-7}]})",
       "r:\nbig\tsmall\n1000000000000000000000\t0.0000001"},
      {"an array of scalars is no candidate", R"({"tags":[1,2],"r":[{"a":1}]})", "tags=[1,2]\nr:\na\n1"},
      // Not record sets: compact JSON.
      {"two candidate arrays", R"({"a":[{"x":1}],"b":[]})", R"({"a":[{"x":1}],"b":[]})"},
      {"array inside a record", R"({"r":[{"a":[1]}]})", R"({"r":[{"a":[1]}]})"},
      {"array deep inside a record", R"({"r":[{"a":{"b":[]}}]})", R"({"r":[{"a":{"b":[]}}]})"},
      {"mixed list", R"({"r":[{"a":1},2]})", R"({"r":[{"a":1},2]})"},
      {"empty object", R"({})", R"({})"},
      {"object without lists", R"({"b":1,"a":1e21})", R"({"a":1e+21,"b":1})"},
      {"top-level array", R"([{"a":1}])", R"([{"a":1}])"},
      {"number", "1.5", "1.5"},
      {"null", "null", "null"},
      {"string with markup", R"("<a&b>")", R"("\u003ca\u0026b\u003e")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatData(parse(c.json)), c.text) << c.name;
  }
}

TEST(FormatRecordSet, AcceptsOnlyASingleListOfFlatRecords) {
  EXPECT_TRUE(server::formatRecordSet(parse(R"({"r":[]})")).has_value());
  EXPECT_FALSE(server::formatRecordSet(parse(R"({"r":[{"a":[]}]})")).has_value());
  EXPECT_FALSE(server::formatRecordSet(parse(R"({"a":[],"b":[]})")).has_value());
  EXPECT_FALSE(server::formatRecordSet(parse(R"([])")).has_value());
  EXPECT_FALSE(server::formatRecordSet(parse(R"({"a":1})")).has_value());
}

TEST(Cell, TextOfEveryKindOfValue) {
  struct {
    JSON value;
    std::string text;
  } cases[] = {
      {JSON(), ""},
      {JSON(5.0), "5"},
      {JSON(0.5), "0.5"},
      {JSON(1e6), "1000000"},
      {JSON(1e-7), "0.0000001"},
      {JSON(1e21), "1000000000000000000000"},
      {JSON(-2.25), "-2.25"},
      {JSON(std::int64_t{42}), "42"},
      {JSON(true), "true"},
      {JSON(false), "false"},
      {JSON("a\tb\nc\\d\"e"), "a b\\nc\\d\"e"},
      {parse(R"({"b":"x\ty","a":[1,"\n"]})"),
       R"({"a":[1,"\n"],"b":"x\ty"})"},  // escaped, so nothing to replace
      {JSON::array({"tab\tin"}), "[\"tab\\tin\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell(c.value), c.text) << c.value.dump();
}

TEST(CompactJSON, SortsKeysEscapesMarkupAndWritesShortNumbers) {
  EXPECT_EQ(compactJSON(parse(R"({"b":1,"a":2})")), R"({"a":2,"b":1})");
  EXPECT_EQ(compactJSON(parse(R"({"s":"<x> & y","n":[1e21,1e-7,0.000001,100]})")),
            R"({"n":[1e+21,1e-7,0.000001,100],"s":"\u003cx\u003e \u0026 y"})");
  EXPECT_EQ(compactJSON(JSON(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(ScalarLineAndColumns, Basics) {
  EXPECT_EQ(server::scalarLine(parse(R"({"list":[],"b":"x","a":1})"), "list"), "a=1 b=x");
  EXPECT_EQ(server::scalarLine(parse(R"({"list":[]})"), "list"), "");
  EXPECT_EQ(server::columns({{{"b", ""}, {"a", ""}}, {{"B", ""}, {"a", ""}}}),
            (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(server::flatten(parse(R"({"a":1,"b":{"c":[]}})")), std::nullopt);
  EXPECT_EQ(server::flatten(parse(R"({"a":1,"b":{"c":null}})")), (server::Cells{{"a", "1"}, {"b.c", ""}}));
  EXPECT_TRUE(server::allObjects(parse("[]")));
  EXPECT_FALSE(server::allObjects(parse("{}")));
}

TEST(QueryErr, QuotesTheQueryName) {
  EXPECT_EQ(server::queryErr("inspect_macro", "Macro 7 not found"),
            "MA3 query \"inspect_macro\" failed: Macro 7 not found");
  EXPECT_EQ(server::queryErr("a\"b", ""), "MA3 query \"a\\\"b\" failed: ");
}

TEST(AnswerData, BridgeFailurePluginFailureAndData) {
  base::Result<readback::Response> failed = base::fail("read-back timed out after 5000ms. ...");
  EXPECT_ERR(server::answerData("ping", failed), "read-back timed out after 5000ms. ...");

  readback::Response notOk{"1-2", false, JSON(), "Macro 7 not found"};
  EXPECT_ERR(server::answerData("inspect_macro", notOk),
             "MA3 query \"inspect_macro\" failed: Macro 7 not found");

  readback::Response ok{"1-2", true, parse(R"({"pong":true})"), ""};
  auto data = server::answerData("ping", ok);
  ASSERT_OK(data);
  EXPECT_EQ(*data, parse(R"({"pong":true})"));
}

TEST(VerifyText, SuccessAndFailureAreBothPlainText) {
  EXPECT_EQ(server::verifyText(3, parse(R"({"macro":1,"lines":[{"line":1,"command":"Go"}]})")),
            "Sent 3 command(s). Read back from the console:\nmacro=1\nlines:\ncommand\tline\nGo\t1");
  EXPECT_EQ(server::verifyText(1, base::Result<JSON>(base::fail("MA3 query \"x\" failed: no"))),
            "Sent 1 command(s), but reading the result back failed: MA3 query \"x\" failed: no");
}

TEST(ReadBackRequests, VerifySwitchSequenceAndDistinctCues) {
  JSON none = JSON::object();
  JSON off = parse(R"({"verify":false})");
  JSON offText = parse(R"({"verify":"false"})");
  JSON on = parse(R"({"verify":true})");

  auto m = server::macroReadBack(none, 0);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->query, "inspect_macro");
  EXPECT_EQ(m->args, std::vector<JSON>{JSON(0)});
  EXPECT_FALSE(server::macroReadBack(off, 5).has_value());
  EXPECT_FALSE(server::macroReadBack(offText, 5).has_value());
  EXPECT_TRUE(server::macroReadBack(JSON("not an object"), 5).has_value());

  auto c = server::cueReadBack(on, 2, {3, 3, 1});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->query, "inspect_cues");
  EXPECT_EQ(c->args, (std::vector<JSON>{JSON(2), JSON(3), JSON(1)}));
  // Cue numbers are decimals; the request file writes each in its text form,
  // so one that would come out in exponent form goes as plain text.
  c = server::cueReadBack(on, 2, {2.5, 1000000.5, 1000000, 2.5});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->args, (std::vector<JSON>{JSON(2), JSON(2.5), JSON("1000000.5"), JSON(1000000)}));
  EXPECT_EQ(base::vform(c->args[3]), "1000000");
  EXPECT_FALSE(server::cueReadBack(off, 2, {3}).has_value());
  EXPECT_FALSE(server::cueReadBack(on, 0, {3}).has_value());
  EXPECT_FALSE(server::cueReadBack(on, -1, {3}).has_value());
  EXPECT_FALSE(server::cueReadBack(on, 2, {}).has_value());
}

TEST(SharedSequence, SameSequenceOrZero) {
  auto items = [](const char* json) { return parse(json).get<std::vector<JSON>>(); };
  EXPECT_EQ(server::sharedSequence(items(R"([{"sequence":4},{"sequence":4.9}])")), 4);
  EXPECT_EQ(server::sharedSequence(items(R"([{"sequence":4},{"sequence":5}])")), 0);
  EXPECT_EQ(server::sharedSequence(items(R"([{"sequence":4},{}])")), 0);
  EXPECT_EQ(server::sharedSequence(items(R"([{"sequence":"4"},{"sequence":"4"}])")), 0);
  EXPECT_EQ(server::sharedSequence(items(R"([{"cue":1},{"cue":2}])")), 0);
  EXPECT_EQ(server::sharedSequence({}), 0);
}

}  // namespace
