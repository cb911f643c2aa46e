#include "install/settings.hpp"

#include <chrono>
#include <mutex>

#include "base/json.hpp"
#include "install/fileio.hpp"
#include "install/locations.hpp"
#include "install/markers.hpp"
#include "install/paths.hpp"

namespace install {
namespace {

// One completion mark or load at a time within this process.
std::mutex& settingsMutex() {
  static std::mutex m;
  return m;
}

Settings loadSettings() {
  Settings s;
  auto path = settingsPath();
  if (!path) return s;
  // Read as it is written: through a link, which may lead into a dotfiles folder.
  auto text = fileio::readFile(*path, nullptr, fileio::Links::Followed);
  if (!text) return s;
  auto v = base::parseJSON(*text);
  if (!v || !(v->is_object() || v->is_null())) return Settings{};
  if (v->is_object())
    if (auto it = v->find("setup_completed_at"); it != v->end()) {
      auto t = decodeTime(*it);
      if (!t) return Settings{};
      s.SetupCompletedAt = *t;
    }
  return s;
}

}  // namespace

base::Result<std::string> settingsPath() {
  auto dir = StateDir();
  if (!dir) return base::fail(dir.error());
  if (auto r = fileio::mkdirAll(*dir); !r) return base::fail(r.error().wrap("creating " + *dir));
  return joinPath({*dir, "settings.json"});
}

base::Result<void> saveSettings(const Settings& s) {
  auto path = settingsPath();
  if (!path) return base::fail(path.error());
  base::OrderedJSON rec = base::OrderedJSON::object();
  // An unset time is written the way such records conventionally spell it.
  rec["setup_completed_at"] = s.SetupCompletedAt == base::SysTime{} ? std::string("0001-01-01T00:00:00Z")
                                                                    : encodeTime(s.SetupCompletedAt);
  return fileio::replaceFile(*path, base::writeJSONIndent(rec));
}

Settings LoadSettings() {
  std::lock_guard lock(settingsMutex());
  return loadSettings();
}

bool SetupCompleted() { return LoadSettings().SetupCompletedAt != base::SysTime{}; }

base::Result<void> MarkSetupCompleted() {
  std::lock_guard lock(settingsMutex());
  if (loadSettings().SetupCompletedAt != base::SysTime{}) return {};
  Settings s;
  s.SetupCompletedAt = std::chrono::system_clock::now();
  return saveSettings(s);
}

}  // namespace install
