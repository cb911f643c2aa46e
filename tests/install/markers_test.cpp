/*
 * Checks the two small JSON marker files, mcp-alive.json and velkora-config-written.json, which
 * are written into a folder and read back from it. The tests compare either the raw text or the
 * parsed values. A failed read is not an error but an absence: no record for the first marker, a
 * zero SysTime for the second. The later tests put links, a pipe and a device at the marker's
 * path, where a write must not reach the target and a read must not follow or wait.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/json.hpp"
#include "install/markers.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

using namespace std::chrono;

TEST(MCPMarker, WritesStartedAtPIDVersionInOrderAndReadsBack) {
  testutil::TempDir tmp;
  // Neither a nor b exists yet, so the writer has to create the whole chain.
  std::string dir = (tmp.path() / "a" / "b").string();
  // The fraction is a multiple of 100 ns, so the cast loses nothing on a clock that ticks in 100
  // ns steps.
  auto t = sys_days(2025y / 3 / 4) + hours(10) + minutes(11) + seconds(12) + nanoseconds(123456700);
  ASSERT_OK(install::WriteMCPMarker(dir, "0.7.5", time_point_cast<system_clock::duration>(t)));
  std::string text = testutil::readFile(std::filesystem::path(dir) / "mcp-alive.json");
  auto when = time_point_cast<system_clock::duration>(t);
  // The time is written in local time with its offset. The offset is taken for that instant, not
  // for today, since daylight saving may differ between the two.
  std::string stamp = base::formatRFC3339Nano(when, platform::localUTCOffset(when));
  EXPECT_NE(stamp.find(".1234567"), std::string::npos);
  EXPECT_EQ(text, "{\n  \"startedAt\": \"" + stamp + "\",\n  \"pid\": " +
                      std::to_string(platform::processID()) + ",\n  \"version\": \"0.7.5\"\n}");
  auto r = install::readMCPMarkerIn(dir);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->StartedAt, t);
  EXPECT_EQ(r->PID, platform::processID());
  EXPECT_EQ(r->Version, "0.7.5");
}

TEST(MCPMarker, WriteFailureIsTheUnwrappedCause) {
  testutil::TempDir tmp;
  testutil::writeFile(tmp.path() / "file", "x");
  std::string dir = (tmp.path() / "file" / "sub").string();
  auto r = install::WriteMCPMarker(dir, "0.7.5", system_clock::now());
  ASSERT_FALSE(r.has_value());
  // The message starts directly with the mkdir failure, with no prefix added by the marker code.
  // The tail is the system's text and is not compared.
  EXPECT_EQ(r.error().message().rfind("mkdir " + dir + ": ", 0), 0u) << r.error().message();
}

}  // namespace

namespace {

// One member of the wrong type spoils the whole record, even though a missing member is accepted.
// So {"pid": 1.5} gives nothing, rather than a record with a rounded or zero PID.
TEST(MCPMarker, ReadFailuresGiveNoRecord) {
  const char* bad[] = {
      "",
      "{",
      "[]",
      "{\"startedAt\": 5}",
      "{\"startedAt\": \"yesterday\"}",
      "{\"pid\": \"12\"}",
      "{\"pid\": 1.5}",
      "{\"version\": 75}",
  };
  for (const char* text : bad) {
    testutil::TempDir tmp;
    testutil::writeFile(tmp.path() / "mcp-alive.json", text);
    EXPECT_FALSE(install::readMCPMarkerIn(tmp.str())) << text;
  }
  testutil::TempDir empty;
  EXPECT_FALSE(install::readMCPMarkerIn(empty.str()));
}

TEST(MCPMarker, ReadsOffsetTimesAsInstantsAndMissingMembersAsZero) {
  testutil::TempDir tmp;
  testutil::writeFile(
      tmp.path() / "mcp-alive.json",
      "{\"startedAt\":\"2025-03-04T10:11:12.5+01:00\",\"pid\":42,\"version\":\"0.7.4\",\"x\":1}");
  auto r = install::readMCPMarkerIn(tmp.str());
  ASSERT_TRUE(r);
  // 10:11:12.5 at +01:00 is 09:11:12.5 in UTC. The unknown member x is ignored.
  EXPECT_EQ(r->StartedAt, sys_days(2025y / 3 / 4) + hours(9) + minutes(11) + seconds(12) + milliseconds(500));
  EXPECT_EQ(r->PID, 42);
  EXPECT_EQ(r->Version, "0.7.4");

  // The year 1 text reads as the zero time, and the absent pid and version do not make the record
  // invalid.
  testutil::writeFile(tmp.path() / "mcp-alive.json", "{\"startedAt\":\"0001-01-01T00:00:00Z\"}");
  r = install::readMCPMarkerIn(tmp.str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->StartedAt, base::SysTime{});
}

TEST(ConfigWrittenMarker, WritesNowAndReadsItBack) {
  testutil::TempDir tmp;
  std::string dir = (tmp.path() / "shared").string();
  auto before = system_clock::now();
  ASSERT_OK(install::writeConfigWrittenMarker(dir));
  auto after = system_clock::now();
  std::string text = testutil::readFile(tmp.path() / "shared" / "velkora-config-written.json");
  EXPECT_EQ(text.rfind("{\n  \"writtenAt\": \"", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');
  // Written as text with nanoseconds at most, so compare at that grain.
  auto t = install::configWrittenTimeIn(dir);
  // The lower bound is cut to nanoseconds as well, or a finer clock could put it just above the
  // stored time. The upper bound needs no cut, because truncation only moves the stored time back.
  EXPECT_GE(t, time_point_cast<nanoseconds>(before));
  EXPECT_LE(t, after);

  // JSON that breaks off halfway and a file that is not there give the same zero time.
  testutil::writeFile(tmp.path() / "shared" / "velkora-config-written.json", "{\"writtenAt\":");
  EXPECT_EQ(install::configWrittenTimeIn(dir), base::SysTime{});
  testutil::TempDir none;
  EXPECT_EQ(install::configWrittenTimeIn(none.str()), base::SysTime{});
}

}  // namespace

namespace {

TEST(MCPMarker, ALinkAtTheMarkerIsReplacedNotWrittenThrough) {
  SKIP_WITHOUT_SYMLINKS();
  testutil::TempDir tmp;
  const auto outside = tmp.path() / "private.json";
  testutil::writeFile(outside, "mine");
  // Narrow permissions are set first, so that a change of mode made through the link would show up
  // below.
  std::filesystem::permissions(outside,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  const auto dir = tmp.path() / "shared";
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(outside, dir / "mcp-alive.json");
  ASSERT_OK(install::WriteMCPMarker(dir.string(), "0.7.5", std::chrono::system_clock::now()));
  EXPECT_EQ(testutil::readFile(outside), "mine");
  EXPECT_EQ(std::filesystem::status(outside).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "mcp-alive.json"));
  // value_or turns a failed read into an empty version, so the test fails on the comparison
  // instead of dereferencing an empty optional.
  EXPECT_EQ(install::readMCPMarkerIn(dir.string()).value_or(install::MCPMarker{}).Version, "0.7.5");
}

#ifndef _WIN32  // pipes and /dev/zero are POSIX files
TEST(Markers, PipesDevicesAndLinksAreNeverReadForever) {
  testutil::TempDir tmp;
  const auto dir = tmp.path();
  // Opening a pipe for reading normally blocks until a writer opens it, and /dev/zero never
  // reaches an end. A plain open and read would therefore hang on either.
  ASSERT_EQ(::mkfifo((dir / "mcp-alive.json").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "velkora-config-written.json");
  // Should a read wait on the pipe, a late writer ends it, so the test fails rather than hangs.
  std::atomic<bool> done{false}, unblocked{false};
  std::thread writer([&] {
    // Waits up to 300 times 10 ms, about 3 seconds, and stops early once the reads are over.
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(milliseconds(10));
    if (done) return;
    // A non-blocking open for writing fails while no reader has the pipe open. Success therefore
    // proves that the marker read was stuck on it.
    int fd = ::open((dir / "mcp-alive.json").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      unblocked = true;
      ::close(fd);
    }
  });
  // These checks must not be fatal ones: returning before the join would destroy a running
  // std::thread, which ends the whole program.
  EXPECT_FALSE(install::readMCPMarkerIn(dir.string()));
  EXPECT_EQ(install::configWrittenTimeIn(dir.string()), base::SysTime{});
  // Set before the join, so the writer leaves at its next check. The flag it may have set is read
  // only after the join, when it is final.
  done = true;
  writer.join();
  EXPECT_FALSE(unblocked) << "the marker read waited for a writer";

  // A link is not followed even to a good marker.
  testutil::TempDir other;
  // The target is a valid marker, so an empty result can come only from the link.
  ASSERT_OK(install::WriteMCPMarker(other.str(), "0.7.5", system_clock::now()));
  std::filesystem::remove(dir / "mcp-alive.json");
  std::filesystem::create_symlink(other.path() / "mcp-alive.json", dir / "mcp-alive.json");
  EXPECT_FALSE(install::readMCPMarkerIn(dir.string()));
}
#endif

}  // namespace
