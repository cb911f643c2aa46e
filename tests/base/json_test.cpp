#include "base/json.hpp"

#include <gtest/gtest.h>

using base::Json;
using base::OrderedJson;

TEST(WriteJSON, CompactSortedAndEscaped) {
  auto v = base::parseJSON(R"({"b":1,"a":"<x>&","c":[true,null,{"z":1,"y":2}]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(base::writeJSON(*v), R"({"a":"\u003cx\u003e\u0026","b":1,"c":[true,null,{"y":2,"z":1}]})");
}

TEST(WriteJSON, NumberForms) {
  struct {
    double x;
    const char* want;
  } cases[] = {
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {1e20, "100000000000000000000"},
      {1e-6, "0.000001"},
      {2.5, "2.5"},
      {0, "0"},
      {-1.5e-10, "-1.5e-10"},
      {123456789012345683968.0, "123456789012345680000"},
      {1e300, "1e+300"},
      {5, "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::jsonNumber(c.x), c.want) << c.x;
}

TEST(WriteJSON, StringEscapes) {
  EXPECT_EQ(base::jsonString("a\"b\\c\n\t\r\b\f\x01"), R"("a\"b\\c\n\t\r\b\f\u0001")");
  EXPECT_EQ(base::jsonString("\xe2\x80\xa8\xe2\x80\xa9"), R"("\u2028\u2029")");
  EXPECT_EQ(base::jsonString("bad\xff"), R"("bad\ufffd")");
  EXPECT_EQ(base::jsonString("\xc3\xa9\x7f"), "\"\xc3\xa9\x7f\"");
}

TEST(WriteJSON, IndentedTwoSpacesNoFinalLineEnd) {
  OrderedJson rec;
  rec["startedAt"] = "2026-01-02T03:04:05Z";
  rec["pid"] = 42;
  rec["version"] = "0.7.5";
  EXPECT_EQ(base::writeJSONIndent(rec),
            "{\n  \"startedAt\": \"2026-01-02T03:04:05Z\",\n  \"pid\": 42,\n  \"version\": \"0.7.5\"\n}");
  Json nested = Json::parse(R"({"mcpServers":{},"list":[],"x":[1,{"a":2}]})");
  EXPECT_EQ(
      base::writeJSONIndent(nested),
      "{\n  \"list\": [],\n  \"mcpServers\": {},\n  \"x\": [\n    1,\n    {\n      \"a\": 2\n    }\n  ]\n}");
}

TEST(ParseJSON, NumbersBecomeDoublesAndErrorsAreValues) {
  auto v = base::parseJSON(R"({"n": 12345678901234567890, "i": 3})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["n"].is_number_float());
  EXPECT_TRUE((*v)["i"].is_number_float());
  EXPECT_EQ(base::writeJSON(*v), R"({"i":3,"n":12345678901234567000})");
  EXPECT_FALSE(base::parseJSON("{oops"));
}
