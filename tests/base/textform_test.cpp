#include "base/textform.hpp"
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <limits>

using base::Json;

TEST(FormatG, ShortestDigitsAndExponentThresholds) {
  struct {
    double x;
    const char* want;
  } cases[] = {
      {5, "5"},           {37.5, "37.5"},      {0.0001, "0.0001"},
      {999999, "999999"}, {1e6, "1e+06"},      {1234567.8, "1.2345678e+06"},
      {1e-5, "1e-05"},    {2.5e-5, "2.5e-05"}, {0, "0"},
      {-3.25, "-3.25"},   {0.1, "0.1"},        {123456789012345683968.0, "1.2345678901234568e+20"},
      {1e21, "1e+21"},    {1e100, "1e+100"},   {5e-324, "5e-324"},
      {0.3, "0.3"},       {100, "100"},        {-1e6, "-1e+06"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::formatG(c.x), c.want) << c.x;
  EXPECT_EQ(base::formatG(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(base::formatG(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(FormatPlain, NeverAnExponent) {
  EXPECT_EQ(base::formatPlain(1e21), "1000000000000000000000");
  EXPECT_EQ(base::formatPlain(1e-7), "0.0000001");
  EXPECT_EQ(base::formatPlain(1000000), "1000000");
  EXPECT_EQ(base::formatPlain(0.5), "0.5");
  EXPECT_EQ(base::formatPlain(2.5), "2.5");
  EXPECT_EQ(base::formatPlain(123456789012345683968.0), "123456789012345680000");
}

TEST(VForm, ValuesOfEveryKind) {
  EXPECT_EQ(base::vform(Json("Seq 1")), "Seq 1");
  EXPECT_EQ(base::vform(Json(5.0)), "5");
  EXPECT_EQ(base::vform(Json(true)), "true");
  EXPECT_EQ(base::vform(Json(nullptr)), "<nil>");
  EXPECT_EQ(base::vform(Json::array({1.0, "a", Json::array({2.0})})), "[1 a [2]]");
  Json obj = Json::parse(R"({"b":2,"a":[1,2],"c":{"x":null}})");
  EXPECT_EQ(base::vform(obj), "map[a:[1 2] b:2 c:map[x:<nil>]]");
  EXPECT_EQ(base::vform(Json::array()), "[]");
  EXPECT_EQ(base::vform(std::int64_t{-42}), "-42");
}

TEST(Quote, EscapesLikeAQuotedLiteral) {
  struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"Delete Seq 5", R"("Delete Seq 5")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"bad\xff", R"("bad\xff")"},
      {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\x94\""},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf0\x9f\x92\xa1", "\"\xf0\x9f\x92\xa1\""},
      {"\x07\x08\x0b\x0c", R"("\a\b\v\f")"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::quote(c.in), c.want);
}

TEST(ValidUTF8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(base::toValidUTF8("ok\xff\xfe!"), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(base::toValidUTF8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(base::toValidUTF8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(base::toValidUTF8("\xe2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // cut short
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // NBSP, ideographic space
      {"\xE2\x80\xA8 \xC2\x85", ""},       // line separator, NEL
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"x\xA0", "x\xA0"},                  // a stray continuation byte stays
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::trimSpace(c.in), c.want) << c.in;
}

TEST(EqualFoldASCII, OnlyAsciiLettersFold) {
  EXPECT_TRUE(base::equalFoldASCII("UTF-8", "utf-8"));
  EXPECT_FALSE(base::equalFoldASCII("UTF-8", "UTF-16"));
  EXPECT_FALSE(base::equalFoldASCII("\xc3\x89", "\xc3\xa9"));  // É and é are not ASCII
  EXPECT_TRUE(base::equalFoldASCII("", ""));
  EXPECT_TRUE(base::equalFoldASCII("C:\\Tools\\Velkora.EXE", "c:\\tools\\velkora.exe"));
  EXPECT_TRUE(base::hasPrefixFoldASCII("Velkora.exe.3.old", "velkora.exe"));
  EXPECT_FALSE(base::hasPrefixFoldASCII("velk", "velkora"));
  EXPECT_EQ(base::lowerASCII("WindowsApps\xC3\x84"), "windowsapps\xC3\x84");
}
