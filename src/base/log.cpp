#include "base/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace base {

void logLine(std::string_view line) {
  static std::mutex mu;
  std::string s(line);
  s += '\n';
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace base
