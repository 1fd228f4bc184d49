// The command line of the executable: `invoke NAME [ARGS]`, `sync`, --version, --help, and
// the window's options from their table (window_options.hpp).
#pragma once

#include <optional>

#include "shell/commands/window_options.hpp"

namespace mirovane {

/// Handles the command-line forms that need no window and returns the exit status; returns
/// none when the arguments ask for the desktop app.
std::optional<int> run_command_line(int argc, char** argv);

}  // namespace mirovane
