#pragma once
// The process log: bare lines on standard error, one whole line per call.
#include <string_view>

namespace base {

/// Writes `line` and a line end to standard error, serialised across threads.
void logLine(std::string_view line);

}  // namespace base
