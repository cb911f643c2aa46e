#include "app/app.hpp"
#include "entry/tray.hpp"
#include "errs/errs.hpp"
#include "plugin/plugin.hpp"

namespace entry {

int runTrayApp() { return app::Run(errs::version(), plugin::luaText(), plugin::xmlText()); }

}  // namespace entry
