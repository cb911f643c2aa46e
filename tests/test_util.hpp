#pragma once
// Domain assertions shared by every test executable.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/env.hpp"
#include "platform/platform.hpp"

// Each binds its argument once: a failing call must not run again to print
// its error. EXPECT_OK and ASSERT_OK take further text with <<.
#define VELKORA_OK_IMPL_(r, fail)                            \
  switch (0)                                                 \
  case 0:                                                    \
  default:                                                   \
    if (auto&& velkora_ok_ = (r); velkora_ok_.has_value()) { \
    } else                                                   \
      fail() << #r << " failed: " << velkora_ok_.error().message() << "\n"
#define EXPECT_OK(r) VELKORA_OK_IMPL_(r, ADD_FAILURE)
#define ASSERT_OK(r) VELKORA_OK_IMPL_(r, FAIL)
#define EXPECT_ERR(r, text)                              \
  do {                                                   \
    auto&& _r = (r);                                     \
    ASSERT_FALSE(_r.has_value()) << "expected an error"; \
    EXPECT_EQ(_r.error().message(), std::string(text));  \
  } while (0)

namespace testutil {

/// A fresh temporary folder, removed when the object goes away.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("velkora-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { removeTree(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  // Not remove_all: on Windows a file another handle still holds (a log the
  // library keeps open) stays listed after its deletion, and GCC 12's
  // remove_all then walks the folder forever. One pass, whatever is left stays.
  static void removeTree(const std::filesystem::path& p) {
    std::error_code ec;
    if (std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::directory) {
      std::vector<std::filesystem::path> children;
      for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path());
      for (const auto& c : children) removeTree(c);
    }
    std::filesystem::remove(p, ec);
  }

  std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

/// An environment holding just these variables (a null value is unset).
inline base::Env envWith(std::map<std::string, std::optional<std::string>, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : it->second;
  };
}

/// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(platform::getEnv(name_)) {
    platform::setEnv(name_, value);
  }
  ~ScopedEnv() { platform::setEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Polls `cond` every 50 ms until it holds or `timeout` has passed; its last answer.
inline bool waitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

/// Whether this system lets a program make symbolic links: Windows asks for a
/// privilege most users lack, and wine has none. Tests built on links skip
/// where they cannot be made.
inline bool symlinksWork() {
  static const bool kWorks = [] {
    TempDir tmp;
    std::error_code ec;
    std::filesystem::create_symlink("target", tmp.path() / "link", ec);
    return !ec;
  }();
  return kWorks;
}

#define SKIP_WITHOUT_SYMLINKS() \
  if (!testutil::symlinksWork()) GTEST_SKIP() << "this system makes no symbolic links"

/// This test executable's own path, to start it again as a child; "" (and a
/// failed expectation) when the OS cannot tell.
inline std::string selfPath() {
  auto p = platform::executablePath();
  EXPECT_TRUE(p.has_value());
  return p ? *p : "";
}

/// The arguments that make this test executable run just the one (disabled)
/// helper test "Suite.DISABLED_Name", as a child process.
inline std::vector<std::string> childTestArgs(const std::string& fullName) {
  return {"--gtest_also_run_disabled_tests", "--gtest_filter=" + fullName};
}

/// Ends a started child process when a test stops half-way.
struct ChildGuard {
  std::int64_t pid = 0;
  ~ChildGuard() {
    if (pid > 0 && platform::processAlive(pid)) (void)platform::forceKill(pid);
  }
};

/// Runs one scope under another file-creation mask (POSIX; Windows files
/// carry no mode bits, so there it changes nothing).
class ScopedUmask {
 public:
#ifdef _WIN32
  explicit ScopedUmask(int) {}
#else
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
#endif
};

/// Runs one scope in another local time zone. Give a POSIX rule such as
/// "CET-1CEST,M3.5.0,M10.5.0/3", which needs no zone database. Windows takes
/// its zone from the system: the wine run sets Europe/Berlin for the whole
/// process, the zone the tests' rules describe.
class ScopedTimeZone {
 public:
#ifdef _WIN32
  explicit ScopedTimeZone(const std::string&) {}
#else
  explicit ScopedTimeZone(const std::string& rule) : env_(std::in_place, "TZ", rule) { ::tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<ScopedEnv> env_;
#endif
};

}  // namespace testutil
