// The install chain with a test verifier: download, unpack, verify, swap,
// set-aside names, restoring, and what Apply refuses.
#include <gtest/gtest.h>

#include <set>

#include "fixtures.hpp"
#include "platform/platform.hpp"
#include "update/internal.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private temporary folder, so leftovers of the work folder can be seen.
struct PrivateTemp {
  testutil::TempDir dir;
  testutil::ScopedEnv tmpdir{"TMPDIR", dir.str()};
  size_t workFolders() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("velkora-update-", 0) == 0) ++n;
    return n;
  }
};

struct VerifierScope {
  explicit VerifierScope(update::Verifier v) { update::setVerifier(std::move(v)); }
  ~VerifierScope() { update::setVerifier({}); }
};

std::string zipBytes(const std::vector<updatetest::ZipEntry>& entries) {
  testutil::TempDir tmp;
  updatetest::writeZip(tmp.path() / "r.zip", entries);
  return testutil::readFile(tmp.path() / "r.zip");
}

TEST(Install, ChainSwapsInTheVerifiedExecutable) {
  PrivateTemp temp;
  testutil::TempDir app;
  fs::path exe = app.path() / "velkora.exe";
  testutil::writeFile(exe, "old build");
  // An older copy still runs from velkora.exe.old: a non-empty folder stands
  // in for a file that cannot be deleted.
  fs::create_directories(app.path() / "velkora.exe.old" / "busy");

  updatetest::Server srv({{"/r.zip", {200, "", zipBytes({{"release/velkora.exe", "new build"}})}}});
  std::vector<fs::path> verified;
  VerifierScope scope([&](const fs::path& p) -> base::Result<void> {
    verified.push_back(p);
    return {};
  });
  update::Update u{"0.7.6", {srv.url("/r.zip"), ""}};
  ASSERT_OK(update::detail::installUpdate(exe, u, {}));
  EXPECT_EQ(testutil::readFile(exe), "new build");
  EXPECT_EQ(testutil::readFile(app.path() / "velkora.exe.1.old"), "old build");
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].filename(), "velkora.exe");
  EXPECT_EQ(temp.workFolders(), 0u);
}

TEST(Install, FailuresLeaveTheRunningExecutable) {
  PrivateTemp temp;
  testutil::TempDir app;
  fs::path exe = app.path() / "velkora.exe";
  testutil::writeFile(exe, "old build");
  updatetest::Server srv({
      {"/good.zip", {200, "", zipBytes({{"velkora.exe", "new build"}})}},
      {"/noexe.zip", {200, "", zipBytes({{"readme.txt", "x"}})}},
      {"/evil.zip", {200, "", zipBytes({{"../velkora.exe", "evil"}})}},
  });
  VerifierScope scope(
      [](const fs::path&) -> base::Result<void> { return base::fail("signature is NotSigned: no"); });
  struct Case {
    std::string path, digest, wantErr;
  } cases[] = {
      {"/good.zip", "", "downloaded velkora.exe failed verification: signature is NotSigned: no"},
      {"/noexe.zip", "", "no velkora.exe in the downloaded archive"},
      {"/evil.zip", "", "unsafe path in zip: ../velkora.exe"},
      {"/good.zip", "00", ""},
      {"/nothing.zip", "", "download " + srv.url("/nothing.zip") + ": HTTP 404"},
  };
  for (const auto& c : cases) {
    auto r = update::detail::installUpdate(exe, {"0.7.6", {srv.url(c.path), c.digest}}, {});
    ASSERT_FALSE(r.has_value()) << c.path;
    if (!c.wantErr.empty()) {
      EXPECT_EQ(r.error().message(), c.wantErr);
    }
    EXPECT_EQ(testutil::readFile(exe), "old build") << c.path;
    EXPECT_FALSE(fs::exists(app.path() / "velkora.exe.old")) << c.path;
    EXPECT_EQ(temp.workFolders(), 0u) << c.path;
  }
}

TEST(Install, SwapRestoresTheOldExecutableWhenTheNewOneCannotMoveIn) {
  testutil::TempDir app;
  fs::path exe = app.path() / "velkora.exe";
  testutil::writeFile(exe, "old build");
  auto r = update::detail::swapBinary(exe, app.path() / "missing" / "velkora.exe");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("install the new binary: open ", 0), 0u) << r.error().message();
  EXPECT_EQ(testutil::readFile(exe), "old build");
  EXPECT_FALSE(fs::exists(app.path() / "velkora.exe.old"));
}

TEST(Install, AsideNamesAndLeftovers) {
  testutil::TempDir app;
  fs::path exe = app.path() / "velkora.exe";
  testutil::writeFile(exe, "x");
  testutil::writeFile(app.path() / "velkora.exe.old", "stale");  // deletable: reused
  auto aside = update::detail::asidePath(exe);
  ASSERT_OK(aside);
  EXPECT_EQ(*aside, app.path() / "velkora.exe.old");

  for (const char* name : {"velkora.exe.old", "Velkora.EXE.OLD", "velkora.exe.12.old", "velkora.exe.3.OLD",
                           "velkora.exe.x.old", "velkora.exe.old.bak", "velkora.exe..old", "other.exe.old"})
    testutil::writeFile(app.path() / name, "x");
  fs::create_directories(app.path() / "velkora.exe.7.old");  // a folder is never removed
  std::set<std::string> got;
  for (const auto& p : update::detail::leftovers(exe)) got.insert(p.filename().string());
  std::set<std::string> want{"velkora.exe.old", "Velkora.EXE.OLD", "velkora.exe.12.old", "velkora.exe.3.OLD"};
  // Where names ignore case (Windows) the second spelling named the first file.
  if (fs::exists(app.path() / "VELKORA.EXE")) want.erase("Velkora.EXE.OLD");
  EXPECT_EQ(got, want);

  for (auto [text, numbered] : std::initializer_list<std::pair<const char*, bool>>{{".1.old", true},
                                                                                   {".99.OLD", true},
                                                                                   {".old", false},
                                                                                   {"..old", false},
                                                                                   {".1a.old", false},
                                                                                   {"1.old", false}})
    EXPECT_EQ(update::detail::isNumberedSuffix(text), numbered) << text;
}

TEST(Install, TemporaryLocationsAndQuoting) {
  struct Case {
    const char *exe, *temp;
    bool inside;
  } cases[] = {
      {"/tmp/x/velkora.exe", "/tmp", true},        {"/tmp/velkora.exe", "/tmp/", true},
      {"/TMP/a/velkora.exe", "/tmp", true},        {"/tmpfoo/velkora.exe", "/tmp", false},
      {"/opt/velkora/velkora.exe", "/tmp", false}, {"/tmp", "/tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update::detail::underTempDir(c.exe, c.temp), c.inside) << c.exe;

  EXPECT_EQ(update::detail::psQuote("C:\\Users\\O'Neil\\velkora.exe"), "'C:\\Users\\O''Neil\\velkora.exe'");
  EXPECT_EQ(
      update::detail::relaunchScript(42, "C:\\a'b\\velkora.exe"),
      "Wait-Process -Id 42 -ErrorAction SilentlyContinue; Start-Process -FilePath 'C:\\a''b\\velkora.exe'");
  EXPECT_EQ(update::detail::signatureScript("C:\\x'y.exe"),
            "$s = Get-AuthenticodeSignature -LiteralPath 'C:\\x''y.exe'; $s.Status.ToString(); if "
            "($s.SignerCertificate) { [Convert]::ToBase64String($s.SignerCertificate.RawData) } else { '' }; "
            "$s.StatusMessage");
}

TEST(Apply, RefusesWithoutNetworkTrafficWhenPendingOrUnverifiable) {
  updatetest::Server srv({{"/r.zip", {200, "", "zip"}}});
  update::Update u{"0.7.6", {srv.url("/r.zip"), ""}};

  if (!platform::hostIsWindows()) {
    // No signature check exists here: nothing is downloaded, nothing installed.
    EXPECT_FALSE(update::canInstall());
    EXPECT_ERR(update::Apply(u), update::detail::kNoVerifier);
  }

  update::detail::markInstalled("0.7.6");
  auto second = update::Apply(u);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is(update::ErrInstalledNoRelaunch));
  EXPECT_EQ(second.error().message(), "the update is installed but Velkora could not relaunch itself");
  EXPECT_EQ(update::PendingRestart(), std::optional<std::string>("0.7.6"));
  update::detail::resetInstalled();
  EXPECT_EQ(srv.requests(), 0u);
}

// ---- on the operating system's own terms: a program that runs, PowerShell that is missing ----

constexpr const char* kHoldVar = "VELKORA_UPDATE_TEST_HOLD";

fs::path withSuffix(const fs::path& p, const std::string& suffix) {
  return platform::u8path(platform::pathText(p) + suffix);
}

// Not a test of its own: the copy of this binary that RunningExecutable
// starts runs only this, and keeps its image in use until told to end.
TEST(HeldImage, UntilReleased) {
  auto dir = platform::getEnv(kHoldVar);
  if (!dir) GTEST_SKIP() << "runs only as the child of RunningExecutable";
  fs::path signals = platform::u8path(*dir);
  testutil::writeFile(signals / "ready", "");
  testutil::waitUntil([&] { return fs::exists(signals / "release"); }, 120s);
}

TEST(RunningExecutable, IsSetAsideAndReplacedWhileItRuns) {
  auto self = platform::executablePath();
  ASSERT_OK(self);
  testutil::TempDir app, signals, download;
  fs::path exe = app.path() / "velkora.exe";
  fs::copy_file(platform::u8path(*self), exe);
  const std::string original = testutil::readFile(exe);

  std::optional<std::int64_t> pid;
  {
    testutil::ScopedEnv hold(kHoldVar, platform::pathText(signals.path()));
    auto started = platform::startProcess(platform::pathText(exe), {"--gtest_filter=HeldImage.*"});
    ASSERT_OK(started);
    pid = *started;
  }
  // The child ends on every path out of this test, before its folder goes.
  struct Release {
    fs::path file;
    std::int64_t pid;
    ~Release() {
      testutil::writeFile(file, "");
      testutil::waitUntil([&] { return !platform::processAlive(pid); }, 60s);
    }
  } release{signals.path() / "release", *pid};
  ASSERT_TRUE(testutil::waitUntil([&] { return fs::exists(signals.path() / "ready"); }, 120s))
      << "the copy did not start";

  fs::path fresh = download.path() / "velkora.exe";
  testutil::writeFile(fresh, "new build");
  ASSERT_OK(update::detail::swapBinary(exe, fresh));
  EXPECT_EQ(testutil::readFile(exe), "new build");
  const fs::path old = withSuffix(exe, ".old");
  EXPECT_EQ(testutil::readFile(old), original);
  EXPECT_TRUE(platform::processAlive(*pid)) << "the running copy survives the swap";

  // The next update, while that copy still runs: the name it holds is passed over.
  auto aside = update::detail::asidePath(exe);
  ASSERT_OK(aside);
  EXPECT_FALSE(fs::exists(*aside));
  if (platform::hostIsWindows()) {
    // Windows does not delete the image of a running program.
    EXPECT_TRUE(fs::exists(old));
    EXPECT_EQ(*aside, withSuffix(exe, ".1.old"));
  }

  // Once it has ended, the clean-up removes what it left.
  testutil::writeFile(signals.path() / "release", "");
  ASSERT_TRUE(testutil::waitUntil([&] { return !platform::processAlive(*pid); }, 60s));
  for (const auto& p : update::detail::leftovers(exe)) {
    std::error_code ec;
    fs::remove(p, ec);
  }
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(testutil::readFile(exe), "new build");
}

TEST(Verifier, WithoutPowerShellNothingIsInstalled) {
  PrivateTemp temp;
  testutil::TempDir app, empty;
  fs::path exe = app.path() / "velkora.exe";
  testutil::writeFile(exe, "old build");
  updatetest::Server srv({{"/r.zip", {200, "", zipBytes({{"velkora.exe", "new build"}})}}});
  // No folder on the search path holds PowerShell (nor does the system folder).
  testutil::ScopedEnv path("PATH", platform::pathText(empty.path()));

  auto direct = update::detail::verifyAuthenticode(exe);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message().rfind("check the signature: ", 0), 0u) << direct.error().message();

  // The Windows verifier in force, on every system.
  VerifierScope scope(update::detail::verifyAuthenticode);
  auto r = update::detail::installUpdate(exe, {"0.7.6", {srv.url("/r.zip"), ""}}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "downloaded velkora.exe failed verification: " + direct.error().message());
  EXPECT_EQ(testutil::readFile(exe), "old build");
  EXPECT_FALSE(fs::exists(withSuffix(exe, ".old")));
  EXPECT_EQ(temp.workFolders(), 0u);
}

}  // namespace
