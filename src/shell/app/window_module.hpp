// What the executable finds in the window's module: its file and the types of its two entries.
// The executable itself links no room (see main.cpp), so this header needs none.
#pragma once

namespace mirovane {

struct LaunchEnvironment;

namespace window_module {

/// The module's file, beside the executable in the build folder and in the installation's
/// folder of modules.
inline constexpr const char* kFileName = "mirovane-offline-workspace-window.so";

/// Opens the window and runs it; ends the process (see `run_window`).
inline constexpr const char* kRunSymbol = "mirovane_window_run";
using Run = void (*)(int argc, char** argv);

/// The launch environment of the default display, for the command line's launches.
inline constexpr const char* kDisplayEnvironmentSymbol = "mirovane_window_display_environment";
using DisplayEnvironment = void (*)(LaunchEnvironment* out);

}  // namespace window_module
}  // namespace mirovane
