#include "reports/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using reports::Row;
using reports::Value;
using Lines = std::vector<std::string>;

std::vector<int64_t> seq(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (int64_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

std::vector<Row> numberedRows(int n) {
  std::vector<Row> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({std::to_string(i)});
  return rows;
}

TEST(ValueHelpers, Str) {
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {nullptr, ""},      {"<nil>", ""},        {"text", "text"},
      {5.0, "5"},         {1000000.0, "1e+06"}, {2.5, "2.5"},
      {0.00001, "1e-05"}, {1000000, "1000000"},  // a whole number stays decimal
      {-3, "-3"},         {true, "true"},       {Value::array({1.0, "a"}), "[1 a]"},
  };
  for (const auto& c : cases) EXPECT_EQ(reports::str(c.v), c.want) << c.v.dump();
}

TEST(ValueHelpers, Num) {
  struct Case {
    Value v;
    std::optional<double> want;
  } cases[] = {
      {" 2.5 ", 2.5},
      {"\xC2\xA0"
       "7\t",
       7},
      {"abc", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {3, 3},
      {-0.25, -0.25},
      {"1e3", 1000},
      {"+4", 4},
      {"-.5", -0.5},
      {"5.", 5},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"", std::nullopt},
      {"inf", std::nullopt},
      {"NaN", std::nullopt},
      {"0x10", std::nullopt},
      {"1e400", std::nullopt},
      {"1 2", std::nullopt},
      {Value::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reports::num(c.v), c.want) << c.v.dump();
}

TEST(ValueHelpers, IntsIn) {
  EXPECT_EQ(reports::intsIn({1.0, 1.5, "3", nullptr, "x"}), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(reports::intsIn({2, -4.0, " 7.0 ", 1e300, std::numeric_limits<double>::quiet_NaN(), false,
                             static_cast<uint64_t>(1) << 63, INT64_MIN}),
            (std::vector<int64_t>{2, -4, 7, INT64_MIN}));
}

TEST(ValueHelpers, PluralFilenameMdCell) {
  EXPECT_EQ(reports::plural(1), "");
  for (int64_t n : {0, 2, -1, 1000}) EXPECT_EQ(reports::plural(n), "s");
  EXPECT_EQ(reports::filename("/a/b/patch.csv"), "patch.csv");
  EXPECT_EQ(reports::filename("C:\\x\\y/z\\cue.md"), "cue.md");
  EXPECT_EQ(reports::filename("plain.csv"), "plain.csv");
  EXPECT_EQ(reports::filename("dir/"), "");
  EXPECT_EQ(reports::mdCell("a|b"), "a\\|b");
  EXPECT_EQ(reports::mdCell("a\nb"), "a b");
  EXPECT_EQ(reports::mdCell("a\r\nb||"), "a\r b\\|\\|");
}

TEST(Counter, TopKeepsFirstAppearanceForTies) {
  reports::counter c = reports::newCounter();
  EXPECT_EQ(c.top(3), "");
  for (const char* k : {"Follow", "Time", "Sound", "Follow", "Sound", "Follow", "Sound"}) c.add(k);
  EXPECT_EQ(c.distinct(), 3u);
  EXPECT_EQ(c.top(2),
            "Follow \xC3\x97"
            "3, Sound \xC3\x97"
            "3, +1 more");
  EXPECT_EQ(c.top(6),
            "Follow \xC3\x97"
            "3, Sound \xC3\x97"
            "3, Time \xC3\x97"
            "1");
  EXPECT_EQ(c.top(0), ", +3 more");
}

TEST(NumberLists, ListInts) {
  EXPECT_EQ(reports::listInts({}, 10), "");
  EXPECT_EQ(reports::listInts({3, -1, 2}, 10), "3, -1, 2");
  EXPECT_EQ(reports::listInts(seq(1, 15), 10), "1, 2, 3, 4, 5, 6, 7, 8, 9, 10 (+5 more)");
}

TEST(NumberLists, RangeGaps) {
  struct Case {
    std::vector<int64_t> values;
    std::string label, noun;
    Lines want;
  } cases[] = {
      {{}, "Cues", "cue", {}},
      {{5, 1, 3, 3},
       "FIDs",
       "fixture",
       {"FIDs 1\xE2\x80\x93"
        "5 (4 fixtures)",
        "Gaps: 2, 4", "Duplicates: 3"}},
      {{7},
       "Cues",
       "cue",
       {"Cues 7\xE2\x80\x93"
        "7 (1 cue)"}},
      {seq(1, 20),
       "Cues",
       "cue",
       {"Cues 1\xE2\x80\x93"
        "20 (20 cues)"}},
      {{17, 1},
       "Cues",
       "cue",
       {"Cues 1\xE2\x80\x93"
        "17 (2 cues)",
        "Gaps: 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 (+5 more)"}},
      {{2, -2},
       "X",
       "x",
       {"X -2\xE2\x80\x93"
        "2 (2 xs)",
        "Gaps: -1, 0, 1"}},
      {{1, 3, 6, 10},
       "C",
       "c",
       {"C 1\xE2\x80\x93"
        "10 (4 cs)",
        "Gaps: 2, 4, 5, 7, 8, 9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(reports::rangeGaps(c.values, c.label, c.noun), c.want);

  std::vector<int64_t> twice = seq(1, 12);
  twice.insert(twice.end(), twice.begin(), twice.end());
  EXPECT_EQ(reports::rangeGaps(twice, "N", "n"),
            (Lines{"N 1\xE2\x80\x93"
                   "12 (24 ns)",
                   "Duplicates: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 (+2 more)"}));
}

TEST(NumberLists, RangeGapsCostDoesNotGrowWithTheSpan) {
  EXPECT_EQ(reports::rangeGaps({1, 2000000000}, "FIDs", "fixture"),
            (Lines{"FIDs 1\xE2\x80\x93"
                   "2000000000 (2 fixtures)",
                   "Gaps: 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 (+1999999988 more)"}));
  EXPECT_EQ(
      reports::rangeGaps({INT64_MAX, INT64_MIN, INT64_MAX}, "R", "v"),
      (Lines{"R -9223372036854775808\xE2\x80\x93"
             "9223372036854775807 (3 vs)",
             "Gaps: -9223372036854775807, -9223372036854775806, -9223372036854775805, -9223372036854775804, "
             "-9223372036854775803, -9223372036854775802, -9223372036854775801, -9223372036854775800, "
             "-9223372036854775799, -9223372036854775798 (+18446744073709551604 more)",
             "Duplicates: 9223372036854775807"}));
}

TEST(CSV, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(reports::csvFields({"a,b", "a \"quote\"", "plain", "line\nbreak", "cr\ronly", ""}),
            (Lines{"\"a,b\"", "\"a \"\"quote\"\"\"", "plain", "\"line\nbreak\"", "cr\ronly", ""}));
  EXPECT_EQ(reports::FormatCSV({"A", "B,C"}, {{"1", "x,y"}, {"2"}, {"3", "4", "extra"}}),
            "A,\"B,C\"\n1,\"x,y\"\n2\n3,4,extra\n");
  EXPECT_EQ(reports::FormatCSV({"A"}, {}), "A\n");
}

TEST(Markdown, TableWithLimit) {
  std::vector<Row> rows = {{"1", "x|y", "z"}, {"2", "l\nm"}};
  const std::string head = "| a | b | c |\n| --- | --- | --- |\n";
  EXPECT_EQ(reports::markdownTable({"a", "b", "c"}, rows, 0), head + "| 1 | x\\|y | z |\n| 2 | l m |\n");
  EXPECT_EQ(reports::markdownTable({"a", "b", "c"}, rows, 1), head + "| 1 | x\\|y | z |\n");
  EXPECT_EQ(reports::markdownTable({"a", "b", "c"}, rows, 5), head + "| 1 | x\\|y | z |\n| 2 | l m |\n");
  EXPECT_EQ(reports::markdownTable({"a|b"}, {}, 0), "| a|b |\n| --- |\n");  // names are not escaped
}

TEST(Summary, Layouts) {
  EXPECT_EQ(reports::FormatSummary("T", {"l1", "l2"}, "x.csv", {"c"}, {}),
            "# T\n\n## Summary\n\n- l1\n- l2\n\nNo rows.\n");
  EXPECT_EQ(reports::FormatSummary("T", {}, "x.csv", {"c"}, {}), "# T\n\nNo rows.\n");
  EXPECT_EQ(reports::FormatSummary("T", {}, "x.csv", {"c"}, numberedRows(3)),
            "# T\n\n## Rows (3)\n\n| c |\n| --- |\n| 1 |\n| 2 |\n| 3 |\n\nFull data: x.csv\n");
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "| " + std::to_string(i) + " |\n";
  EXPECT_EQ(reports::FormatSummary("Cue List", {"s"}, "cuelist-seq1.csv", {"c"}, numberedRows(25)),
            "# Cue List\n\n## Summary\n\n- s\n\n## Sample (first 10 of 25 rows)\n\n| c |\n| --- |\n" + ten +
                "\nFull data: cuelist-seq1.csv\n");
  EXPECT_EQ(reports::FormatSummary("T", {}, "x.csv", {"c"}, numberedRows(10)),
            "# T\n\n## Rows (10)\n\n| c |\n| --- |\n" + ten + "\nFull data: x.csv\n");
}

const std::string kAdvice =
    "\nThe rows were NOT all returned here. Read what you need from the CSV with ma3_read_export "
    "(grep=\"\xE2\x80\xA6\" to filter, rows=\"11-60\" for a slice) rather than regenerating the report.";

TEST(Digest, Layouts) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "| " + std::to_string(i) + " |\n";
  reports::Digest d{"Cue List \xE2\x80\x94 Sequence 1",
                    "/x/exports/cuelist-seq1.md",
                    "/x/exports/cuelist-seq1.csv",
                    {"Cues 1\xE2\x80\x93"
                     "25 (25 cues)"},
                    {{"c"}, numberedRows(25)}};
  EXPECT_EQ(d.String(),
            "Cue List \xE2\x80\x94 Sequence 1\nSummary: /x/exports/cuelist-seq1.md\n"
            "Data:    /x/exports/cuelist-seq1.csv (25 rows)\n\nSummary\n- Cues 1\xE2\x80\x93"
            "25 (25 cues)\n"
            "\nFirst 10 rows:\n| c |\n| --- |\n" +
                ten + "\n15 more rows in cuelist-seq1.csv.\n" + kAdvice);

  d.Table.Rows = numberedRows(11);
  EXPECT_TRUE(d.String().ends_with(ten + "\n1 more row in cuelist-seq1.csv.\n" + kAdvice));

  // Every row shown: no count of the rest and no advice.
  d.Table.Rows = numberedRows(10);
  EXPECT_TRUE(d.String().ends_with("\nFirst 10 rows:\n| c |\n| --- |\n" + ten));
  d.Table.Rows = numberedRows(1);
  d.Lines.clear();
  EXPECT_EQ(d.String(),
            "Cue List \xE2\x80\x94 Sequence 1\nSummary: /x/exports/cuelist-seq1.md\n"
            "Data:    /x/exports/cuelist-seq1.csv (1 row)\n\nFirst 1 row:\n| c |\n| --- |\n| 1 |\n");
  d.Table.Rows.clear();
  EXPECT_EQ(d.String(),
            "Cue List \xE2\x80\x94 Sequence 1\nSummary: /x/exports/cuelist-seq1.md\n"
            "Data:    /x/exports/cuelist-seq1.csv (0 rows)\n");

  reports::Digest show{
      "Show Overview", "/x/exports/show.md", "", {"2 sequences, 3 cues total", "No fixtures patched."}, {}};
  EXPECT_EQ(
      show.String(),
      "Show Overview\nSummary: /x/exports/show.md\n\nSummary\n- 2 sequences, 3 cues total\n- No fixtures "
      "patched.\n");
}

}  // namespace
