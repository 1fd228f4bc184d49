// What the executable finds in the window's module: the names and types of its two entries.
// The command line needs neither GTK nor WebKit, so the executable links only the commands and
// loads the window, with its libraries, when it is asked for.
#pragma once

#include "desktop/launcher.hpp"

namespace mirovane::window_module {

/// The module's file in the build folder, beside the executable.
inline constexpr const char* kBuiltName = "mirovane-offline-workspace-window.so";
/// The module's file when installed: this path taken from the executable's folder.
inline constexpr const char* kInstalledPath = MIROVANE_WINDOW_MODULE_FROM_BINDIR;

/// Opens the window and runs it; ends the process (see `run_window`).
inline constexpr const char* kRunSymbol = "mirovane_window_run";
using Run = void (*)(int argc, char** argv);

/// The launch environment of the default display, for the command line's launches.
inline constexpr const char* kDisplayEnvironmentSymbol = "mirovane_window_display_environment";
using DisplayEnvironment = void (*)(LaunchEnvironment* out);

}  // namespace mirovane::window_module
