// Environment, folders and paths: UTF-8 on every side of the OS boundary.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;

using testutil::ScopedEnv;  // through the platform layer, UTF-8 on both sides

const std::string kNonASCII = "Zo\xC3\xAB \xCE\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAD";  // "Zoë Ω € 🎭"

TEST(Env, SetGetAndUnsetKeepUTF8) {
  const std::string name = "VELKORA_ENV_TEST_" + std::to_string(platform::processID());
  {
    ScopedEnv v(name, kNonASCII);
    EXPECT_EQ(platform::getEnv(name), kNonASCII);
    platform::setEnv(name, std::string());
    EXPECT_EQ(platform::getEnv(name), std::string()) << "set but empty is not unset";
    platform::setEnv(name, std::nullopt);
    EXPECT_EQ(platform::getEnv(name), std::nullopt);
    platform::setEnv(name, "x");
  }
  EXPECT_EQ(platform::getEnv(name), std::nullopt) << "restored to unset";
}

TEST(Env, KnownFoldersComeFromTheirVariables) {
  struct Case {
    const char* var;
    base::Result<std::string> (*get)();
    const char* unsetError;  // empty: the folder has a fallback instead
  };
#ifdef _WIN32
  const Case cases[] = {
      {"USERPROFILE", platform::homeDir, "%userprofile% is not defined"},
      {"APPDATA", platform::configDir, "%AppData% is not defined"},
      {"LOCALAPPDATA", platform::localDataDir, "%LocalAppData% is not defined"},
  };
  const std::string value = "C:\\Users\\" + kNonASCII + "\\AppData";
#else
  const Case cases[] = {
      {"HOME", platform::homeDir, "$HOME is not defined"},
      {"XDG_CONFIG_HOME", platform::configDir, ""},
      {"XDG_DATA_HOME", platform::localDataDir, ""},
  };
  const std::string value = "/home/" + kNonASCII + "/data";
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var);
    {
      ScopedEnv v(c.var, value);
      auto got = c.get();
      ASSERT_OK(got);
      EXPECT_EQ(*got, value);
    }
    if (*c.unsetError) {
      for (std::optional<std::string> absent :
           {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv v(c.var, absent);
        EXPECT_ERR(c.get(), c.unsetError);
      }
    }
  }
}

TEST(Env, UTF8PathsReachTheFileSystemUnchanged) {
  testutil::TempDir dir;
  const std::string name = kNonASCII + ".txt";
  fs::path p = dir.path() / platform::u8path(name);
  EXPECT_EQ(platform::pathText(platform::u8path(name)), name);
  {
    std::ofstream out(p);
    out << "x";
  }
  ASSERT_TRUE(fs::exists(p));
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(dir.path()))
    listed.push_back(platform::pathText(e.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{name});
}

TEST(Env, ExecutableAndTempFolderExist) {
  auto exe = platform::executablePath();
  ASSERT_OK(exe);
  fs::path p = platform::u8path(*exe);
  EXPECT_TRUE(p.is_absolute()) << *exe;
  EXPECT_TRUE(fs::is_regular_file(p)) << *exe;
  EXPECT_EQ(platform::pathText(p.filename()).rfind("platform_test", 0), 0u) << *exe;
  // The process list reports the same image for this process.
  EXPECT_EQ(platform::processImagePath(platform::processID()), *exe);

  fs::path tmp = platform::tempDir();
  EXPECT_TRUE(tmp.is_absolute());
  EXPECT_TRUE(fs::is_directory(tmp)) << platform::pathText(tmp);
}

TEST(Env, RealPathResolvesLinksAndDots) {
  testutil::TempDir dir;
  fs::create_directories(dir.path() / "real" / "sub");
  testutil::writeFile(dir.path() / "real" / "MixedCase.txt", "x");
  auto want = platform::realPath(dir.path() / "real" / "MixedCase.txt");
  ASSERT_OK(want);
  EXPECT_TRUE(want->is_absolute());
  EXPECT_EQ(want->filename(), fs::path("MixedCase.txt"));
  auto viaDots = platform::realPath(dir.path() / "real" / "sub" / ".." / "." / "MixedCase.txt");
  ASSERT_OK(viaDots);
  EXPECT_EQ(*viaDots, *want);
#ifdef _WIN32
  // Names compare ignoring case on Windows; the stored spelling comes back.
  auto otherCase = platform::realPath(dir.path() / "REAL" / "mixedcase.TXT");
  ASSERT_OK(otherCase);
  EXPECT_EQ(*otherCase, *want);
#else
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  auto viaLink = platform::realPath(dir.path() / "link" / "MixedCase.txt");
  ASSERT_OK(viaLink);
  EXPECT_EQ(*viaLink, *want);
#endif
  EXPECT_FALSE(platform::realPath(dir.path() / "missing").has_value());
}

TEST(Env, MachineIDIsStable) {
  std::string id = platform::rawMachineID();
#ifdef _WIN32
  EXPECT_FALSE(id.empty()) << "MachineGuid is missing";
#endif
  EXPECT_EQ(platform::rawMachineID(), id);
}

// The C runtime's own broken-down local time agrees with the offset.
TEST(Env, LocalUTCOffsetMatchesTheCRuntime) {
#ifdef _WIN32
  // The Windows C runtime would read a TZ variable in its own format (wine
  // passes the Unix one through); without it, it asks the system as we do.
  testutil::ScopedEnv tz("TZ", std::nullopt);
  ::_tzset();
#endif
  auto now = std::chrono::system_clock::now();
  const std::chrono::system_clock::time_point instants[] = {
      now,
      std::chrono::system_clock::from_time_t(1705320000),  // 2024-01-15 12:00 UTC
      std::chrono::system_clock::from_time_t(1721044800),  // 2024-07-15 12:00 UTC
  };
  for (auto t : instants) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
#ifdef _WIN32
    ASSERT_EQ(::localtime_s(&local, &tt), 0);
    std::time_t asUTC = ::_mkgmtime(&local);
#else
    ASSERT_NE(::localtime_r(&tt, &local), nullptr);
    std::time_t asUTC = ::timegm(&local);
#endif
    int offset = platform::localUTCOffset(t);
    SCOPED_TRACE(tt);
    EXPECT_EQ(offset, static_cast<int>(asUTC - tt));
    EXPECT_EQ(offset % 900, 0) << "offsets are whole quarter hours";
  }
}

#ifndef _WIN32
// East and west of UTC, each in winter and in summer time: the offset is the
// one in force at the instant asked about, not a fixed one.
TEST(Env, LocalUTCOffsetFollowsTheZoneAndItsDaylightSaving) {
  constexpr std::time_t kJanuary = 1705320000, kJuly = 1721044800;  // 2024-01-15/07-15 12:00 UTC
  struct Case {
    const char* zone;
    std::time_t t;
    int want;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJanuary, 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJuly, 7200},
      {"NST3:30NDT,M3.2.0,M11.1.0", kJanuary, -12600},
      {"NST3:30NDT,M3.2.0,M11.1.0", kJuly, -9000},
      {"UTC0", kJuly, 0},
  };
  for (const auto& c : cases) {
    testutil::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(platform::localUTCOffset(std::chrono::system_clock::from_time_t(c.t)), c.want)
        << c.zone << " " << c.t;
  }
}
#endif

}  // namespace
