#pragma once
// The tray mode as main sees it; the build picks the Qt tray (linked in, or in
// a module loaded on demand) or its absence.
namespace entry {

/// Runs the tray application with error reporting on; its exit status.
int runTrayApp();

}  // namespace entry
