// The report and export tools on real files in a temporary exports folder,
// with a stand-in query function in place of the console plugin.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/textform.hpp"
#include "fake_console.hpp"
#include "platform/platform.hpp"
#include "server/exports.hpp"
#include "server/tools_report.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using base::JSON;
using server::QueryFn;
using toolstest::parse;

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

#ifndef _WIN32
int mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}
#endif

// A query function answering from a table of canned data and recording every call.
struct FakeQueries {
  std::map<std::string, base::Result<JSON>> answers;
  std::vector<std::pair<std::string, std::vector<JSON>>> calls;

  QueryFn fn() {
    return [this](std::string_view q, const std::vector<JSON>& args) -> base::Result<JSON> {
      calls.emplace_back(std::string(q), args);
      auto it = answers.find(std::string(q));
      if (it == answers.end()) return base::fail("no answer for " + std::string(q));
      return it->second;
    };
  }
};

// A small console export: two cues of one sequence.
constexpr const char* kSequenceXML = R"(<?xml version="1.0" encoding="UTF-8"?>
<GMA3 DataVersion="2.0">
  <Sequence Name="Main" No="1">
    <Cue No="1" Name="Intro"><Part Name="p"/></Cue>
    <Cue No="2" Name="Verse &amp; Chorus" Release="yes"/>
  </Sequence>
</GMA3>
)";

class ExportsTest : public ::testing::Test {
 protected:
  testutil::TempDir tmp;
  fs::path dir = tmp.path() / "shared" / "exports";
  void put(const std::string& name, const std::string& content) {
    fs::create_directories(dir);
    testutil::writeFile(dir / name, content);
  }
  std::string file(const std::string& name) { return testutil::readFile(dir / name); }
  std::string full(const std::string& name) { return (dir / name).string(); }
};

// ---- pure pieces ----

TEST(Slug, TableOfNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Sequence 1", "Sequence_1"},
      {"Sequence 3 Cue 2", "Sequence_3_Cue_2"},
      {"  Macro  5 ", "Macro_5"},
      {"a/b\\c..d", "a_b_c..d"},
      {"__x__", "x"},
      {"Ünïcode Cue", "n_code_Cue"},
      {" .,;!? ", "."},
      {"", "object"},
      {" ;!/ ", "object"},
      {"Group-1_a.b", "Group-1_a.b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(server::slug(in), want) << in;
}

TEST(RowRange, ReadsAndClampsRanges) {
  struct Case {
    std::string spec;
    int64_t lines;
    int64_t first, last;
  };
  const std::vector<Case> cases = {
      {"42", 100, 42, 42},   {"11-60", 100, 11, 60}, {"200-", 300, 200, 300},
      {"-10", 100, 1, 10},   {"0-5", 100, 1, 5},     {" 3 - 7 ", 100, 3, 7},
      {"5-1000", 20, 5, 20}, {"-", 9, 1, 9},         {"+2-+3", 9, 2, 3},
  };
  for (const auto& c : cases) {
    auto r = server::parseRowRange(c.spec, c.lines);
    ASSERT_OK(r);
    EXPECT_EQ(r->first, c.first) << c.spec;
    EXPECT_EQ(r->last, c.last) << c.spec;
  }
}

TEST(RowRange, RefusesWhatIsNoRangeOrSelectsNothing) {
  const std::vector<std::tuple<std::string, int64_t, std::string>> cases = {
      {"200-", 150, "rows: \"200-\" selects nothing (the file has 150 lines)"},
      {" 42 ", 10, "rows: \"42\" selects nothing (the file has 10 lines)"},
      {"9-3", 10, "rows: \"9-3\" selects nothing (the file has 10 lines)"},
      {"abc", 10, "rows: \"abc\" is not a line range like \"11-60\""},
      {"1-x", 10, "rows: \"1-x\" is not a line range like \"11-60\""},
      {"1.5", 10, "rows: \"1.5\" is not a line range like \"11-60\""},
      {"1-2-3", 10, "rows: \"1-2-3\" is not a line range like \"11-60\""},
      {"99999999999999999999", 10, "rows: \"99999999999999999999\" is not a line range like \"11-60\""},
  };
  for (const auto& [spec, lines, text] : cases) EXPECT_ERR(server::parseRowRange(spec, lines), text);
}

std::string numbered(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i % 3 == 0 ? "Cue " : "fixture ") + std::to_string(i) + "\n";
  return s;
}

TEST(SliceExport, RangesGrepAndTheByteCap) {
  struct Case {
    std::string what;
    std::string content;
    std::optional<std::string> rows, grep;
    int64_t maxBytes;
    std::string want;
  };
  const std::string six = numbered(6);
  const std::vector<Case> cases = {
      {"all lines",
       six,
       {},
       {},
       50000,
       "f.csv — 6 lines, 52 bytes\nLines 1–6 of 6\n\n"
       "     1  fixture 1\n     2  fixture 2\n     3  Cue 3\n     4  fixture 4\n     5  fixture 5\n     6  "
       "Cue 6\n"},
      {"a range",
       six,
       "2-3",
       {},
       50000,
       "f.csv — 6 lines, 52 bytes\nLines 2–3 of 6\n\n     2  fixture 2\n     3  Cue 3\n"},
      {"grep ignores case",
       six,
       {},
       "CUE",
       50000,
       "f.csv — 6 lines, 52 bytes\nLines 1–6 matching \"CUE\": 2\n\n     3  Cue 3\n     6  Cue 6\n"},
      {"grep within a range", six, "4-", "e [0-9]", 50000,
       "f.csv — 6 lines, 52 bytes\nLines 4–6 matching \"e [0-9]\": 3\n\n     4  fixture 4\n     5  fixture "
       "5\n"
       "     6  Cue 6\n"},
      {"nothing matches",
       six,
       {},
       "dimmer",
       50000,
       "f.csv — 6 lines, 52 bytes\nLines 1–6 matching \"dimmer\": 0\n\n(no matching lines)"},
      // One line is written; the count includes the line at which the walk stopped.
      {"maxBytes 1",
       six,
       {},
       "cue",
       1,
       "f.csv — 6 lines, 52 bytes\nLines 1–6 matching \"cue\": 2\n\n     3  Cue 3\n\n"
       "…stopped at maxBytes (1). Narrow with rows or grep, or raise maxBytes."},
      {"maxBytes 0 writes nothing",
       six,
       {},
       {},
       0,
       "f.csv — 6 lines, 52 bytes\nLines 1–6 of 6\n\n\n…stopped at maxBytes (0). Narrow with rows or grep, "
       "or raise "
       "maxBytes."},
      {"trailing line feeds dropped, CR kept",
       "a\r\nb\n\n\n",
       {},
       {},
       50000,
       "f.csv — 2 lines, 7 bytes\nLines 1–2 of 2\n\n     1  a\r\n     2  b\n"},
      {"an empty file is one empty line",
       "",
       {},
       {},
       50000,
       "f.csv — 1 line, 0 bytes\nLines 1–1 of 1\n\n     1  \n"},
      {"blank lines inside stay",
       "a\n\nb",
       {},
       {},
       50000,
       "f.csv — 3 lines, 4 bytes\nLines 1–3 of 3\n\n     1  a\n     2  \n     3  b\n"},
  };
  for (const auto& c : cases) {
    auto got = server::sliceExport("f.csv", c.content, c.rows, c.grep, c.maxBytes);
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(SliceExport, RefusesBadRowsAndBadPatterns) {
  EXPECT_ERR(server::sliceExport("f", numbered(150), "200-", {}, 50000),
             "rows: \"200-\" selects nothing (the file has 150 lines)");
  auto bad = server::sliceExport("f", "x", {}, "[", 50000);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("grep: ", 0), 0u) << bad.error().message();
  EXPECT_NE(bad.error().message().find("missing ]"), std::string::npos) << bad.error().message();
  // The case-insensitive flag is a prefix, not a group the pattern could close.
  EXPECT_FALSE(server::sliceExport("f", "x", {}, "a)(?s", 50000).has_value());
}

TEST(SliceExport, NumbersWiderThanSixPlacesAndLongLines) {
  std::string many(1000000, '\n');
  many += "last";
  auto got = server::sliceExport("big", many, "1000001", {}, 50000);
  ASSERT_OK(got);
  EXPECT_NE(got->find("\n1000001  last\n"), std::string::npos) << *got;

  // A file on one line cannot carry all of itself into one answer.
  std::string line(300000, 'x');
  line += "é";
  got = server::sliceExport("one.xml", line, {}, {}, 50000);
  ASSERT_OK(got);
  EXPECT_LT(got->size(), 70000u);
  EXPECT_NE(got->find("…[line cut: 300002 bytes]"), std::string::npos);
  // A larger cap lets the whole line through.
  got = server::sliceExport("one.xml", line, {}, {}, 400000);
  ASSERT_OK(got);
  EXPECT_NE(got->find(line + "\n"), std::string::npos);
}

// ---- the folder ----

TEST_F(ExportsTest, ListingAnEmptyOrMissingFolder) {
  EXPECT_EQ(*server::listExports(dir), "No exports yet. Generate one with ma3_report or ma3_export_xml.");
  fs::create_directories(dir / "sub");
  EXPECT_EQ(*server::listExports(dir), "No exports yet. Generate one with ma3_report or ma3_export_xml.");
  auto res = server::readExportTool(JSON::object(), dir);
  EXPECT_FALSE(res.isError);
  EXPECT_EQ(res.text, "No exports yet. Generate one with ma3_report or ma3_export_xml.");
}

TEST_F(ExportsTest, ListingNamesSizesAndTimesInNameOrder) {
  put("patch.md", "12345");
  put("b.csv", "");
  put("Z.xml", "<a/>");
  put(".velkora-1-1.tmp", "half");  // a file being written is no export
  fs::create_directories(dir / "folder");
  auto list = server::listExports(dir);
  ASSERT_OK(list);
  std::string folder;  // as a pattern: a Windows path is full of backslashes
  for (char c : dir.string()) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) folder += '\\';
    folder += c;
  }
  std::regex want(
      "Exports folder: " + folder +
      "\n\n"
      "- Z\\.xml \\(4 bytes, modified \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\\)\n"
      "- b\\.csv \\(0 bytes, modified [^)]+\\)\n"
      "- patch\\.md \\(5 bytes, modified [^)]+\\)\n"
      "\nRead one with ma3_read_export\\(filename=…\\), narrowing with rows or grep\\.");
  EXPECT_TRUE(std::regex_match(*list, want)) << *list;
}

TEST_F(ExportsTest, ListingShowsOnlyWhatReadingFinds) {
  if (platform::hostIsWindows()) GTEST_SKIP() << "links and named pipes are POSIX fixtures";
#ifndef _WIN32
  put("real.csv", "a,b\n");
  testutil::writeFile(tmp.path() / "outside.txt", "a much longer private file");
  fs::create_symlink(tmp.path() / "outside.txt", dir / "out.csv");
  fs::create_symlink("real.csv", dir / "alias.csv");
  fs::create_symlink("gone.csv", dir / "dangling.csv");
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0644), 0);
  auto list = server::listExports(dir);
  ASSERT_OK(list);
  std::regex want(
      "Exports folder: [^\n]*\n\n"
      "- alias\\.csv \\(4 bytes, modified [^)]+\\)\n"
      "- real\\.csv \\(4 bytes, modified [^)]+\\)\n"
      "\nRead one with [^\n]*");
  EXPECT_TRUE(std::regex_match(*list, want)) << *list;
#endif
}

TEST_F(ExportsTest, WritesWholeFilesWithModesAndReplaces) {
  // The common desktop mask: the OS alone would make both group-writable.
  testutil::ScopedUmask mask(002);
  ASSERT_OK(server::writeExport(dir, "a.csv", "first version, longer"));
  ASSERT_OK(server::writeExport(dir, "a.csv", "second"));
  EXPECT_EQ(file("a.csv"), "second");
  EXPECT_EQ(names(dir), std::vector<std::string>{"a.csv"});  // nothing left aside
#ifndef _WIN32                                               // POSIX modes; Windows files carry none
  EXPECT_EQ(mode(dir / "a.csv"), 0644);
  EXPECT_EQ(mode(dir), 0755);
  EXPECT_EQ(mode(dir.parent_path()), 0755);
#endif
}

TEST_F(ExportsTest, NamesThatLeadElsewhereAreRefused) {
  fs::create_directories(dir);
  testutil::writeFile(tmp.path() / "shared" / "secret.txt", "secret");
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "../secret.txt", "sub/x.csv", "..\\secret.txt", "C:secret.txt",
                                std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(server::isPlainName(bad));
    EXPECT_FALSE(server::writeExport(dir, bad, "x").has_value());
    EXPECT_FALSE(server::readExport(dir, bad).has_value());
  }
  EXPECT_EQ(testutil::readFile(tmp.path() / "shared" / "secret.txt"), "secret");
  EXPECT_TRUE(server::isPlainName("...xml"));
  EXPECT_TRUE(server::isPlainName("Sequence_1.xml"));
}

TEST_F(ExportsTest, LinksOutOfTheFolderAndSpecialFilesAreNotRead) {
  SKIP_WITHOUT_SYMLINKS();
  fs::create_directories(dir);
  testutil::writeFile(tmp.path() / "outside.txt", "private");
  fs::create_symlink(tmp.path() / "outside.txt", dir / "link.csv");
  EXPECT_ERR(server::readExport(dir, "link.csv"),
             "read " + full("link.csv") + ": leads outside the exports folder");
  auto res = server::readExportTool(parse(R"({"filename":"link.csv"})"), dir);
  EXPECT_TRUE(res.isError);
  EXPECT_EQ(res.text.find("private"), std::string::npos);

  // A link to a file inside the folder is fine.
  put("real.csv", "a,b\n");
  fs::create_symlink("real.csv", dir / "alias.csv");
  EXPECT_EQ(*server::readExport(dir, "alias.csv"), "a,b\n");

#ifndef _WIN32  // a named pipe in a folder is a POSIX file type
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0644), 0);
  EXPECT_ERR(server::readExport(dir, "pipe.csv"), "read " + full("pipe.csv") + ": not a regular file");
#endif
  fs::create_directories(dir / "sub.csv");
  EXPECT_ERR(server::readExport(dir, "sub.csv"), "read " + full("sub.csv") + ": Is a directory");
  EXPECT_ERR(server::readExport(dir, "none.csv"), "open " + full("none.csv") + ": No such file or directory");

  // Writing replaces a link itself and never writes through it.
  ASSERT_OK(server::writeExport(dir, "link.csv", "new"));
  EXPECT_EQ(testutil::readFile(tmp.path() / "outside.txt"), "private");
  EXPECT_FALSE(fs::is_symlink(dir / "link.csv"));
}

TEST_F(ExportsTest, LinksPlantedAtTemporaryNamesAreNeverWrittenThrough) {
  SKIP_WITHOUT_SYMLINKS();
  fs::create_directories(dir);
  const fs::path outside = tmp.path() / "outside.txt";
  testutil::writeFile(outside, "private");
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
  // Every name a counter-based temporary file of this process could take,
  // whatever earlier tests in it wrote.
  const std::string pid = std::to_string(platform::processID());
  for (int n = 1; n <= 1000; ++n)
    fs::create_symlink(outside, dir / (".velkora-" + pid + "-" + std::to_string(n) + ".tmp"));
  FakeQueries q;
  q.answers["get_patch"] = parse(R"({"fixtures":[{"fid":1,"name":"Spot"}]})");
  for (int i = 0; i < 3; ++i) {
    auto res = server::reportTool(parse(R"({"kind":"patch"})"), dir, q.fn());
    ASSERT_FALSE(res.isError) << res.text;
  }
  EXPECT_EQ(testutil::readFile(outside), "private");
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(file("patch.csv").substr(0, 4), "FID,");
}

TEST_F(ExportsTest, AFolderSwappedForALinkDuringTheWaitReceivesNothing) {
  SKIP_WITHOUT_SYMLINKS();
  fs::create_directories(dir);
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  FakeQueries q;
  q.answers["get_patch"] = parse(R"({"fixtures":[{"fid":1,"name":"Spot"}]})");
  QueryFn swapping = [&](std::string_view name, const std::vector<JSON>& args) {
    // While the console is asked, the folder is moved away and a link put in its place.
    fs::rename(dir, tmp.path() / "moved");
    fs::create_directory_symlink(elsewhere, dir);
    return q.fn()(name, args);
  };
  auto res = server::reportTool(parse(R"({"kind":"patch"})"), dir, swapping);
  EXPECT_TRUE(res.isError) << res.text;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ExportsTest, ReadExportArguments) {
  std::string content = numbered(150);
  put("patch.csv", content);
  struct Case {
    std::string args;
    bool error;
    std::string text;  // exact, or a prefix when it ends with "…"
  };
  const std::vector<Case> cases = {
      {R"({"filename":"sub/patch.csv"})", true, "filename must be a file in the exports folder, not a path."},
      {R"({"filename":"..\\patch.csv"})", true, "filename must be a file in the exports folder, not a path."},
      {R"({"filename":".."})", true, "filename must be a file in the exports folder, not a path."},
      {R"({"filename":"patch.csv","rows":"200-"})", true,
       "rows: \"200-\" selects nothing (the file has 150 lines)"},
      {R"({"filename":"patch.csv","grep":"["})", true, "grep: …"},
      {R"({"filename":"missing.csv"})", true, "open …"},
      {R"({"filename":"patch.csv","rows":"0-2"})", false,
       "patch.csv — 150 lines, 1492 bytes\nLines 1–2 of 150\n\n     1  fixture 1\n     2  fixture 2\n"},
      // Numbers arrive as JSON numbers or as digit strings; anything else is the default.
      {R"({"filename":"patch.csv","rows":"1-3","maxBytes":"1"})", false,
       "patch.csv — 150 lines, 1492 bytes\nLines 1–3 of 150\n\n     1  fixture 1\n\n…stopped at maxBytes "
       "(1). Narrow "
       "with rows or grep, or raise maxBytes."},
      {R"({"filename":"patch.csv","rows":"1-3","maxBytes":1.9})", false,
       "patch.csv — 150 lines, 1492 bytes\nLines 1–3 of 150\n\n     1  fixture 1\n\n…"},
      {R"({"filename":"patch.csv","rows":"1-2","maxBytes":"lots"})", false,
       "patch.csv — 150 lines, 1492 bytes\nLines 1–2 of 150\n\n     1  fixture 1\n     2  fixture 2\n"},
      // Strings that are not JSON strings count as absent; an empty string is a value.
      {R"({"filename":"patch.csv","rows":12})", false,
       "patch.csv — 150 lines, 1492 bytes\nLines 1–150 of 150\n\n…"},
      {R"({"filename":"patch.csv","rows":""})", false,
       "patch.csv — 150 lines, 1492 bytes\nLines 1–1 of 150\n\n     1  fixture 1\n"},
      {R"({"filename":"patch.csv","rows":"1-2","grep":""})", false,
       "patch.csv — 150 lines, 1492 bytes\nLines 1–2 matching \"\": 2\n\n     1  fixture 1\n     2  fixture "
       "2\n"},
      {R"({"filename":7})", false, "Exports folder: …"},
      {R"([1,2])", false, "Exports folder: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto res = server::readExportTool(parse(c.args), dir);
    EXPECT_EQ(res.isError, c.error) << res.text;
    if (c.text.size() >= 3 && c.text.compare(c.text.size() - 3, 3, "…") == 0)
      EXPECT_EQ(res.text.substr(0, c.text.size() - 3), c.text.substr(0, c.text.size() - 3)) << res.text;
    else
      EXPECT_EQ(res.text, c.text);
  }
}

// ---- ma3_report ----

JSON cueAnswer() {
  return parse(R"({"sequence":3,"cues":[
    {"no":1,"name":"Intro","trigType":"Go","trigTime":null,"fade":2,"delay":0,"command":""},
    {"no":2,"name":"","trigType":"Follow","fade":"1.5","command":"Go Macro 1"},
    "not a record",
    {"no":4,"name":"End"}]})");
}

TEST_F(ExportsTest, CueListReportWritesBothFilesAndAnswersTheDigest) {
  FakeQueries q;
  q.answers["list_cues"] = cueAnswer();
  auto res = server::reportTool(parse(R"({"kind":"cuelist","sequence":"3"})"), dir, q.fn());
  ASSERT_FALSE(res.isError) << res.text;
  ASSERT_EQ(q.calls.size(), 1u);
  EXPECT_EQ(q.calls[0].first, "list_cues");
  EXPECT_EQ(q.calls[0].second, std::vector<JSON>{JSON(3)});
  EXPECT_EQ(names(dir), (std::vector<std::string>{"cuelist-seq3.csv", "cuelist-seq3.md"}));
  EXPECT_EQ(
      file("cuelist-seq3.csv"),
      "Cue,Name,Trig,Time,Fade,Delay,Command\n1,Intro,Go,,2,0,\n2,,Follow,,1.5,,Go Macro 1\n4,End,,,,,\n");
  EXPECT_EQ(res.text.rfind("Cue List — Sequence 3\nSummary: " + full("cuelist-seq3.md") +
                               "\nData:    " + full("cuelist-seq3.csv") + " (3 rows)\n",
                           0),
            0u)
      << res.text;
  EXPECT_NE(file("cuelist-seq3.md").find("cuelist-seq3.csv"), std::string::npos);
  // The digest carries no more than the first rows.
  EXPECT_NE(res.text.find("| 4 | End |"), std::string::npos) << res.text;
}

TEST_F(ExportsTest, PatchReportPassesTheLimitOnAsItCame) {
  FakeQueries q;
  q.answers["get_patch"] = parse(R"({"total":3.7,"returned":"2","fixtures":[
    {"fid":101,"cid":null,"name":"Spot 1","type":"Profile Spot","mode":"Standard","patch":"1.001"},
    {"fid":102,"name":"Spot 2","type":"Profile Spot","mode":"Standard","patch":"1.017"}]})");
  for (const auto& [args, want] : std::vector<std::pair<std::string, std::vector<JSON>>>{
           {R"({"kind":"patch"})", {}},
           {R"({"kind":"patch","limit":null})", {}},
           {R"({"kind":"patch","limit":50})", {JSON(50.0)}},
           {R"({"kind":"patch","limit":"50"})", {JSON("50")}},
       }) {
    q.calls.clear();
    auto res = server::reportTool(parse(args), dir, q.fn());
    ASSERT_FALSE(res.isError) << res.text;
    ASSERT_EQ(q.calls.size(), 1u);
    EXPECT_EQ(q.calls[0].first, "get_patch");
    EXPECT_EQ(q.calls[0].second, want) << args;
  }
  EXPECT_EQ(file("patch.csv"),
            "FID,CID,Name,Type,Mode,Patch\n101,,Spot 1,Profile Spot,Standard,1.001\n102,,Spot 2,Profile Spot,"
            "Standard,1.017\n");
  // "returned" is no number, so only the total (cut to 3) is known and nothing says "showing".
  auto res = server::reportTool(parse(R"({"kind":"patch"})"), dir, q.fn());
  EXPECT_EQ(res.text.substr(0, res.text.find('\n')), "Patch Sheet — 3 fixtures");
}

TEST_F(ExportsTest, ShowReportWritesOnlyTheOverview) {
  FakeQueries q;
  q.answers["list_sequences"] =
      parse(R"({"sequences":[{"no":1,"name":"Main","cueCount":12},{"no":2,"name":"B"}]})");
  q.answers["list_macros"] = parse(R"({"macros":[{"no":1,"name":"Reset","lineCount":"3"}]})");
  q.answers["list_presets"] = parse(R"({"pools":[{"no":4,"name":"Color"}]})");
  q.answers["get_patch"] = parse(R"([1,2,3])");  // not an object: no fixtures, unknown totals
  auto res = server::reportTool(parse(R"({"kind":"show"})"), dir, q.fn());
  ASSERT_FALSE(res.isError) << res.text;
  std::vector<std::string> order;
  for (auto& c : q.calls) {
    order.push_back(c.first);
    EXPECT_TRUE(c.second.empty());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"list_sequences", "list_macros", "list_presets", "get_patch"}));
  EXPECT_EQ(names(dir), std::vector<std::string>{"show.md"});
  EXPECT_EQ(res.text.rfind("Show Overview\nSummary: " + full("show.md") + "\n", 0), 0u) << res.text;
  EXPECT_EQ(res.text.find("Data:"), std::string::npos);
  EXPECT_EQ(res.text.find("First "), std::string::npos);
  EXPECT_NE(file("show.md").find("Main"), std::string::npos);
}

TEST_F(ExportsTest, ReportRefusalsAndQueryFailures) {
  put("sequence-1.xml", kSequenceXML);
  FakeQueries q;  // every query fails
  q.answers["list_sequences"] = parse(R"({"sequences":[]})");
  struct Case {
    std::string args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"banana"})", "unknown report kind: \"banana\" (expected cuelist, patch, show, or xml)"},
      {R"({})", "unknown report kind: \"\" (expected cuelist, patch, show, or xml)"},
      {R"({"kind":"CUELIST","sequence":1})",
       "unknown report kind: \"CUELIST\" (expected cuelist, patch, show, or xml)"},
      {R"({"kind":"cuelist"})", "kind=cuelist requires a sequence number."},
      {R"({"kind":"cuelist","sequence":0})", "kind=cuelist requires a sequence number."},
      {R"({"kind":"cuelist","sequence":"two"})", "kind=cuelist requires a sequence number."},
      {R"({"kind":"cuelist","sequence":2})", "no answer for list_cues"},
      {R"({"kind":"patch"})", "no answer for get_patch"},
      {R"({"kind":"show"})", "no answer for list_macros"},
      {R"({"kind":"xml"})",
       "kind=xml requires the filename of an XML export (run ma3_export_xml first, or ma3_read_export with "
       "no "
       "filename to see what is already there)."},
      {R"({"kind":"xml","filename":"../sequence-1.xml","element":"Cue"})",
       "filename must be a file in the exports folder, not a path"},
      {R"({"kind":"xml","filename":"none.xml","element":"Cue"})",
       "open " + (fs::path(dir) / "none.xml").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto res = server::reportTool(parse(c.args), dir, q.fn());
    EXPECT_TRUE(res.isError) << c.args;
    EXPECT_EQ(res.text, c.text) << c.args;
  }
  // The show report stopped at its first failure.
  EXPECT_EQ(q.calls.back().first, "list_macros");
  EXPECT_EQ(names(dir), std::vector<std::string>{"sequence-1.xml"});
}

TEST_F(ExportsTest, ReportWhoseSummaryCannotBeWrittenKeepsItsCSV) {
  FakeQueries q;
  q.answers["list_cues"] = cueAnswer();
  fs::create_directories(dir / "cuelist-seq3.md");  // the rename over it fails
  auto res = server::reportTool(parse(R"({"kind":"cuelist","sequence":3})"), dir, q.fn());
  EXPECT_TRUE(res.isError);
  EXPECT_EQ(res.text.rfind("rename ", 0), 0u) << res.text;
  EXPECT_EQ(names(dir), (std::vector<std::string>{"cuelist-seq3.csv", "cuelist-seq3.md"}));
  EXPECT_TRUE(fs::is_directory(dir / "cuelist-seq3.md"));
  EXPECT_EQ(file("cuelist-seq3.csv").substr(0, 4), "Cue,");

  // A shared directory that is a file: nothing can be created.
  testutil::writeFile(tmp.path() / "blocked", "");
  res = server::reportTool(parse(R"({"kind":"cuelist","sequence":3})"), tmp.path() / "blocked" / "exports",
                           q.fn());
  EXPECT_TRUE(res.isError);
  EXPECT_EQ(res.text.rfind("mkdir ", 0), 0u) << res.text;
}

TEST_F(ExportsTest, XMLReportTabulatesElementsIgnoringCase) {
  put("sequence-1.xml", kSequenceXML);
  FakeQueries q;
  auto res =
      server::reportTool(parse(R"({"kind":"xml","filename":"sequence-1.xml","element":"Cue"})"), dir, q.fn());
  ASSERT_FALSE(res.isError) << res.text;
  EXPECT_TRUE(q.calls.empty());
  EXPECT_EQ(file("sequence-1-Cue.csv"), "No,Name,Release\n1,Intro,\n2,Verse & Chorus,yes\n");
  EXPECT_EQ(res.text.substr(0, res.text.find('\n')), "Cue — 2 elements from sequence-1.xml");

  res =
      server::reportTool(parse(R"({"kind":"xml","filename":"sequence-1.xml","element":"cue"})"), dir, q.fn());
  ASSERT_FALSE(res.isError) << res.text;
  EXPECT_EQ(file("sequence-1-cue.csv"), file("sequence-1-Cue.csv"));

  // The element's name is made safe for the file name; only a lower-case .xml is dropped.
  put("Seq.XML", kSequenceXML);
  res = server::reportTool(parse(R"({"kind":"xml","filename":"Seq.XML","element":"Cue"})"), dir, q.fn());
  ASSERT_FALSE(res.isError) << res.text;
  EXPECT_TRUE(fs::exists(dir / "Seq.XML-Cue.csv"));
}

TEST_F(ExportsTest, XMLReportWithoutOrWithAMissingElementListsTheFile) {
  put("sequence-1.xml", kSequenceXML);
  const std::string inventory =
      "sequence-1.xml contains (root: GMA3):\n- Cue ×2\n- GMA3\n- Part\n- Sequence\n"
      "\nTabulate a repeated element with ma3_report(kind=\"xml\", element=…), or drill into one with "
      "ma3_read_xml_file(path=…).";
  FakeQueries q;
  auto res = server::reportTool(parse(R"({"kind":"xml","filename":"sequence-1.xml"})"), dir, q.fn());
  EXPECT_FALSE(res.isError);
  EXPECT_EQ(res.text, inventory);
  res = server::reportTool(parse(R"({"kind":"xml","filename":"sequence-1.xml","element":"Fixture"})"), dir,
                           q.fn());
  EXPECT_TRUE(res.isError);
  EXPECT_EQ(res.text, "sequence-1.xml contains no \"Fixture\" elements.\n\n" + inventory);

  res = server::reportTool(parse(R"({"kind":"xml","filename":"sequence-1.xml","element":""})"), dir, q.fn());
  EXPECT_TRUE(res.isError);
  EXPECT_EQ(res.text, "sequence-1.xml contains no \"\" elements.\n\n" + inventory);

  put("broken.xml", "not xml at all");
  res = server::reportTool(parse(R"({"kind":"xml","filename":"broken.xml"})"), dir, q.fn());
  EXPECT_TRUE(res.isError);
  EXPECT_EQ(res.text, "parsing broken.xml: no XML elements found");
}

TEST_F(ExportsTest, DigestCellsAreCutButTheFilesKeepEveryByte) {
  std::string huge(100000, 'a');
  put("big.xml", "<Root><Image Data=\"" + huge + "\"/></Root>");
  FakeQueries q;
  auto res =
      server::reportTool(parse(R"({"kind":"xml","filename":"big.xml","element":"Image"})"), dir, q.fn());
  ASSERT_FALSE(res.isError) << res.text;
  EXPECT_LT(res.text.size(), 10000u);
  EXPECT_EQ(file("big-Image.csv"), "Data\n" + huge + "\n");
}

TEST_F(ExportsTest, WideTablesGiveABoundedDigestThatSaysWhatIsLeftOut) {
  // Every element with an attribute of its own: 3,000 columns.
  std::string xml = "<Root>";
  for (int i = 0; i < 3000; ++i) xml += "<E a" + std::to_string(i) + "=\"v\"/>";
  put("wide.xml", xml + "</Root>");
  FakeQueries q;
  auto res = server::reportTool(parse(R"({"kind":"xml","filename":"wide.xml","element":"E"})"), dir, q.fn());
  ASSERT_FALSE(res.isError) << res.text.substr(0, 2000);
  EXPECT_LT(res.text.size(), 5000u) << res.text.substr(0, 2000);
  EXPECT_NE(res.text.find("- 3000 E elements, 3000 attributes\n"), std::string::npos);
  EXPECT_NE(res.text.find(", a49 (1/3000), +2950 more\n"), std::string::npos);
  EXPECT_NE(res.text.find("\n| a0 | a1 | "), std::string::npos);
  EXPECT_NE(res.text.find(" a19 |\n"), std::string::npos);
  EXPECT_NE(res.text.find("(2980 more columns not shown here; every column is in wide-E.csv.)\n"),
            std::string::npos);
  // The CSV still holds every column.
  EXPECT_EQ(file("wide-E.csv").substr(0, 9), "a0,a1,a2,");
  EXPECT_NE(file("wide-E.csv").find(",a2999\n"), std::string::npos);
}

TEST_F(ExportsTest, AnExportCutShortSaysSoInEveryAnswer) {
  // A prefix nobody declared is no reason to stop; the cut-off end is.
  put("cut.xml", "<GMA3>\n<u:Seq No=\"1\"><Cue No=\"1\"/></u:Seq>\n<Seq No=\"2\"><Cue No=\"2\"");
  const std::string note =
      "\n\nNote: the XML reader stopped at line 3, column 13: unclosed token; what follows is not in the "
      "tree.";
  FakeQueries q;
  auto res = server::reportTool(parse(R"({"kind":"xml","filename":"cut.xml"})"), dir, q.fn());
  EXPECT_FALSE(res.isError);
  EXPECT_EQ(res.text,
            "cut.xml contains (root: GMA3):\n- Seq ×2\n- Cue\n- GMA3\n\nTabulate a repeated element with "
            "ma3_report(kind=\"xml\", element=…), or drill into one with ma3_read_xml_file(path=…)." +
                note);
  res = server::reportTool(parse(R"({"kind":"xml","filename":"cut.xml","element":"Seq"})"), dir, q.fn());
  ASSERT_FALSE(res.isError) << res.text;
  EXPECT_NE(res.text.find("\n- Note: the XML reader stopped at line 3"), std::string::npos) << res.text;
  EXPECT_NE(file("cut-Seq.md").find("\n- Note: the XML reader stopped at line 3"), std::string::npos);
  res = server::readXMLFileTool(parse(R"({"filename":"cut.xml","path":"GMA3.Seq"})"), dir);
  ASSERT_FALSE(res.isError) << res.text;
  EXPECT_EQ(res.text.substr(res.text.size() - note.size()), note);
}

// ---- ma3_export_xml ----

TEST_F(ExportsTest, ExportStoresUnderTheDerivedOrGivenName) {
  struct Case {
    std::string args;
    std::string file;
  };
  const std::vector<Case> cases = {
      {R"({"address":"Sequence 1"})", "Sequence_1.xml"},
      {R"({"address":" ;/ "})", "object.xml"},
      {R"({"address":"Macro 5","filename":"my-macro.xml"})", "my-macro.xml"},
      {R"({"address":"Macro 5","filename":""})", "Macro_5.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<std::pair<std::string, std::vector<JSON>>> calls;
    QueryFn fn = [&](std::string_view q, const std::vector<JSON>& args) -> base::Result<JSON> {
      calls.emplace_back(std::string(q), args);
      // The folder exists before the plugin is asked to write into it.
      EXPECT_TRUE(fs::is_directory(dir));
      testutil::writeFile(dir / args[1].get<std::string>(), kSequenceXML);
      return JSON{{"exported", true}, {"filename", args[1]}};
    };
    auto res = server::exportXMLTool(parse(c.args), dir, fn);
    ASSERT_FALSE(res.isError) << res.text;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "export_object");
    EXPECT_EQ(calls[0].second[1], JSON(c.file));
    const std::string address = parse(c.args)["address"];
    EXPECT_EQ(res.text,
              "Exported " + base::quote(address) + " -> " + full(c.file) + " (" +
                  std::to_string(std::string(kSequenceXML).size()) + " bytes)\n\n" + c.file +
                  " contains (root: GMA3):\n- Cue ×2\n- GMA3\n- Part\n- Sequence\n\nTabulate a repeated "
                  "element with ma3_report(kind=\"xml\", element=…), or drill into one with "
                  "ma3_read_xml_file(path=…).\n\nThe XML stays on disk. Turn it into a report with "
                  "ma3_report(kind=\"xml\", filename=\"" +
                  c.file +
                  "\", element=…), drill into a subtree with ma3_read_xml_file, or grep it with "
                  "ma3_read_export.");
  }
}

TEST_F(ExportsTest, ExportFailures) {
  struct Case {
    std::string args;
    base::Result<JSON> answer;
    std::string written;  // what the "console" leaves in the folder; empty: nothing
    std::string text;
  };
  const std::string seq = full("Sequence_1.xml");
  const std::vector<Case> cases = {
      {R"({"address":"Sequence 1","filename":"../x.xml"})", JSON::object(), "",
       "filename must be a file in the exports folder, not a path."},
      {R"({"address":"Sequence 1","filename":"a\\x.xml"})", JSON::object(), "",
       "filename must be a file in the exports folder, not a path."},
      {R"({"address":"Sequence 1"})",
       base::fail("MA3 query \"export_object\" failed: object not found: Sequence 1"), "",
       "MA3 query \"export_object\" failed: object not found: Sequence 1"},
      {R"({"address":"Sequence 1"})", parse(R"({"exported":false})"), "",
       "MA3 reported export failure for \"Sequence 1\" (Export returned false)."},
      {R"({"address":"Sequence 1"})", parse(R"({"exported":"true"})"), "",
       "MA3 reported export failure for \"Sequence 1\" (Export returned false)."},
      {R"({"address":"Sequence 1"})", parse(R"([true])"), "",
       "MA3 reported export failure for \"Sequence 1\" (Export returned false)."},
      // The plugin wrote elsewhere (its folder is not ours).
      {R"({"address":"Sequence 1"})", parse(R"({"exported":true})"), "",
       "open " + seq + ": No such file or directory"},
      {R"({"address":"Sequence 1"})", parse(R"({"exported":true})"), "garbage",
       "Exported \"Sequence 1\" -> " + seq + ", but it did not parse as XML: no XML elements found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::error_code ec;
    fs::remove_all(dir, ec);
    QueryFn fn = [&](std::string_view, const std::vector<JSON>& args) -> base::Result<JSON> {
      if (!c.written.empty()) testutil::writeFile(dir / args[1].get<std::string>(), c.written);
      return c.answer;
    };
    auto res = server::exportXMLTool(parse(c.args), dir, fn);
    EXPECT_TRUE(res.isError);
    EXPECT_EQ(res.text, c.text);
  }
  // An export that does not parse stays in the folder.
  EXPECT_EQ(file("Sequence_1.xml"), "garbage");
}

// ---- ma3_read_xml_file ----

TEST_F(ExportsTest, ReadXMLFileDrillsIntoAPath) {
  put("sequence-1.xml", kSequenceXML);
  auto res =
      server::readXMLFileTool(parse(R"({"filename":"sequence-1.xml","path":"GMA3.Sequence.Cue"})"), dir);
  ASSERT_FALSE(res.isError) << res.text;
  const std::string json =
      "{\n  \"Name\": \"Intro\",\n  \"No\": \"1\",\n  \"Part\": {\n    \"Name\": \"p\"\n  }\n}";
  EXPECT_EQ(res.text, full("sequence-1.xml") + " → GMA3.Sequence.Cue:\n\n" + json);

  // <, > and & are escaped inside strings.
  res = server::readXMLFileTool(parse(R"({"filename":"sequence-1.xml","path":"gma3.sequence"})"), dir);
  ASSERT_FALSE(res.isError) << res.text;
  EXPECT_NE(res.text.find("Verse \\u0026 Chorus"), std::string::npos) << res.text;

  // Cut to exactly maxBytes bytes of JSON.
  res = server::readXMLFileTool(
      parse(R"({"filename":"sequence-1.xml","path":"GMA3.Sequence.Cue","maxBytes":10})"), dir);
  EXPECT_EQ(res.text,
            full("sequence-1.xml") +
                " → GMA3.Sequence.Cue (truncated at 10 bytes — narrow the path, or raise maxBytes):\n\n" +
                json.substr(0, 10) + "\n…[truncated]");
  // A negative cap keeps nothing; a cap as large as the JSON keeps it whole.
  res = server::readXMLFileTool(
      parse(R"({"filename":"sequence-1.xml","path":"GMA3.Sequence.Cue","maxBytes":-5})"), dir);
  EXPECT_EQ(res.text,
            full("sequence-1.xml") +
                " → GMA3.Sequence.Cue (truncated at 0 bytes — narrow the path, or raise maxBytes):\n\n"
                "\n…[truncated]");
  res = server::readXMLFileTool(
      JSON{{"filename", "sequence-1.xml"}, {"path", "GMA3.Sequence.Cue"}, {"maxBytes", json.size()}}, dir);
  EXPECT_EQ(res.text, full("sequence-1.xml") + " → GMA3.Sequence.Cue:\n\n" + json);
}

TEST_F(ExportsTest, ReadXMLFileNeverCutsACharacterInTwo) {
  put("u.xml", "<R><C N=\"é\"/></R>");
  // {\n  "C": {\n    "N": "é  -- the é takes bytes 21 and 22 (0-based)
  auto res = server::readXMLFileTool(parse(R"({"filename":"u.xml","path":"R","maxBytes":22})"), dir);
  ASSERT_FALSE(res.isError) << res.text;
  auto body = res.text.substr(res.text.find(":\n\n") + 3);
  EXPECT_EQ(body, "{\n  \"C\": {\n    \"N\": \"\n…[truncated]");
}

TEST_F(ExportsTest, ReadXMLFileRefusals) {
  put("sequence-1.xml", kSequenceXML);
  const std::string inventory =
      "sequence-1.xml contains (root: GMA3):\n- Cue ×2\n- GMA3\n- Part\n- Sequence\n"
      "\nTabulate a repeated element with ma3_report(kind=\"xml\", element=…), or drill into one with "
      "ma3_read_xml_file(path=…).";
  struct Case {
    std::string args;
    bool error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"filename":"sequence-1.xml"})", false, inventory},
      {R"({"filename":"sequence-1.xml","path":7})", false, inventory},
      {R"({"filename":"sequence-1.xml","path":""})", true,
       "path starts with \"\", but the document root is \"GMA3\""},
      {R"({})", true, "filename is required"},
      {R"({"filename":"a/sequence-1.xml"})", true,
       "filename must be a file in the exports folder, not a path"},
      {R"({"filename":"sequence-1.xml","path":"Show.Sequence"})", true,
       "path starts with \"Show\", but the document root is \"GMA3\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto res = server::readXMLFileTool(parse(c.args), dir);
    EXPECT_EQ(res.isError, c.error);
    EXPECT_EQ(res.text.substr(0, c.text.size()), c.text);
  }
}

}  // namespace

// ---- through the real server and read-back bridge ----

namespace wired {

using toolstest::Harness;
using toolstest::isError;
using toolstest::Query;
using toolstest::text;

TEST(ReportToolsWired, ReportAndExportThroughTheBridge) {
  Harness h;
  const fs::path exports = h.dir.path() / "exports";
  h.console.answerWith([&](const Query& q) -> std::optional<JSON> {
    if (q.name == "list_cues")
      return JSON{{"ok", true},
                  {"data", parse(R"({"cues":[{"no":1,"name":"Intro"},{"no":2,"name":"Out"}]})")}};
    if (q.name == "export_object") {
      testutil::writeFile(exports / q.args[1], kSequenceXML);
      return JSON{{"ok", true}, {"data", {{"exported", true}}}};
    }
    return JSON{{"ok", false}, {"error", "unknown query"}};
  });

  JSON res = h.call("ma3_report", {{"kind", "cuelist"}, {"sequence", 7}});
  ASSERT_FALSE(isError(res)) << text(res);
  EXPECT_EQ(text(res).substr(0, text(res).find('\n')), "Cue List — Sequence 7");
  EXPECT_EQ(testutil::readFile(exports / "cuelist-seq7.csv"),
            "Cue,Name,Trig,Time,Fade,Delay,Command\n1,Intro,,,,,\n2,Out,,,,,\n");

  res = h.call("ma3_export_xml", {{"address", "Sequence 1"}});
  ASSERT_FALSE(isError(res)) << text(res);
  EXPECT_EQ(text(res).rfind("Exported \"Sequence 1\" -> " + (exports / "Sequence_1.xml").string() + " (", 0),
            0u);

  res = h.call("ma3_read_export", {{"filename", "cuelist-seq7.csv"}, {"grep", "OUT"}});
  ASSERT_FALSE(isError(res)) << text(res);
  EXPECT_EQ(text(res),
            "cuelist-seq7.csv — 3 lines, 62 bytes\nLines 1–3 matching \"OUT\": 1\n\n     3  2,Out,,,,,\n");

  res = h.call("ma3_read_xml_file",
               {{"filename", "Sequence_1.xml"}, {"path", "GMA3.Sequence"}, {"maxBytes", 5}});
  ASSERT_FALSE(isError(res)) << text(res);
  EXPECT_NE(text(res).find(":\n\n{\n  \"\n…[truncated]"), std::string::npos) << text(res);

  // A failed query is the tool's error, and every query is in the command log.
  res = h.call("ma3_report", {{"kind", "show"}});
  EXPECT_TRUE(isError(res));
  EXPECT_EQ(text(res), "MA3 query \"list_sequences\" failed: unknown query");
  std::vector<std::string> logged;
  for (auto& e : h.logged()) logged.push_back(e.Kind + " " + e.Command);
  EXPECT_EQ(logged,
            (std::vector<std::string>{"query list_cues", "query export_object", "query list_sequences"}));
  EXPECT_EQ(h.console.queries()[1], (Query{"export_object", {"Sequence 1", "Sequence_1.xml"}}));
}

}  // namespace wired
