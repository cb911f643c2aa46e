#include "cmdlog/cmdlog.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "base/json.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

base::SysTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
  return time_point_cast<base::SysTime::duration>(sys_days(year(y) / mo / d) + hours(h) + minutes(mi) +
                                                  seconds(s) + nanoseconds(ns));
}

cmdlog::Entry entry(std::string command, bool ok = true, std::string error = "") {
  cmdlog::Entry e;
  e.Time = at(2026, 3, 14, 9, 5, 42, 123000000);
  e.UTCOffset = 3600;
  e.Kind = std::string(cmdlog::KindWrite);
  e.Command = std::move(command);
  e.Success = ok;
  e.Error = std::move(error);
  return e;
}

std::string line(const cmdlog::Entry& e) {
  auto l = cmdlog::encodeLine(e);
  return l ? *l : "";
}

// A log of `n` entries numbered from 1, each padded so that the file is big.
std::string bigLog(int n, int from = 1, size_t pad = 400) {
  std::string s;
  for (int i = from; i < from + n; ++i)
    s += line(entry("Macro " + std::to_string(i) + " " + std::string(pad, 'x')));
  return s;
}

std::vector<std::string> commandsOf(const cmdlog::ReadResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.Command.substr(0, e.Command.find(' ', 6)));
  return out;
}

}  // namespace

TEST(EncodeLine, KeysInOrderErrorOnlyWhenSetAndHTMLCharactersEscaped) {
  EXPECT_EQ(
      line(entry("Store Cue 3 \"A&B <1>\"")),
      R"({"time":"2026-03-14T10:05:42.123+01:00","kind":"write","command":"Store Cue 3 \"A\u0026B \u003c1\u003e\"","success":true})"
      "\n");
  auto failed = entry("Go+", false, "OSC send failed: no route");
  failed.Kind = std::string(cmdlog::KindQuery);
  failed.UTCOffset = 0;
  failed.Time = at(2026, 1, 2, 3, 4, 5);
  EXPECT_EQ(
      line(failed),
      R"({"time":"2026-01-02T03:04:05Z","kind":"query","command":"Go+","success":false,"error":"OSC send failed: no route"})"
      "\n");
  auto west = entry("x");
  west.UTCOffset = -(5 * 3600 + 30 * 60);
  west.Time = at(2026, 1, 2, 3, 4, 5, 1);
  EXPECT_EQ(line(west).substr(0, 46), R"({"time":"2026-01-01T21:34:05.000000001-05:30",)");
}

// Lines are written without building a JSON object: each must be the
// writer's bytes of the record, whatever the texts hold.
TEST(EncodeLine, TheWritersBytesOfTheRecord) {
  for (const std::string& text :
       {std::string("plain"), std::string("\"q\" \\ <&> \n\t\x01\x7f \xE2\x80\xA8 \xFF\xC3 é 🎛"),
        std::string()}) {
    auto e = entry(text, false, text);
    e.Kind = text;
    e.Backup = {text, "undo/x.xml"};
    base::OrderedJSON j = {
        {"time", "2026-03-14T10:05:42.123+01:00"}, {"kind", text}, {"command", text}, {"success", false}};
    if (!text.empty()) j["error"] = text;  // an empty error is left out
    j["backup"] = e.Backup;
    EXPECT_EQ(line(e), base::writeJSON(j) + "\n") << text;
  }
}

TEST(EncodeLine, WithoutAnOffsetTheLocalOneAtThatTimeIsWritten) {
  testutil::ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    base::SysTime t;
    std::string want;
  } cases[] = {
      {at(2026, 1, 15, 12, 0, 0), "2026-01-15T13:00:00+01:00"},
      {at(2026, 7, 15, 12, 0, 0), "2026-07-15T14:00:00+02:00"},
      {at(2026, 3, 29, 0, 59, 59), "2026-03-29T01:59:59+01:00"},  // the second before summer time
      {at(2026, 3, 29, 1, 0, 0), "2026-03-29T03:00:00+02:00"},
  };
  for (const auto& c : cases) {
    auto e = entry("Go+");
    e.Time = c.t;
    e.UTCOffset.reset();
    EXPECT_EQ(line(e).substr(0, 35), R"({"time":")" + c.want + "\"");
  }
}

TEST(EncodeLine, RoundTripsThroughDecodeLine) {
  for (int off : {0, 3600, -16200}) {
    auto e = entry(
        "Label Macro 1 \"Fa\xc3\xa7"
        "ade\"\ttab",
        false, "boom");
    e.UTCOffset = off;
    std::string l = line(e);
    auto back = cmdlog::decodeLine(std::string_view(l).substr(0, l.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Time, e.Time);
    EXPECT_EQ(back->UTCOffset, off);
    EXPECT_EQ(back->Kind, e.Kind);
    EXPECT_EQ(back->Command, e.Command);
    EXPECT_EQ(back->Success, false);
    EXPECT_EQ(back->Error, "boom");
    EXPECT_EQ(line(*back), l);  // the same bytes again
  }
}

// The backup files made before a line was sent are its last key, written only
// when there are some; a "backup" that is not a list of texts makes the line
// undecodable like any other field of the wrong type.
TEST(EncodeLine, BackupFilesAreTheLastKeyAndReadBack) {
  auto e = entry("Delete Macro 1 Thru 2");
  e.UTCOffset = 0;
  e.Backup = {"undo/Macro_1-20260314T090542Z.xml", "undo/Macro_2-20260314T090542Z.xml"};
  std::string l = line(e);
  EXPECT_EQ(
      l,
      R"({"time":"2026-03-14T09:05:42.123Z","kind":"write","command":"Delete Macro 1 Thru 2","success":true,)"
      R"("backup":["undo/Macro_1-20260314T090542Z.xml","undo/Macro_2-20260314T090542Z.xml"]})"
      "\n");
  auto back = cmdlog::decodeLine(std::string_view(l).substr(0, l.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Backup, e.Backup);
  EXPECT_EQ(line(*back), l);
  EXPECT_FALSE(cmdlog::decodeLine(R"({"kind":"write","command":"x","backup":"undo/a.xml"})"));
  EXPECT_FALSE(cmdlog::decodeLine(R"({"kind":"write","command":"x","backup":[1]})"));
  auto none = cmdlog::decodeLine(R"({"kind":"write","command":"x","backup":null})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Backup.empty());
}

TEST(Append, FillsInTheTimeAndCreatesFolderAndFileWithTheirModes) {
  // The common desktop mask: the OS alone would make both group-writable.
  testutil::ScopedUmask mask(002);
  testutil::TempDir tmp;
  const std::string dir = (tmp.path() / "a" / "b").string();
  cmdlog::Entry e;
  e.Kind = std::string(cmdlog::KindWrite);
  e.Command = "Clear";
  e.Success = true;
  auto before = system_clock::now();
  ASSERT_OK(cmdlog::Append(dir, e));
  auto after = system_clock::now();

  EXPECT_EQ(cmdlog::Path(dir), (fs::path(dir) / "commands.jsonl").string());
  auto r = cmdlog::ReadAll(cmdlog::Path(dir));
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.entries.size(), 1u);
  ASSERT_TRUE(r.entries[0].Time);
  EXPECT_GE(*r.entries[0].Time, before);
  EXPECT_LE(*r.entries[0].Time, after);
  EXPECT_EQ(r.entries[0].UTCOffset, platform::localUTCOffset(*r.entries[0].Time));
  EXPECT_EQ(testutil::readFile(cmdlog::Path(dir)).find("\"error\""), std::string::npos);

#ifndef _WIN32  // POSIX modes; Windows files carry none
  auto perms = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  EXPECT_EQ(perms(tmp.path() / "a"), static_cast<fs::perms>(0755));
  EXPECT_EQ(perms(dir), static_cast<fs::perms>(0755));
  EXPECT_EQ(perms(cmdlog::Path(dir)), static_cast<fs::perms>(0644));

  // A stricter mask is kept, not opened up to the usual modes.
  testutil::ScopedUmask strict(077);
  const fs::path other = tmp.path() / "strict";
  ASSERT_OK(cmdlog::Append(other.string(), e));
  EXPECT_EQ(perms(other), static_cast<fs::perms>(0700));
  EXPECT_EQ(perms(cmdlog::Path(other.string())), static_cast<fs::perms>(0600));
#endif
}

TEST(Append, AppendsWholeLinesInOrder) {
  testutil::TempDir tmp;
  ASSERT_OK(cmdlog::Append(tmp.str(), entry("Fixture 1")));
  ASSERT_OK(cmdlog::Append(tmp.str(), entry("At 50", false, "OSC send failed: x")));
  EXPECT_EQ(testutil::readFile(cmdlog::Path(tmp.str())),
            line(entry("Fixture 1")) + line(entry("At 50", false, "OSC send failed: x")));
}

TEST(Append, ReportsAFolderThatCannotBeMade) {
  testutil::TempDir tmp;
  testutil::writeFile(tmp.path() / "file", "x");
  auto r = cmdlog::Append((tmp.path() / "file" / "sub").string(), entry("Clear"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("mkdir ", 0), 0u) << r.error().message();
}

TEST(Append, TrimsToTheNewest500OnceOverSizeAndCount) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  // 501 readable entries plus lines a trim drops, well over 204,800 bytes.
  testutil::writeFile(path, "\nnot json\n" + bigLog(501));
  testutil::writeFile(path + ".tmp", "stale");
  ASSERT_GT(fs::file_size(path), cmdlog::kMaxBytes);

  ASSERT_OK(cmdlog::Append(tmp.str(), entry("Macro 502 " + std::string(400, 'x'))));

  auto r = cmdlog::ReadAll(path);
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.entries.size(), 500u);
  EXPECT_EQ(commandsOf(r).front(), "Macro 3");
  EXPECT_EQ(commandsOf(r).back(), "Macro 502");
  EXPECT_EQ(testutil::readFile(path), bigLog(500, 3));  // re-encoded, nothing else left behind
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// A trim decodes from the end: lines that are no entry, among the newest
// ones or in a line ended by CR LF, must not shift which entries stay.
TEST(Trim, KeepsTheNewest500ReadableEntriesAmongBadLines) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  std::string crlf = bigLog(1, 500);
  crlf.insert(crlf.size() - 1, "\r");
  testutil::writeFile(path, bigLog(499) + "{\"kind\":5}\n" + crlf + "not json\n\n" + bigLog(2, 501) + "[]");
  ASSERT_OK(cmdlog::trim(path));
  EXPECT_EQ(testutil::readFile(path), bigLog(500, 3));
}

TEST(Append, LeavesALogOf500EntriesToGrow) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  const std::string old = bigLog(499);
  testutil::writeFile(path, old);
  testutil::writeFile(path + ".tmp", "stale");
  ASSERT_OK(cmdlog::Append(tmp.str(), entry("Macro 500 " + std::string(400, 'x'))));
  EXPECT_EQ(testutil::readFile(path), bigLog(500));
  EXPECT_TRUE(fs::exists(path + ".tmp"));  // only a trim clears it

  // trim on its own: 500 entries over the size limit are not cut either.
  ASSERT_OK(cmdlog::trim(path));
  EXPECT_EQ(testutil::readFile(path), bigLog(500));
}

TEST(Append, LeavesASmallLogAloneWhateverItsCount) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  const std::string old = bigLog(600, 1, 0);
  ASSERT_LT(old.size(), cmdlog::kMaxBytes);
  testutil::writeFile(path, old);
  ASSERT_OK(cmdlog::Append(tmp.str(), entry("Macro 601")));
  EXPECT_EQ(cmdlog::ReadAll(path).entries.size(), 601u);
}

TEST(ShouldTrim, OnlyAboveTheSizeLimit) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  EXPECT_FALSE(cmdlog::shouldTrim(path));  // missing
  testutil::writeFile(path, std::string(cmdlog::kMaxBytes, 'x'));
  EXPECT_FALSE(cmdlog::shouldTrim(path));
  testutil::writeFile(path, std::string(cmdlog::kMaxBytes + 1, 'x'));
  EXPECT_TRUE(cmdlog::shouldTrim(path));
}

TEST(Trim, AnUnreadableLogIsLeftAsItIs) {
  testutil::TempDir tmp;
  // A folder under the log's name cannot be read as a log.
  const std::string path = cmdlog::Path(tmp.str());
  fs::create_directory(path);
  auto r = cmdlog::trim(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(ReadAll, SkipsBlankAndUndecodableLines) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  const std::string good = line(entry("Fixture 1"));
  testutil::writeFile(path,
                      good +                                                            // 1
                          "\n"                                                          // blank
                          "{not json\n"                                                 // invalid
                          "null\n"                                                      // not an object
                          "[1,2]\n"                                                     //
                          "{\"time\":\"yesterday\",\"command\":\"bad time\"}\n"         //
                          "{\"success\":\"yes\",\"command\":\"bad type\"}\n"            //
                          "{\"command\":7}\n"                                           //
                          "{\"time\":\"0001-01-01T00:00:00Z\",\"command\":\"zero\"}\n"  // 2: no time
                          "{\"Command\":\"Go+\",\"SUCCESS\":true,\"extra\":[1],\"error\":null}\r\n"  // 3
                          "{\"command\":\"last\"}");  // 4: no line feed
  auto r = cmdlog::ReadAll(path);
  ASSERT_FALSE(r.error) << r.error->message();
  ASSERT_EQ(r.entries.size(), 4u);
  EXPECT_EQ(r.entries[0].Command, "Fixture 1");
  EXPECT_EQ(r.entries[1].Command, "zero");
  EXPECT_FALSE(r.entries[1].Time);
  EXPECT_EQ(r.entries[2].Command, "Go+");
  EXPECT_TRUE(r.entries[2].Success);
  EXPECT_EQ(r.entries[2].Error, "");
  EXPECT_EQ(r.entries[3].Command, "last");
  EXPECT_FALSE(r.entries[3].Time);
  EXPECT_EQ(r.entries[3].Kind, "");
  // An entry without a time is written as the zero time and read back as none.
  EXPECT_EQ(line(r.entries[3]),
            R"({"time":"0001-01-01T00:00:00Z","kind":"","command":"last","success":false})"
            "\n");
}

TEST(DecodeLine, NullLeavesAFieldEmptyAndBytesThatAreNotUTF8AreReplaced) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string line;
    std::string command;
    bool timed;
  } cases[] = {
      {R"({"time":null,"command":"no time"})", "no time", false},
      {R"({"time":null,"kind":null,"command":null,"success":null,"error":null})", "", false},
      // A label typed in Latin-1.
      {"{\"time\":\"2026-03-14T10:05:42+01:00\",\"command\":\"Label Seq 1 Caf\xe9\"}", "Label Seq 1 Caf" + R,
       true},
      {"{\"command\":\"\xff\xfe\",\"error\":\"\xc0\"}", R + R, false},
  };
  for (const auto& c : cases) {
    auto e = cmdlog::decodeLine(c.line);
    ASSERT_TRUE(e) << c.line;
    EXPECT_EQ(e->Command, c.command) << c.line;
    EXPECT_EQ(e->Time.has_value(), c.timed) << c.line;
  }
}

TEST(Trim, KeepsAnEntryWhoseBytesAreNotUTF8) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  testutil::writeFile(path, bigLog(501) + "{\"command\":\"Label Seq 1 Caf\xe9\",\"success\":true}\n");
  ASSERT_OK(cmdlog::trim(path));
  auto r = cmdlog::ReadAll(path);
  ASSERT_FALSE(r.error);
  ASSERT_LT(r.entries.size(), 502u) << "no trim happened";
  ASSERT_FALSE(r.entries.empty());
  EXPECT_EQ(r.entries.back().Command, "Label Seq 1 Caf\xEF\xBF\xBD");
}

TEST(ReadAll, MissingFileIsAnEmptyLog) {
  testutil::TempDir tmp;
  auto r = cmdlog::ReadAll(cmdlog::Path(tmp.str()));
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.entries.empty());

  auto dir = cmdlog::ReadAll(tmp.str());
  ASSERT_TRUE(dir.error);
  EXPECT_TRUE(dir.entries.empty());
}

TEST(ReadAll, ALineOf1MiBOrMoreIsSkippedLikeAnyUnreadableLine) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  // The longest line accepted: 1 MiB less one byte, then its line feed.
  const std::string prefix = "{\"command\":\"";
  const std::string longest = prefix + std::string(cmdlog::kMaxLine - 1 - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(longest.size(), cmdlog::kMaxLine - 1);
  const std::string tooLong = prefix + std::string(cmdlog::kMaxLine - prefix.size() - 2, 'y') + "\"}";
  const std::string huge = prefix + std::string(3 * cmdlog::kMaxLine, 'z') + "\"}";
  testutil::writeFile(path, line(entry("one")) + longest + "\n" + line(entry("two")) + tooLong + "\n" +
                                line(entry("three")) + huge + "\r\n" + line(entry("four")) + tooLong);
  auto r = cmdlog::ReadAll(path);
  ASSERT_FALSE(r.error) << r.error->message();
  ASSERT_EQ(r.entries.size(), 5u);
  EXPECT_EQ(r.entries[0].Command, "one");
  EXPECT_EQ(r.entries[1].Command.size(), longest.size() - prefix.size() - 2);
  EXPECT_EQ(r.entries[2].Command, "two");
  EXPECT_EQ(r.entries[3].Command, "three");
  EXPECT_EQ(r.entries[4].Command, "four");
}

TEST(ReadAll, OnlyAPlainFileIsRead) {
  SKIP_WITHOUT_SYMLINKS();
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  // A link to a device that never ends would otherwise be read for ever.
  fs::create_symlink("/dev/zero", path);
  auto r = cmdlog::ReadAll(path);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "read " + path + ": not a regular file");
}

// Whether a file deleted while a handle holds it loses its name at once, as on
// POSIX systems and recent Windows; wine keeps the name until the handle closes.
bool deletedNamesGoAtOnce() {
  testutil::TempDir tmp;
  const fs::path p = tmp.path() / "probe";
  auto held = platform::openAppend(p);
  if (!held) return true;
  std::error_code ec;
  fs::remove(p, ec);
  return !fs::exists(p, ec);
}

TEST(Append, CutsLongTextsInTheMiddleWithAMarkerSayingHowMuchWasCut) {
  if (!deletedNamesGoAtOnce()) GTEST_SKIP() << "a deleted log keeps its name while held here";
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  struct Case {
    std::string command, error;
    std::string wantCommand, wantError;
  };
  const size_t head = cmdlog::kMaxField - cmdlog::kKeptTail;
  const std::string e2 = "\xC3\xA9";  // é, two bytes
  auto repeat = [](const std::string& unit, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  // A name long enough to be cut, then the command that matters.
  const std::string name(8800, 'n');
  const std::string labelThenDelete = "Label Macro 5 \"" + name + "\"; Delete Sequence 3";
  const std::vector<Case> cases = {
      {std::string(cmdlog::kMaxField, 'a'), "", std::string(cmdlog::kMaxField, 'a'), ""},
      {std::string(head, 'a') + "x" + std::string(cmdlog::kKeptTail, 'z'), "",
       std::string(head, 'a') + "…[1 bytes cut]…" + std::string(cmdlog::kKeptTail, 'z'), ""},
      {labelThenDelete, "",
       labelThenDelete.substr(0, head) + "…[" + std::to_string(labelThenDelete.size() - cmdlog::kMaxField) +
           " bytes cut]…" + labelThenDelete.substr(labelThenDelete.size() - cmdlog::kKeptTail),
       ""},
      {std::string(2 << 20, 'b') + "END", std::string(20000, 'c') + "!",
       std::string(head, 'b') + "…[" + std::to_string((2 << 20) + 3 - cmdlog::kMaxField) + " bytes cut]…" +
           std::string(cmdlog::kKeptTail - 3, 'b') + "END",
       std::string(head, 'c') + "…[" + std::to_string(20001 - cmdlog::kMaxField) + " bytes cut]…" +
           std::string(cmdlog::kKeptTail - 1, 'c') + "!"},
      // Never half a character: the head's cut moves back to the character's
      // start, the tail's forward past it.
      {"x" + repeat(e2, cmdlog::kMaxField / 2), "",
       "x" + repeat(e2, head / 2 - 1) + "…[2 bytes cut]…" + repeat(e2, cmdlog::kKeptTail / 2), ""},
      {repeat(e2, cmdlog::kMaxField / 2) + "z", "",
       repeat(e2, head / 2) + "…[2 bytes cut]…" + repeat(e2, cmdlog::kKeptTail / 2 - 1) + "z", ""},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    ASSERT_OK(cmdlog::Append(tmp.str(), entry(c.command, c.error.empty(), c.error)));
    auto r = cmdlog::ReadAll(path);
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.entries.size(), 1u);
    // Compared whole, shown by their ends: the texts run to kilobytes.
    auto tail = [](const std::string& t) { return t.substr(t.size() > 40 ? t.size() - 40 : 0); };
    EXPECT_TRUE(r.entries[0].Command == c.wantCommand)
        << tail(r.entries[0].Command) << " vs " << tail(c.wantCommand);
    EXPECT_TRUE(r.entries[0].Error == c.wantError) << tail(r.entries[0].Error) << " vs " << tail(c.wantError);
  }
}

TEST(Append, ALogWithAnOverLongLineStillGetsTrimmed) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  // As an older version wrote it: one command line of more than 1 MiB.
  testutil::writeFile(path, bigLog(3, 1, 0) + line(entry(std::string(cmdlog::kMaxLine + 10, 'q'))));
  for (int i = 0; i < 1200; ++i)
    ASSERT_OK(cmdlog::Append(tmp.str(), entry("Macro " + std::to_string(4 + i))));
  auto r = cmdlog::ReadAll(path);
  ASSERT_FALSE(r.error);
  EXPECT_LT(fs::file_size(path), cmdlog::kMaxBytes);
  EXPECT_GE(r.entries.size(), 500u);
  EXPECT_EQ(commandsOf(r).back(), "Macro 1203");
  for (const auto& e : r.entries) EXPECT_LT(e.Command.size(), 100u);
}

// Appends of long entries once the newest 500 alone pass the size limit: a
// trim must not run at every append.
TEST(Append, TrimsOfLongEntriesLeaveRoomForTheNextAppends) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  testutil::writeFile(path, bigLog(501));
  std::optional<fs::file_time_type> lastRewrite;
  int rewrites = 0;
  platform::FileID last = platform::pathInfo(path)->id;
  for (int i = 0; i < 400; ++i) {
    ASSERT_OK(
        cmdlog::Append(tmp.str(), entry("Macro " + std::to_string(502 + i) + " " + std::string(400, 'x'))));
    auto id = platform::pathInfo(path)->id;
    if (!(id == last)) ++rewrites;  // a trim puts a new file in place
    last = id;
    auto n = cmdlog::ReadAll(path).entries.size();
    ASSERT_GE(n, 500u);
    ASSERT_LE(n, 500u + 500u / 4) << "after append " << i;
  }
  EXPECT_GE(rewrites, 3);
  EXPECT_LE(rewrites, 5);
  EXPECT_EQ(commandsOf(cmdlog::ReadAll(path)).back(), "Macro 901");
}

TEST(Append, NeverWritesThroughALinkUnderTheLogsName) {
  SKIP_WITHOUT_SYMLINKS();
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  const fs::path outside = tmp.path() / "outside.txt";
  testutil::writeFile(outside, "keep\n");
  const std::string want = "open " + path + ": is a symbolic link";

  // A link there from the start.
  fs::create_symlink(outside, path);
  EXPECT_ERR(cmdlog::Append(tmp.str(), entry("Clear")), want);
  // A link put in place of a log already held open.
  fs::remove(path);
  ASSERT_OK(cmdlog::Append(tmp.str(), entry("one")));
  fs::remove(path);
  fs::create_symlink(outside, path);
  EXPECT_ERR(cmdlog::Append(tmp.str(), entry("two")), want);
  EXPECT_EQ(testutil::readFile(outside), "keep\n");
}

TEST(Append, FollowsTheNameWhenTheLogIsRemovedOrRotated) {
  if (!deletedNamesGoAtOnce()) GTEST_SKIP() << "a deleted log keeps its name while held here";
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  ASSERT_OK(cmdlog::Append(tmp.str(), entry("one")));
  fs::rename(path, path + ".1");
  ASSERT_OK(cmdlog::Append(tmp.str(), entry("two")));
  EXPECT_EQ(testutil::readFile(path + ".1"), line(entry("one")));
  EXPECT_EQ(testutil::readFile(path), line(entry("two")));

  fs::remove(path);
  ASSERT_OK(cmdlog::Append(tmp.str(), entry("three")));
  EXPECT_EQ(testutil::readFile(path), line(entry("three")));

  // The whole folder gone, and a new file put there by someone else.
  fs::remove_all(tmp.path());
  ASSERT_OK(cmdlog::Append(tmp.str(), entry("four")));
  fs::remove(path);
  testutil::writeFile(path, line(entry("five")));
  ASSERT_OK(cmdlog::Append(tmp.str(), entry("six")));
  EXPECT_EQ(testutil::readFile(path), line(entry("five")) + line(entry("six")));
}

TEST(Append, ConcurrentAppendsAndTrimsLoseNoKeptLine) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  // Just under the limits, so that the threads' appends trigger trims between them.
  testutil::writeFile(path, bigLog(495, 10000, 320));
  constexpr int kThreads = 4, kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_OK(cmdlog::Append(tmp.str(), entry("T" + std::to_string(t) + " " + std::to_string(i))));
    });
  for (auto& th : threads) th.join();

  auto r = cmdlog::ReadAll(path);
  ASSERT_FALSE(r.error);
  const std::string content = testutil::readFile(path);
  EXPECT_EQ(static_cast<size_t>(std::count(content.begin(), content.end(), '\n')), r.entries.size())
      << "every line is a whole entry";
  // Trims cut only the oldest entries: what is left of the first ones is
  // their newest part without a gap, and every thread's entries are all there.
  std::vector<int> old;
  std::map<int, std::vector<int>> seen;
  for (const auto& e : r.entries) {
    if (e.Command[0] == 'T') {
      size_t sp = e.Command.find(' ');
      seen[std::stoi(e.Command.substr(1, sp - 1))].push_back(std::stoi(e.Command.substr(sp + 1)));
    } else {
      EXPECT_TRUE(seen.empty()) << "an old entry after a new one";
      old.push_back(std::stoi(e.Command.substr(6)));
    }
  }
  ASSERT_FALSE(old.empty());
  EXPECT_GT(old.front(), 10000) << "no trim happened";
  for (size_t k = 0; k < old.size(); ++k)
    EXPECT_EQ(old[k], 10000 + 495 - static_cast<int>(old.size()) + static_cast<int>(k));
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach)) << "thread " << t;
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
  }
  EXPECT_GE(r.entries.size(), 500u);
}

TEST(Append, AFolderAtTheOldTemporaryNameDoesNotStopTrims) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  fs::create_directories(path + ".tmp");
  testutil::writeFile(fs::path(path + ".tmp") / "keep", "x");  // not removable either
  for (int i = 0; i < 1500; ++i)
    ASSERT_OK(cmdlog::Append(tmp.str(), entry("Macro " + std::to_string(i) + " " + std::string(400, 'x'))));
  auto r = cmdlog::ReadAll(path);
  ASSERT_FALSE(r.error);
  EXPECT_LE(r.entries.size(), 500u + 125u);
  EXPECT_EQ(commandsOf(r).back(), "Macro 1499");
}

// Appends "P<pid> <i> …" to the log folder the parent names, as another Velkora process would.
TEST(AppendChild, DISABLED_AppendsNumberedEntries) {
  auto dir = platform::getEnv("VELKORA_TEST_LOG_DIR");
  ASSERT_TRUE(dir);
  const std::string me = "P" + std::to_string(platform::processID()) + " ";
  for (int i = 0; i < 300; ++i)
    ASSERT_OK(cmdlog::Append(*dir, entry(me + std::to_string(i) + " " + std::string(320, 'x'))));
}

TEST(Append, TrimsOfOneProcessLoseNoLineOfAnother) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  testutil::writeFile(path, bigLog(495, 10000, 320));
  testutil::ScopedEnv env("VELKORA_TEST_LOG_DIR", tmp.str());
  const std::string self = testutil::selfPath();
  std::vector<testutil::ChildGuard> children(3);
  for (auto& c : children) {
    auto pid =
        platform::startProcess(self, testutil::childTestArgs("AppendChild.DISABLED_AppendsNumberedEntries"));
    ASSERT_OK(pid);
    c.pid = *pid;
  }
  for (auto& c : children)
    ASSERT_TRUE(
        testutil::waitUntil([&] { return !platform::processAlive(c.pid); }, std::chrono::seconds(120)));

  // Trims cut only the oldest lines: each process's lines still there are its
  // newest ones, without a gap (a process that finished early may have had
  // all its lines cut as the oldest).
  auto r = cmdlog::ReadAll(path);
  ASSERT_FALSE(r.error);
  // 1,395 lines went in: the trims took effect, for all the processes holding the log.
  EXPECT_LT(r.entries.size(), 1000u);
  std::map<std::string, std::vector<int>> seen;
  for (const auto& e : r.entries) {
    if (e.Command[0] != 'P') continue;
    size_t sp = e.Command.find(' '), sp2 = e.Command.find(' ', sp + 1);
    seen[e.Command.substr(0, sp)].push_back(std::stoi(e.Command.substr(sp + 1, sp2 - sp - 1)));
  }
  ASSERT_FALSE(seen.empty());
  for (const auto& [who, nums] : seen) {
    SCOPED_TRACE(who);
    ASSERT_FALSE(nums.empty());
    EXPECT_EQ(nums.back(), 299);
    for (size_t k = 1; k < nums.size(); ++k)
      ASSERT_EQ(nums[k], nums[k - 1] + 1) << "lines lost after " << nums[k - 1];
  }
}
