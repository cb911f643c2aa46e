// velkora.exe's tray with an update verifier of the test's own, for
// scripts/test-windows-tray.sh: a downloaded program is accepted when it ends
// in the mark the test appends, and refused otherwise. The test installs this
// program as velkora.exe and drives Install, the swap, the relaunch and the
// clean-up of the set-aside file without a code-signing certificate. The
// program users run has no such verifier.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "entry/tray.hpp"
#include "update/update.hpp"

namespace {

constexpr std::string_view kMark = "velkora-test-update";

base::Result<void> verifyMark(const std::filesystem::path& exe) {
  std::ifstream in(exe, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::streamoff>(in.tellg());
  const auto n = static_cast<std::streamoff>(kMark.size());
  std::string tail(kMark.size(), '\0');
  if (!in || size < n || !in.seekg(size - n) || !in.read(tail.data(), n))
    return base::fail("cannot read the program");
  if (tail != kMark) return base::fail("the program carries no test mark");
  return {};
}

}  // namespace

int main() {
  update::setVerifier(verifyMark);
  return entry::runTrayApp();
}
