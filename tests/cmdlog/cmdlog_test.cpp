#include "cmdlog/cmdlog.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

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
  e.UtcOffset = 3600;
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

// Restores the process's file-creation mask.
struct ScopedUmask {
  explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

}  // namespace

TEST(EncodeLine, KeysInOrderErrorOnlyWhenSetAndHtmlCharactersEscaped) {
  EXPECT_EQ(
      line(entry("Store Cue 3 \"A&B <1>\"")),
      R"({"time":"2026-03-14T10:05:42.123+01:00","kind":"write","command":"Store Cue 3 \"A\u0026B \u003c1\u003e\"","success":true})"
      "\n");
  auto failed = entry("Go+", false, "OSC send failed: no route");
  failed.Kind = std::string(cmdlog::KindQuery);
  failed.UtcOffset = 0;
  failed.Time = at(2026, 1, 2, 3, 4, 5);
  EXPECT_EQ(
      line(failed),
      R"({"time":"2026-01-02T03:04:05Z","kind":"query","command":"Go+","success":false,"error":"OSC send failed: no route"})"
      "\n");
  auto west = entry("x");
  west.UtcOffset = -(5 * 3600 + 30 * 60);
  west.Time = at(2026, 1, 2, 3, 4, 5, 1);
  EXPECT_EQ(line(west).substr(0, 46), R"({"time":"2026-01-01T21:34:05.000000001-05:30",)");
}

TEST(EncodeLine, RoundTripsThroughDecodeLine) {
  for (int off : {0, 3600, -16200}) {
    auto e = entry(
        "Label Macro 1 \"Fa\xc3\xa7"
        "ade\"\ttab",
        false, "boom");
    e.UtcOffset = off;
    std::string l = line(e);
    auto back = cmdlog::decodeLine(std::string_view(l).substr(0, l.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Time, e.Time);
    EXPECT_EQ(back->UtcOffset, off);
    EXPECT_EQ(back->Kind, e.Kind);
    EXPECT_EQ(back->Command, e.Command);
    EXPECT_EQ(back->Success, false);
    EXPECT_EQ(back->Error, "boom");
    EXPECT_EQ(line(*back), l);  // the same bytes again
  }
}

TEST(Append, FillsInTheTimeAndCreatesFolderAndFileWithTheirModes) {
  ScopedUmask mask(022);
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
  EXPECT_EQ(r.entries[0].UtcOffset, platform::localUtcOffset(*r.entries[0].Time));
  EXPECT_EQ(testutil::readFile(cmdlog::Path(dir)).find("\"error\""), std::string::npos);

#ifndef _WIN32  // POSIX modes; Windows files carry none
  auto perms = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  EXPECT_EQ(perms(tmp.path() / "a"), static_cast<fs::perms>(0755));
  EXPECT_EQ(perms(dir), static_cast<fs::perms>(0755));
  EXPECT_EQ(perms(cmdlog::Path(dir)), static_cast<fs::perms>(0644));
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
  const std::string path = cmdlog::Path(tmp.str());
  const std::string content = bigLog(600) + std::string(cmdlog::kMaxLine, 'x');
  testutil::writeFile(path, content);
  auto r = cmdlog::trim(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(testutil::readFile(path), content);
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

TEST(ReadAll, MissingFileIsAnEmptyLog) {
  testutil::TempDir tmp;
  auto r = cmdlog::ReadAll(cmdlog::Path(tmp.str()));
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.entries.empty());

  auto dir = cmdlog::ReadAll(tmp.str());
  ASSERT_TRUE(dir.error);
  EXPECT_TRUE(dir.entries.empty());
}

TEST(ReadAll, ALineOf1MiBStopsReadingWithTheEntriesBeforeIt) {
  testutil::TempDir tmp;
  const std::string path = cmdlog::Path(tmp.str());
  // The longest line accepted: 1 MiB less one byte, then its line feed.
  const std::string prefix = "{\"command\":\"";
  const std::string longest = prefix + std::string(cmdlog::kMaxLine - 1 - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(longest.size(), cmdlog::kMaxLine - 1);
  const std::string tooLong = prefix + std::string(cmdlog::kMaxLine - prefix.size() - 2, 'y') + "\"}";
  testutil::writeFile(
      path, line(entry("one")) + longest + "\n" + line(entry("two")) + tooLong + "\n" + line(entry("three")));
  auto r = cmdlog::ReadAll(path);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "read " + path + ": line longer than 1 MiB");
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].Command, "one");
  EXPECT_EQ(r.entries[1].Command.size(), longest.size() - prefix.size() - 2);
  EXPECT_EQ(r.entries[2].Command, "two");

  // The same long line at the very end, without a line feed, fails too.
  testutil::writeFile(path, line(entry("one")) + tooLong);
  r = cmdlog::ReadAll(path);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.entries.size(), 1u);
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
