// The headless build (-DVELKORA_BUILD_TRAY=OFF, the Windows cross-build): no tray.
#include "base/log.hpp"
#include "entry/tray.hpp"

namespace entry {

int runTrayApp() {
  base::logLine(
      "the tray application is not available in this build; run with --mcp, --install-plugin or --uninstall");
  return 1;
}

}  // namespace entry
