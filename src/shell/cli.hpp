// The command line of the executable: `invoke NAME [ARGS]`, --version and --help.
#pragma once

#include <optional>

namespace mirovane {

/// Handles the command-line forms that need no window and returns the exit status; returns
/// none when the arguments ask for the desktop app.
std::optional<int> run_command_line(int argc, char** argv);

}  // namespace mirovane
