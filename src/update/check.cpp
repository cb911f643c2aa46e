#include <cctype>
#include <charconv>
#include <sstream>

#include "base/json.hpp"
#include "base/textform.hpp"
#include "platform/platform.hpp"
#include "update/http.hpp"
#include "update/internal.hpp"

#ifndef VELKORA_UPDATE_MANIFEST_URL
#define VELKORA_UPDATE_MANIFEST_URL "https://updates.velkora.app/velkora/latest-windows.json"
#endif

namespace update {

std::string ManifestURL() {
  if (auto v = platform::getEnv("VELKORA_UPDATE_URL")) {
    auto t = base::trimSpace(*v);
    if (!t.empty()) return std::string(t);
  }
  return VELKORA_UPDATE_MANIFEST_URL;
}

namespace {

// A decimal integer with an optional sign; anything else counts as 0.
std::int64_t lenientInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

}  // namespace

VersionTriple parseVersion(std::string_view text) {
  std::string_view s = base::trimSpace(text);
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  // Pre-release and build suffixes play no part.
  s = s.substr(0, s.find_first_of("-+"));
  std::int64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3 && !s.empty(); ++i) {
    auto dot = i < 2 ? s.find('.') : std::string_view::npos;
    parts[i] = lenientInt(s.substr(0, dot));
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

int compareVersions(std::string_view a, std::string_view b) {
  auto x = parseVersion(a), y = parseVersion(b);
  std::int64_t xs[3] = {x.major, x.minor, x.patch}, ys[3] = {y.major, y.minor, y.patch};
  for (int i = 0; i < 3; ++i) {
    if (xs[i] < ys[i]) return -1;
    if (xs[i] > ys[i]) return 1;
  }
  return 0;
}

namespace detail {
namespace {

using base::JSON;

// Members are matched without regard to letter case; an exact match wins.
const JSON* member(const JSON& obj, std::string_view key) {
  const JSON* folded = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == key) return &it.value();
    if (!folded && base::equalFoldASCII(it.key(), key)) folded = &it.value();
  }
  return folded;
}

base::Result<std::string> stringMember(const JSON& obj, std::string_view key) {
  const JSON* v = member(obj, key);
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return base::fail("\"" + std::string(key) + "\" is not a string");
  return v->get<std::string>();
}

// The version grammar: an optional "v" (or "V", which reads as no newer
// version), dot-separated decimal numbers, then an optional "-" or "+"
// suffix of letters, digits, dots, "+" and "-". Anything else, markup
// included, never reaches a label.
bool isVersionText(std::string_view s) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  if (i < s.size() && (s[i] == 'v' || s[i] == 'V')) ++i;
  for (;;) {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  if (i == s.size()) return true;
  if (s[i] != '-' && s[i] != '+') return false;
  if (++i == s.size()) return false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (!(isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-'))
      return false;
  }
  return true;
}

// Manifests are small and flat; a deeper document is not one, and the
// parser must not be walked into unbounded nesting.
constexpr int kMaxDepth = 64;

}  // namespace

base::Result<std::optional<Update>> decideUpdate(std::string_view body, bool truncated,
                                                 std::string_view current) {
  auto decodeErr = [](const std::string& m) { return base::fail("decode manifest: " + m); };
  if (base::nestsDeeperThan(body, kMaxDepth))
    return decodeErr("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  JSON doc;
  try {
    std::istringstream in{std::string(body)};
    in >> doc;  // one value; whatever follows it is left unread
  } catch (const std::exception& e) {
    if (truncated) return decodeErr("manifest larger than 1048576 bytes");
    return decodeErr(e.what());
  }
  if (!doc.is_object()) return decodeErr("manifest is not a JSON object");
  auto version = stringMember(doc, "version");
  if (!version) return decodeErr(version.error().message());
  Asset windows;
  bool haveWindows = false;
  if (const JSON* assets = member(doc, "assets"); assets && !assets->is_null()) {
    if (!assets->is_object()) return decodeErr("\"assets\" is not an object");
    for (auto it = assets->begin(); it != assets->end(); ++it) {
      if (it->is_null()) continue;
      if (!it->is_object()) return decodeErr("asset \"" + it.key() + "\" is not an object");
      auto url = stringMember(*it, "url");
      if (!url) return decodeErr(url.error().message());
      auto sha = stringMember(*it, "sha256");
      if (!sha) return decodeErr(sha.error().message());
      if (it.key() == "windows") {
        windows = {*url, *sha};
        haveWindows = true;
      }
    }
  }
  if (version->empty()) return base::fail("manifest missing version");
  if (version->size() > kMaxVersionLength)
    return base::fail("manifest version is longer than " + std::to_string(kMaxVersionLength) + " characters");
  if (!isVersionText(*version))
    return base::fail("manifest version " + base::quote(*version) + " is not a version number");
  if (compareVersions(*version, current) <= 0) return std::optional<Update>();
  if (!haveWindows || windows.URL.empty()) return std::optional<Update>();
  return std::optional<Update>(Update{*version, windows});
}

}  // namespace detail

namespace detail {

base::Result<std::optional<Update>> checkWithin(const std::string& manifestURL, std::string_view current,
                                                std::chrono::milliseconds limit) {
  std::string body;
  bool truncated = false;
  auto status = httpGet(manifestURL, limit, [&](std::string_view chunk) {
    size_t room = kManifestCap - body.size();
    body.append(chunk.substr(0, room));
    if (chunk.size() > room) {
      truncated = true;
      return false;
    }
    return true;
  });
  if (!status) return base::fail(status.error());
  if (*status != 200) return base::fail("manifest: HTTP " + std::to_string(*status));
  return decideUpdate(body, truncated, current);
}

}  // namespace detail

base::Result<std::optional<Update>> checkAt(const std::string& manifestURL, std::string_view current) {
  return detail::checkWithin(manifestURL, current, detail::kManifestLimit);
}

base::Result<std::optional<Update>> Check(std::string_view current) {
  return checkAt(ManifestURL(), current);
}

}  // namespace update
