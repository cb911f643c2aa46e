// The command-log reader on whatever the log file holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cmdlog/cmdlog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kPath = "/tmp/velkora-cmdlog-fuzz-" + std::to_string(::getpid()) + ".jsonl";
  FILE* f = std::fopen(kPath.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto read = cmdlog::ReadAll(kPath);
  ::unlink(kPath.c_str());
  // A trim writes back what it read: encode each entry as it would.
  for (const auto& e : read.entries) (void)cmdlog::encodeLine(e);
  return 0;
}
