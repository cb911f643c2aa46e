#pragma once
// RFC 3339 times as written in Velkora's files.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using SysTime = std::chrono::system_clock::time_point;

/// RFC 3339 with up to nine fraction digits, trailing zeros dropped, no
/// fraction when zero; "Z" when the offset is 0, else "+hh:mm"/"-hh:mm".
std::string formatRFC3339Nano(SysTime t, int utcOffsetSeconds);

/// RFC 3339 without fraction ("2026-01-02T03:04:05+01:00").
std::string formatRFC3339(SysTime t, int utcOffsetSeconds);

/// Parses RFC 3339 (with or without fraction); empty on bad text.
std::optional<SysTime> parseRFC3339(std::string_view s);

}  // namespace base
