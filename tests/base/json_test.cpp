#include "base/json.hpp"
#include "base/textform.hpp"

#include <gtest/gtest.h>

using base::JSON;
using base::OrderedJSON;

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
  struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"a\"b\\c\n\t\r\b\f\x01", R"("a\"b\\c\n\t\r\b\f\u0001")"},
      {std::string("\0\x1e\x1f\x20", 4), R"("\u0000\u001e\u001f ")"},  // the whole control range
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc3\xa9\x7f", "\"\xc3\xa9\x7f\""},
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong "/"
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},           // U+10FFFF itself
  };
  for (const auto& c : cases) EXPECT_EQ(base::jsonString(c.in), c.want) << base::quote(c.in);
}

TEST(WriteJSON, IndentedTwoSpacesNoFinalLineEnd) {
  OrderedJSON rec;
  rec["startedAt"] = "2026-01-02T03:04:05Z";
  rec["pid"] = 42;
  rec["version"] = "0.7.5";
  EXPECT_EQ(base::writeJSONIndent(rec),
            "{\n  \"startedAt\": \"2026-01-02T03:04:05Z\",\n  \"pid\": 42,\n  \"version\": \"0.7.5\"\n}");
  JSON nested = JSON::parse(R"({"mcpServers":{},"list":[],"x":[1,{"a":2}]})");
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
  auto deep = base::parseJSON(R"([{"a":[1,{"b":-2}]},[[3]],4])");
  ASSERT_TRUE(deep);
  for (const auto* n : {&(*deep)[0]["a"][0], &(*deep)[0]["a"][1]["b"], &(*deep)[1][0][0], &(*deep)[2]})
    EXPECT_TRUE(n->is_number_float()) << deep->dump();
  EXPECT_FALSE(base::parseJSON("{oops"));
}

TEST(WriteJSON, AnyDepthWithoutRecursionAndTheCapKeepsThePrefix) {
  JSON deep = JSON::array();
  JSON* cur = &deep;
  for (int i = 0; i < 200000; ++i) {
    cur->push_back(JSON::array());
    cur = &(*cur)[0];
  }
  EXPECT_EQ(base::writeJSON(deep), std::string(200001, '[') + std::string(200001, ']'));
  // Indented, the whole text would take about 80 GB; capped it costs the cap.
  std::string capped = base::writeJSONIndentCapped(deep, 5000);
  EXPECT_GT(capped.size(), 5000u);
  EXPECT_LT(capped.size(), 5100u);
  EXPECT_EQ(capped.substr(0, 6), "[\n  [\n");

  const JSON v = JSON::parse(R"({"a":[1,{"b":"x","c":[]},{}],"d":{"e":null,"f":[true,2.5]},"g":"<&>"})");
  const std::string whole = base::writeJSONIndent(v);
  EXPECT_EQ(base::writeJSONIndentCapped(v, whole.size()), whole);
  EXPECT_EQ(base::writeJSONIndentCapped(v, 1 << 20), whole);
  for (size_t cap : {size_t{0}, size_t{1}, size_t{7}, size_t{20}, whole.size() - 1}) {
    std::string out = base::writeJSONIndentCapped(v, cap);
    EXPECT_GT(out.size(), cap) << cap;
    EXPECT_EQ(out, whole.substr(0, out.size())) << cap;
  }
}

TEST(ParseJSON, NestingDeeperThanTheLimitIsRefused) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(base::parseJSON(nested(base::kMaxJSONDepth)).has_value());
  for (int n : {base::kMaxJSONDepth + 2, 100000}) {
    auto r = base::parseJSON(nested(n));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error().message(), "nested deeper than 256");
  }
}
