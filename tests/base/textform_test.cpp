#include "base/textform.hpp"
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <limits>

using base::JSON;

TEST(FormatG, ShortestDigitsAndExponentThresholds) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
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
      {kInf, "+Inf"},     {-kInf, "-Inf"},     {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::formatG(c.x), c.want) << c.x;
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
  EXPECT_EQ(base::vform(JSON("Seq 1")), "Seq 1");
  EXPECT_EQ(base::vform(JSON(5.0)), "5");
  EXPECT_EQ(base::vform(JSON(true)), "true");
  EXPECT_EQ(base::vform(JSON(nullptr)), "<nil>");
  EXPECT_EQ(base::vform(JSON::array({1.0, "a", JSON::array({2.0})})), "[1 a [2]]");
  JSON obj = JSON::parse(R"({"b":2,"a":[1,2],"c":{"x":null}})");
  EXPECT_EQ(base::vform(obj), "map[a:[1 2] b:2 c:map[x:<nil>]]");
  EXPECT_EQ(base::vform(JSON::array()), "[]");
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
      {"soft\xc2\xadhyphen", R"("soft\u00adhyphen")"},
      {"\xe2\x80\x8a", R"("\u200a")"},
      // Non-characters, at both ends of the block and at the end of two planes.
      {"\xef\xb7\x90\xef\xb7\xaf", R"("\ufdd0\ufdef")"},
      {"\xef\xbf\xbe\xef\xbf\xbf", R"("\ufffe\uffff")"},
      {"\xf0\x9f\xbf\xbf", R"("\U0001ffff")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // the replacement character is printable
  };
  for (const auto& c : cases) EXPECT_EQ(base::quote(c.in), c.want) << c.want;
}

TEST(ValidUTF8, InvalidBytesBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"ok\xff\xfe!", "ok" + R + R + "!"},
      {"\xed\xa0\x80", R + R + R},               // surrogate
      {"\xc0\xaf", R + R},                       // overlong two-byte
      {"\xe0\x80\xaf", R + R + R},               // overlong three-byte
      {"\xe0\x9f\xbf", R + R + R},               // U+07FF in three bytes
      {"\xe0\xa0\x80", "\xe0\xa0\x80"},          // U+0800, the first three-byte one
      {"\xf0\x8f\xbf\xbf", R + R + R + R},       // overlong four-byte
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF, the last code point
      {"\xf4\x90\x80\x80", R + R + R + R},       // U+110000
      {"\xf5\x80\x80\x80", R + R + R + R},       // lead byte past the range
      {"\xe2\x82", R + R},                       // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(base::toValidUTF8(c.in), c.want) << base::quote(c.in);
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // NBSP, ideographic space
      {"\xE2\x80\xA8 \xC2\x85", ""},       // line separator, NEL
      {"\xE2\x80\x80x\xE2\x80\x8A", "x"},  // en quad and hair space, U+2000 and U+200A
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"x\xA0", "x\xA0"},                  // a stray continuation byte stays
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::trimSpace(c.in), c.want) << c.in;
}

TEST(EqualFoldASCII, OnlyASCIILettersFold) {
  EXPECT_TRUE(base::equalFoldASCII("UTF-8", "utf-8"));
  EXPECT_FALSE(base::equalFoldASCII("UTF-8", "UTF-16"));
  EXPECT_FALSE(base::equalFoldASCII("\xc3\x89", "\xc3\xa9"));  // É and é are not ASCII
  EXPECT_TRUE(base::equalFoldASCII("", ""));
  EXPECT_TRUE(base::equalFoldASCII("C:\\Tools\\Velkora.EXE", "c:\\tools\\velkora.exe"));
  EXPECT_TRUE(base::hasPrefixFoldASCII("Velkora.exe.3.old", "velkora.exe"));
  EXPECT_FALSE(base::hasPrefixFoldASCII("velk", "velkora"));
  EXPECT_EQ(base::lowerASCII("WindowsApps\xC3\x84"), "windowsapps\xC3\x84");
}
