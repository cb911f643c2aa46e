#include "install/markers.hpp"

#include <chrono>
#include <cmath>

#include "base/json.hpp"
#include "install/fileio.hpp"
#include "install/paths.hpp"
#include "platform/platform.hpp"

namespace install {
namespace {

constexpr std::string_view kMCPMarkerFile = "mcp-alive.json";
constexpr std::string_view kConfigWrittenFile = "velkora-config-written.json";

base::Result<void> writeMarker(const std::string& dir, std::string_view name,
                               const base::OrderedJSON& record) {
  std::string text = base::writeJSONIndent(record);
  if (auto r = fileio::mkdirAll(dir); !r) return r;
  // Renamed into place: a link planted under the marker's name is replaced,
  // never written through.
  return platform::replaceFile(platform::u8path(joinPath({dir, name})), text);
}

// Reads a marker file as a JSON object; nullopt when missing or not an object.
std::optional<base::JSON> readObject(const std::string& dir, std::string_view name) {
  auto text = fileio::readFile(joinPath({dir, name}));
  if (!text) return std::nullopt;
  auto v = base::parseJSON(*text);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

}  // namespace

std::string encodeTime(base::SysTime t) { return base::formatRFC3339Nano(t, platform::localUTCOffset(t)); }

std::optional<base::SysTime> decodeTime(const base::JSON& v) {
  if (v.is_null()) return base::SysTime{};
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  // Years the clock cannot hold: the far past is the zero time ("0001-01-01T00:00:00Z"
  // is how an unset time is often written); the far future does not decode.
  if (s.size() >= 4 && s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9' && s[2] >= '0' &&
      s[2] <= '9' && s[3] >= '0' && s[3] <= '9') {
    int year = std::stoi(s.substr(0, 4));
    if (year < 1678 || year > 2261) {
      if (!base::parseRFC3339("2000" + s.substr(4)) || year > 2261) return std::nullopt;
      return base::SysTime{};
    }
  }
  return base::parseRFC3339(s);
}

base::Result<void> WriteMCPMarker(const std::string& dir, std::string_view version, base::SysTime startedAt) {
  base::OrderedJSON rec = base::OrderedJSON::object();
  rec["startedAt"] = encodeTime(startedAt);
  rec["pid"] = platform::processID();
  rec["version"] = std::string(version);
  return writeMarker(dir, kMCPMarkerFile, rec);
}

std::optional<MCPMarker> readMCPMarkerIn(const std::string& dir) {
  auto obj = readObject(dir, kMCPMarkerFile);
  if (!obj) return std::nullopt;
  MCPMarker m;
  if (auto it = obj->find("startedAt"); it != obj->end()) {
    auto t = decodeTime(*it);
    if (!t) return std::nullopt;
    m.StartedAt = *t;
  }
  if (auto it = obj->find("pid"); it != obj->end() && !it->is_null()) {
    if (!it->is_number()) return std::nullopt;
    double d = it->get<double>();
    if (std::trunc(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
    m.PID = static_cast<std::int64_t>(d);
  }
  if (auto it = obj->find("version"); it != obj->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    m.Version = it->get<std::string>();
  }
  return m;
}

std::optional<MCPMarker> readMCPMarker() { return readMCPMarkerIn(DefaultSharedDir()); }

base::Result<void> writeConfigWrittenMarker(const std::string& dir) {
  base::OrderedJSON rec = base::OrderedJSON::object();
  rec["writtenAt"] = encodeTime(std::chrono::system_clock::now());
  return writeMarker(dir, kConfigWrittenFile, rec);
}

base::SysTime configWrittenTimeIn(const std::string& dir) {
  auto obj = readObject(dir, kConfigWrittenFile);
  if (!obj) return {};
  auto it = obj->find("writtenAt");
  if (it == obj->end()) return {};
  return decodeTime(*it).value_or(base::SysTime{});
}

base::SysTime configWrittenTime() { return configWrittenTimeIn(DefaultSharedDir()); }

}  // namespace install
