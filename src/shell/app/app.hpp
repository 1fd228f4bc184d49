// The window: a GtkApplication that opens it, or presents the one already open.
#pragma once

namespace mirovane {

/// Runs the application with the window's options (GLib parses them, see
/// shell/commands/window_options.hpp) and returns the exit status: 0 when the window was closed
/// or the open window of another launch was presented. Ends the process with 101 after one line
/// on standard error when start-up or the shell fails.
int run_window(int argc, char** argv);

}  // namespace mirovane
