#pragma once
// The tray mode as main sees it; the build picks the Qt tray or its absence.
namespace entry {

/// Runs the tray application; its exit status.
int runTrayApp();

}  // namespace entry
