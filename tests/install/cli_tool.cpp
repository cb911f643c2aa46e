// Runs the command-line modes as a process of their own, the way the real
// executable does: "install", "uninstall", or "sleep" to stand in for
// another running copy.
#include <chrono>
#include <string>
#include <thread>

#include "cli_fixture.hpp"
#include "install/cli.hpp"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "install") return install::installPluginCLI(installtest::kCLILua, installtest::kCLIXML);
  if (mode == "uninstall") return install::uninstallCLI();
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(120));
    return 0;
  }
  return 2;
}
