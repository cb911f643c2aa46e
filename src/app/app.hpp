#pragma once
// The tray application: started when velkora gets no mode switch.
#include <string_view>

namespace app {

/// Runs the tray application until the user quits; returns at once (0) when
/// another instance runs in this session, and 1 when the desktop has no system tray.
int Run(std::string_view version, std::string_view pluginLua, std::string_view pluginXML);

}  // namespace app
