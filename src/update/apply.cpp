#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <random>

#include "base/textform.hpp"
#include "platform/platform.hpp"
#include "update/internal.hpp"

namespace update {

const base::Sentinel ErrInstalledNoRelaunch{"the update is installed but Velkora could not relaunch itself"};

namespace {

std::mutex installedMu;
std::string installedVersion;

std::mutex verifierMu;
Verifier customVerifier;

// The verifier in force; empty where this system has none.
Verifier currentVerifier() {
  std::lock_guard<std::mutex> lk(verifierMu);
  if (customVerifier) return customVerifier;
  if (platform::hostIsWindows()) return detail::verifyAuthenticode;
  return {};
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

void setVerifier(Verifier v) {
  std::lock_guard<std::mutex> lk(verifierMu);
  customVerifier = std::move(v);
}

bool canInstall() { return static_cast<bool>(currentVerifier()); }

std::optional<std::string> PendingRestart() {
  std::lock_guard<std::mutex> lk(installedMu);
  if (installedVersion.empty()) return std::nullopt;
  return installedVersion;
}

namespace detail {

void markInstalled(const std::string& version) {
  std::lock_guard<std::mutex> lk(installedMu);
  installedVersion = version;
}

void resetInstalled() { markInstalled(""); }

std::string psQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

base::Result<fs::path> resolvedExecutable() {
  auto exe = platform::executablePath();
  if (!exe) return base::fail(exe.error());
  auto real = platform::realPath(platform::u8path(*exe));
  return real ? *real : platform::u8path(*exe);
}

bool underTempDir(const fs::path& path, const fs::path& temp) {
  std::error_code ec1, ec2;
  fs::path a = fs::absolute(path, ec1), t = fs::absolute(temp, ec2);
  if (ec1 || ec2 || a.empty() || t.empty()) return false;
  std::string as = lower(platform::pathText(a.lexically_normal()));
  std::string ts = lower(platform::pathText(t.lexically_normal()));
  while (ts.size() > 1 && (ts.back() == '/' || ts.back() == '\\')) ts.pop_back();
  ts += static_cast<char>(fs::path::preferred_separator);
  return as.size() > ts.size() && as.compare(0, ts.size(), ts) == 0;
}

bool isNumberedSuffix(std::string_view text) {
  if (text.size() < 6 || text[0] != '.') return false;
  auto tail = text.substr(text.size() - 4);
  if (!base::equalFoldASCII(tail, ".old")) return false;
  auto digits = text.substr(1, text.size() - 5);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<fs::path> leftovers(const fs::path& exe) {
  std::vector<fs::path> out;
  std::string base = platform::pathText(exe.filename());
  std::error_code ec;
  for (fs::directory_iterator it(exe.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->symlink_status(sec).type() == fs::file_type::directory) continue;
    std::string name = platform::pathText(it->path().filename());
    if (name.size() <= base.size() ||
        !base::equalFoldASCII(std::string_view(name).substr(0, base.size()), base))
      continue;
    std::string_view rest = std::string_view(name).substr(base.size());
    if (base::equalFoldASCII(rest, ".old") || isNumberedSuffix(rest)) out.push_back(it->path());
  }
  return out;
}

base::Result<fs::path> asidePath(const fs::path& exe) {
  std::string path = platform::pathText(exe);
  for (int i = 0; i < 100; ++i) {
    fs::path candidate = platform::u8path(i == 0 ? path + ".old" : path + "." + std::to_string(i) + ".old");
    std::error_code ec;
    fs::remove(candidate, ec);  // an older copy still running from it keeps it
    auto st = fs::symlink_status(candidate, ec);
    if (st.type() == fs::file_type::not_found) return candidate;
  }
  return base::fail("no free name to move " + platform::pathText(exe.filename()) +
                    " aside to: 100 earlier builds are still locked");
}

base::Result<void> moveFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  // Across drives a rename fails: copy instead (the source goes with the work folder).
  std::ifstream in(from, std::ios::binary);
  if (!in) return base::fail("open " + platform::pathText(from) + ": cannot open for reading");
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return base::fail("create " + platform::pathText(to) + ": cannot open for writing");
  out << in.rdbuf();
  if (!out) return base::fail("copy to " + platform::pathText(to) + ": write failed");
  out.close();
  if (!out) return base::fail("close " + platform::pathText(to) + ": write failed");
  fs::permissions(to,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  return {};
}

base::Result<void> swapBinary(const fs::path& exe, const fs::path& fresh) {
  auto aside = asidePath(exe);
  if (!aside) return base::fail(aside.error());
  std::error_code ec;
  fs::rename(exe, *aside, ec);
  if (ec) return base::fail("move the running binary aside: " + ec.message());
  auto moved = moveFile(fresh, exe);
  if (moved) return {};
  std::error_code back;
  fs::rename(*aside, exe, back);
  if (back)
    return base::fail("install the new binary: " + moved.error().message() +
                      " (restoring the old one also failed: " + back.message() + ")");
  return base::fail(moved.error().wrap("install the new binary"));
}

std::string relaunchScript(std::int64_t pid, const fs::path& exe) {
  return "Wait-Process -Id " + std::to_string(pid) +
         " -ErrorAction SilentlyContinue; Start-Process -FilePath " + psQuote(platform::pathText(exe));
}

base::Result<void> relaunchAfterExit(const fs::path& exe) {
  auto pid = platform::startProcess("powershell", {"-NoProfile", "-NonInteractive", "-Command",
                                                   relaunchScript(platform::processID(), exe)});
  if (!pid) return base::fail(pid.error().wrap("schedule the relaunch"));
  return {};
}

namespace {

base::Result<fs::path> makeWorkFolder() {
  std::random_device rd;
  std::uniform_int_distribution<int> pick(0, 35);
  const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = "velkora-update-";
    for (int i = 0; i < 10; ++i) name += alphabet[pick(rd)];
    fs::path dir = platform::tempDir() / name;
    std::error_code ec;
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) return base::fail("mkdir " + platform::pathText(dir) + ": " + ec.message());
  }
  return base::fail("mkdir: no free name for the update's work folder");
}

}  // namespace

base::Result<void> installUpdate(const fs::path& exe, const Update& u, const Progress& progress) {
  Verifier verify = currentVerifier();
  if (!verify) return base::fail(kNoVerifier);
  auto work = makeWorkFolder();
  if (!work) return base::fail(work.error());
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{*work};
  fs::path archive = *work / "update.zip";
  if (auto r = download(u.asset.URL, archive, u.asset.SHA256, progress); !r) return r;
  fs::path extract = *work / "extract";
  if (auto r = unzip(archive, extract); !r) return r;
  auto exeNew = findExe(extract);
  if (!exeNew) return base::fail(exeNew.error());
  if (auto r = verify(*exeNew); !r)
    return base::fail(r.error().wrap("downloaded velkora.exe failed verification"));
  return swapBinary(exe, *exeNew);
}

}  // namespace detail

base::Result<void> Apply(const Update& u, const Progress& progress) {
  if (PendingRestart()) return base::fail(base::Error(ErrInstalledNoRelaunch));
  // Nothing is downloaded where nothing could verify it.
  if (!canInstall()) return base::fail(detail::kNoVerifier);
  auto exe = detail::resolvedExecutable();
  if (!exe) return base::fail(exe.error());
  if (auto r = detail::installUpdate(*exe, u, progress); !r) return r;
  detail::markInstalled(u.Version);
  if (auto r = detail::relaunchAfterExit(*exe); !r)
    return base::fail(base::Error(ErrInstalledNoRelaunch).withDetail(r.error().message()));
  return {};
}

void CleanupOldBinary() {
  auto exe = detail::resolvedExecutable();
  if (!exe || PendingRestart()) return;
  for (const auto& p : detail::leftovers(*exe)) {
    std::error_code ec;
    fs::remove(p, ec);  // one still running stays until a later clean-up
  }
}

bool IsBundled() {
  auto exe = platform::executablePath();
  if (!exe || exe->empty()) return false;
  return !detail::underTempDir(platform::u8path(*exe), platform::tempDir());
}

}  // namespace update
