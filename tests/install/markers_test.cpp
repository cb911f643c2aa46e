#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/json.hpp"
#include "install/markers.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

using namespace std::chrono;

TEST(MCPMarker, WritesStartedAtPidVersionInOrderAndReadsBack) {
  testutil::TempDir tmp;
  std::string dir = (tmp.path() / "a" / "b").string();
  auto t = sys_days(2025y / 3 / 4) + hours(10) + minutes(11) + seconds(12) + nanoseconds(123456700);
  ASSERT_OK(install::WriteMCPMarker(dir, "0.7.5", time_point_cast<system_clock::duration>(t)));
  std::string text = testutil::readFile(std::filesystem::path(dir) / "mcp-alive.json");
  auto when = time_point_cast<system_clock::duration>(t);
  std::string stamp = base::formatRFC3339Nano(when, platform::localUtcOffset(when));
  EXPECT_NE(stamp.find(".1234567"), std::string::npos);
  EXPECT_EQ(text, "{\n  \"startedAt\": \"" + stamp + "\",\n  \"pid\": " +
                      std::to_string(platform::processId()) + ",\n  \"version\": \"0.7.5\"\n}");
  auto r = install::readMCPMarkerIn(dir);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.marker.StartedAt, t);
  EXPECT_EQ(r.marker.Pid, platform::processId());
  EXPECT_EQ(r.marker.Version, "0.7.5");
}

TEST(MCPMarker, WriteFailureIsTheUnwrappedCause) {
  testutil::TempDir tmp;
  testutil::writeFile(tmp.path() / "file", "x");
  std::string dir = (tmp.path() / "file" / "sub").string();
  auto r = install::WriteMCPMarker(dir, "0.7.5", system_clock::now());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("mkdir " + dir + ": ", 0), 0u) << r.error().message();
}

}  // namespace
