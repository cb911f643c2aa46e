#include "app/app.hpp"
#include "base/version.hpp"
#include "entry/tray.hpp"
#include "plugin/plugin.hpp"

namespace entry {

int runTrayApp() { return app::Run(base::version(), plugin::luaText(), plugin::xmlText()); }

}  // namespace entry
