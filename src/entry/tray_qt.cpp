#include "app/app.hpp"
#include "base/version.hpp"
#include "entry/tray.hpp"
#include "errs/errs.hpp"
#include "plugin/plugin.hpp"

namespace entry {

// Error reporting starts here rather than in main: in the module build this
// file has its own copy of errs, and the tray reports through that copy.
int runTrayApp() {
  auto flush = errs::Init("tray", base::version(), errs::devBuild(), errs::machineID);
  int status = app::Run(base::version(), plugin::luaText(), plugin::xmlText());
  flush();
  return status;
}

}  // namespace entry

#ifdef VELKORA_TRAY_MODULE
extern "C" __attribute__((visibility("default"))) int velkora_tray_run() { return entry::runTrayApp(); }
#endif
