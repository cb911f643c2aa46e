#pragma once
// The two marker files through which the tray application learns what the
// MCP server and the desktop client have done: "mcp-alive.json", written by
// the MCP server as it starts, and "velkora-config-written.json", written
// after each registration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/timefmt.hpp"
#include "install/locations.hpp"

namespace install {

/// The MCP marker's record; the zero record has the zero time, pid 0 and no version.
struct MCPMarker {
  base::SysTime StartedAt{};
  std::int64_t PID = 0;
  std::string Version;
};

/// Writes "mcp-alive.json" (startedAt, pid, version) into `dir`, creating the
/// folder; returns the first error met, unwrapped.
base::Result<void> WriteMCPMarker(const std::string& dir, std::string_view version, base::SysTime startedAt);

/// The record read from "mcp-alive.json" in `dir`; nothing when missing or undecodable.
std::optional<MCPMarker> readMCPMarkerIn(const std::string& dir);
/// readMCPMarkerIn(DefaultSharedDir()).
std::optional<MCPMarker> readMCPMarker();

/// Writes "velkora-config-written.json" into `dir` with the current time; the first error, unwrapped.
base::Result<void> writeConfigWrittenMarker(const std::string& dir);
/// "writtenAt" of the config-written marker in `dir`; the zero time when missing or undecodable.
base::SysTime configWrittenTimeIn(const std::string& dir);
/// configWrittenTimeIn(DefaultSharedDir()).
base::SysTime configWrittenTime();

/// A time as written in Velkora's files: RFC 3339 with the local offset, up to nine fraction digits.
std::string encodeTime(base::SysTime t);
/// Decodes a JSON time member: null gives the zero time; a string must be RFC 3339.
std::optional<base::SysTime> decodeTime(const base::JSON& v);

}  // namespace install
