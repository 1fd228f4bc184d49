// What the executable finds in the command line's module: its file and its one entry. The
// executable itself links no room (see shell/app/main.cpp), so this header needs none.
#pragma once

namespace mirovane {

struct LaunchEnvironment;

namespace command_line_module {

/// The module's file, beside the executable in the build folder and in the installation's
/// folder of modules.
inline constexpr const char* kFileName = "mirovane-offline-workspace-command-line.so";

/// Fills in the launch environment of the default display, for launches of the command line's
/// desktop commands; leaves it empty where there is no display.
using DisplayEnvironment = void (*)(LaunchEnvironment* out);

/// Runs the command line and returns its exit status, or -1 when the arguments ask for the
/// window after all (see `run_command_line`).
inline constexpr const char* kRunSymbol = "mirovane_command_line_run";
using Run = int (*)(int argc, char** argv, DisplayEnvironment display);

}  // namespace command_line_module
}  // namespace mirovane
