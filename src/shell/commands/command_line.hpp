// The command line of the executable: `invoke NAME [ARGS]`, `sync`, --version, --help, and
// the window's options from their table (window_options.hpp).
#pragma once

#include <optional>

#include "desktop/launcher.hpp"
#include "shell/commands/window_options.hpp"

namespace mirovane {

/// The window's options among the arguments; none when an argument is not one of them (or an
/// option that takes a value has none).
std::optional<ShellOptions> parse_shell_options(int argc, char** argv);

/// Handles the command-line forms that need no window and returns the exit status; returns
/// none when the arguments ask for the desktop app. Commands that hand items to the desktop
/// launch with `display`'s environment.
std::optional<int> run_command_line(int argc, char** argv, LaunchEnvironmentProvider display = {});

}  // namespace mirovane
