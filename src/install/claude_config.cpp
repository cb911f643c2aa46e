#include "install/claude_config.hpp"

#include <algorithm>
#include <filesystem>

#include "install/fileio.hpp"
#include "install/locations.hpp"
#include "install/markers.hpp"
#include "install/paths.hpp"
#include "platform/platform.hpp"
#include "plugin/plugin.hpp"

namespace install {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kConfigName = "claude_desktop_config.json";
constexpr std::string_view kEntry = "Velkora";

// The installer build's configuration, where registration writes before the
// client is installed.
std::string defaultConfigPath() {
  if (platform::hostIsWindows()) return joinPath({knownFolder("APPDATA", "Roaming"), "Claude", kConfigName});
  if (platform::hostIsMac())
    return joinPath({homeOrEmpty(), "Library", "Application Support", "Claude", kConfigName});
  auto cfg = platform::configDir();
  std::string base = cfg ? *cfg : joinPath({homeOrEmpty(), ".config"});
  return joinPath({base, "Claude", kConfigName});
}

std::optional<ClaudeInstall> findWindowsInstall() {
  std::string local = knownFolder("LOCALAPPDATA", "Local");
  if (!local.empty()) {
    std::string packages = joinPath({local, "Packages"});
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(platform::u8path(packages), ec), end; !ec && it != end; it.increment(ec))
      names.push_back(platform::pathText(it->path().filename()));
    auto dirs = packagedClaudeDirNames(std::move(names));
    if (!dirs.empty()) return packagedClaudeInstall(packages, dirs.front());
  }
  for (const auto& exe : classicClaudeExes(local))
    if (fileio::exists(exe)) return classicClaudeInstall(exe, knownFolder("APPDATA", "Roaming"));
  return std::nullopt;
}

std::optional<ClaudeInstall> findUnixInstall() {
  for (const auto& exe : unixClaudeExes()) {
    if (!fileio::exists(exe)) continue;
    std::error_code ec;
    fs::path resolved = fs::canonical(platform::u8path(exe), ec);
    std::string real = ec ? exe : platform::pathText(resolved);
    ClaudeInstall ci;
    ci.configPath = defaultConfigPath();
    ci.exePath = exe;
    ci.installDir = dirPath(real);
    ci.processName = basePath(real);
    return ci;
  }
  return std::nullopt;
}

// The configuration as an object: missing or null gives an empty object; a
// file that cannot be read is an error so that it is never replaced blindly.
base::Result<base::JSON> readConfig(const std::string& path) {
  bool missing = false;
  // Read as it is written: through a link, which may lead into a dotfiles folder.
  auto text = fileio::readFile(path, &missing, fileio::Links::Followed);
  if (!text) {
    if (missing) return base::JSON::object();
    return base::fail(text.error());
  }
  auto v = base::parseJSON(*text);
  if (!v) return base::fail(base::Error(v.error().wrap("parse existing config").message(), ErrConfigNotJSON));
  if (v->is_null()) return base::JSON::object();
  if (!v->is_object())
    return base::fail("parse existing config: the file holds a JSON " + std::string(v->type_name()) +
                      ", not an object");
  return *v;
}

base::Result<void> writeConfig(const std::string& path, const base::JSON& cfg) {
  if (auto r = fileio::mkdirAll(dirPath(path)); !r) return r;
  return fileio::replaceFile(path, base::writeJSONIndent(cfg));
}

base::Result<void> writeMCPConfig(const std::string& command, const std::string& shared,
                                  const osc::Config& console) {
  std::string path = claudeConfigPath();
  auto cfg = readConfig(path);
  if (!cfg) return base::fail(cfg.error());
  base::JSON servers = base::JSON::object();
  if (auto it = cfg->find("mcpServers"); it != cfg->end() && it->is_object()) servers = *it;
  base::JSON entry = base::JSON::object();
  entry["command"] = command;
  entry["args"] = base::JSON::array({"--mcp"});
  base::JSON oldEnv = base::JSON::object();
  if (auto old = servers.find(kEntry); old != servers.end() && old->is_object())
    if (auto env = old->find("env"); env != old->end() && env->is_object()) oldEnv = *env;
  entry["env"] = mergeEnv(oldEnv, shared, console);
  servers[std::string(kEntry)] = std::move(entry);
  (*cfg)["mcpServers"] = std::move(servers);
  if (auto r = writeConfig(path, *cfg); !r) return r;
  if (auto r = writeConfigWrittenMarker(shared); !r)
    return base::fail(r.error().wrap("record config write time"));
  return {};
}

base::Result<void> removeMCPConfig() {
  std::string path = claudeConfigPath();
  auto cfg = readConfig(path);
  if (!cfg) return base::fail(cfg.error());
  auto it = cfg->find("mcpServers");
  if (it == cfg->end() || !it->is_object() || !it->contains(kEntry)) return {};
  it->erase(std::string(kEntry));
  return writeConfig(path, *cfg);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> splitPackageFamily(std::string_view family) {
  size_t i = family.rfind('_');
  if (i == std::string_view::npos || i == 0 || i == family.size() - 1) return std::nullopt;
  return std::make_pair(std::string(family.substr(0, i)), std::string(family.substr(i + 1)));
}

std::vector<std::string> packagedClaudeDirNames(std::vector<std::string> names) {
  std::vector<std::string> out;
  for (auto& n : names)
    if (n.rfind("Claude_", 0) == 0 && splitPackageFamily(n)) out.push_back(std::move(n));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> classicClaudeExes(std::string_view localAppData) {
  if (localAppData.empty()) return {};
  return {winpath::join({localAppData, "AnthropicClaude", "Claude.exe"}),
          winpath::join({localAppData, "Programs", "Claude", "Claude.exe"})};
}

ClaudeInstall packagedClaudeInstall(std::string_view packagesDir, std::string_view name) {
  ClaudeInstall ci;
  ci.configPath = winpath::join({packagesDir, name, "LocalCache", "Roaming", "Claude", kConfigName});
  ci.appID = std::string(name) + "!Claude";
  ci.packageFamily = std::string(name);
  ci.processName = "claude.exe";
  return ci;
}

ClaudeInstall classicClaudeInstall(std::string_view exe, std::string_view roamingAppData) {
  ClaudeInstall ci;
  ci.configPath = winpath::join({roamingAppData, "Claude", kConfigName});
  ci.exePath = std::string(exe);
  ci.installDir = winpath::dir(exe);
  ci.processName = "claude.exe";
  return ci;
}

std::vector<std::string> unixClaudeExesFrom(std::string_view configured, std::string_view home) {
  if (!configured.empty()) return {std::string(configured)};
  std::vector<std::string> out;
  if (!home.empty()) out.push_back(joinPath({home, ".local", "bin", "claude-desktop"}));
  out.emplace_back("/usr/local/bin/claude-desktop");
  out.emplace_back("/usr/bin/claude-desktop");
  return out;
}

std::vector<std::string> unixClaudeExes() {
  return unixClaudeExesFrom(platform::getEnv("VELKORA_CLAUDE_EXE").value_or(""), homeOrEmpty());
}

std::optional<ClaudeInstall> findClaudeInstall() {
  return platform::hostIsWindows() ? findWindowsInstall() : findUnixInstall();
}

std::string claudeConfigPath() {
  if (auto ci = findClaudeInstall()) return ci->configPath;
  return defaultConfigPath();
}

const base::Sentinel ErrConfigNotJSON{"Claude Desktop's configuration is not valid JSON"};

base::JSON mergeEnv(const base::JSON& oldEnv, const std::string& shared, const osc::Config& console) {
  base::JSON env = base::JSON::object();
  if (oldEnv.is_object())
    for (auto it = oldEnv.begin(); it != oldEnv.end(); ++it)
      if (it->is_string()) env[it.key()] = *it;
  env["MA3_OSC_HOST"] = console.Host;
  env["MA3_OSC_PORT"] = std::to_string(console.Port);
  env["MA3_OSC_ADDRESS"] = console.Address;
  env["MA3_SHARED_DIR"] = shared;
  env["MA3_PLUGIN_TRIGGER"] = std::string(plugin::kTrigger);
  if (auto st = StateDir()) env["VELKORA_STATE_DIR"] = *st;
  return env;
}

base::Result<void> RegisterClaude(const std::string& command, const std::string& shared,
                                  const osc::Config& console) {
  return base::wrap(writeMCPConfig(command, shared, console), "update Claude Desktop config");
}

base::Result<void> UnregisterClaude() {
  return base::wrap(removeMCPConfig(), "update Claude Desktop config");
}

std::optional<std::string> registeredCommand() {
  auto text = fileio::readFile(claudeConfigPath(), nullptr, fileio::Links::Followed);
  if (!text) return std::nullopt;
  auto v = base::parseJSON(*text);
  if (!v || !v->is_object()) return std::nullopt;
  auto servers = v->find("mcpServers");
  if (servers == v->end() || !servers->is_object()) return std::nullopt;
  auto entry = servers->find(kEntry);
  if (entry == servers->end()) return std::nullopt;
  // An entry or command of another kind does not decode: nothing usable is registered.
  if (entry->is_null()) return std::string();
  if (!entry->is_object()) return std::nullopt;
  auto c = entry->find("command");
  if (c == entry->end() || c->is_null()) return std::string();
  if (!c->is_string()) return std::nullopt;
  return c->get<std::string>();
}

bool ClaudeCommandStale(const std::string& ownPath) {
  if (ownPath.empty()) return false;
  auto cmd = registeredCommand();
  return cmd && *cmd != ownPath;
}

}  // namespace install
