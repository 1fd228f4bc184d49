// The application entry: the command line, then the window and its event loop.
#pragma once

namespace mirovane {

/// Runs the program and ends the process from within: the command-line forms end with their
/// own status; otherwise it opens the window and exits with 0 when the window is closed, or
/// with 101 after one line on standard error when start-up or the shell fails.
[[noreturn]] void run(int argc, char** argv);

}  // namespace mirovane
