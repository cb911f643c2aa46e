#include "install/plugin_files.hpp"

#include <re2/re2.h>

#include "base/sha256.hpp"
#include "base/textform.hpp"
#include "install/fileio.hpp"
#include "install/locations.hpp"
#include "install/paths.hpp"

namespace install {

const base::Sentinel ErrPluginDirNotFound{"MA3 plugin directory not found"};

namespace {

constexpr std::string_view kPluginFiles[] = {"Velkora.lua", "Velkora.xml"};

const RE2& baseLine() {
  static const RE2 re("(?m)^local BASE = \"[^\"\\r\\n]*\"");
  return re;
}

const RE2& fingerprintLine() {
  static const RE2 re("(?m)^local FINGERPRINT = \"([^\"\\r\\n]*)\"");
  return re;
}

// RE2 reads backslashes in a rewrite as group references; double them so the
// replacement goes in verbatim.
std::string literalRewrite(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string replaceAllLiteral(std::string_view text, const RE2& re, std::string_view replacement) {
  std::string out(text);
  RE2::GlobalReplace(&out, re, literalRewrite(replacement));
  return out;
}

}  // namespace

std::string patchLuaBase(std::string_view text, std::string_view shared) {
  std::string path(shared);
  for (char& c : path)
    if (c == '\\') c = '/';
  return replaceAllLiteral(text, baseLine(), "local BASE = \"" + path + "\"");
}

std::string patchLuaFingerprint(std::string_view text, std::string_view fingerprint) {
  return replaceAllLiteral(text, fingerprintLine(),
                           "local FINGERPRINT = \"" + std::string(fingerprint) + "\"");
}

std::string PluginFingerprint(std::string_view lua) {
  auto digest = base::sha256(lua);
  return base::hexBytes(digest.data(), 4);
}

base::Result<void> InstallPlugin(std::string_view lua, std::string_view xml, const std::string& shared) {
  // The folder lands inside a Lua string literal; a quote or a line break
  // there would break the plugin (or change what it runs).
  if (shared.find_first_of("\"\r\n") != std::string::npos)
    return base::fail("shared directory " + base::quote(shared) +
                      " contains a double quote or a line break, which the console plugin cannot use");
  if (auto r = fileio::mkdirAll(joinPath({shared, "exports"})); !r)
    return base::fail(r.error().wrap("create shared dir"));
  auto dir = MA3PluginDir();
  if (!dir) return base::fail(base::Error(ErrPluginDirNotFound));
  std::string patched = patchLuaFingerprint(patchLuaBase(lua, shared), PluginFingerprint(lua));
  if (auto r = fileio::writeFile(joinPath({*dir, "Velkora.lua"}), patched); !r)
    return base::fail(r.error().wrap("copy Velkora.lua"));
  if (auto r = fileio::writeFile(joinPath({*dir, "Velkora.xml"}), xml); !r)
    return base::fail(r.error().wrap("copy Velkora.xml"));
  return {};
}

base::Result<void> RemovePlugin() {
  auto dir = MA3PluginDir();
  if (!dir) return base::fail(base::Error(ErrPluginDirNotFound));
  for (std::string_view name : kPluginFiles) {
    bool missing = false;
    auto r = fileio::removeFile(joinPath({*dir, name}), &missing);
    if (!r && !missing) return base::fail(r.error().wrap("remove " + std::string(name)));
  }
  return {};
}

bool PluginFilesInstalled() {
  auto dir = MA3PluginDir();
  if (!dir) return false;
  for (std::string_view name : kPluginFiles)
    if (!fileio::exists(joinPath({*dir, name}))) return false;
  return true;
}

std::optional<std::string> installedPluginFingerprint() {
  auto dir = MA3PluginDir();
  if (!dir) return std::nullopt;
  auto text = fileio::readFile(joinPath({*dir, "Velkora.lua"}));
  if (!text) return std::nullopt;
  std::string value;
  if (!RE2::PartialMatch(*text, fingerprintLine(), &value)) return std::nullopt;
  return value;
}

}  // namespace install
