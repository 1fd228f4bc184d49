// The window and its event loop, after the command line has found nothing of its own to do.
#pragma once

namespace mirovane {

/// Opens the window (or presents the one already open) and ends the process from within: with
/// 0 when the window is closed, or with 101 after one line on standard error when start-up or
/// the shell fails.
[[noreturn]] void run_window(int argc, char** argv);

}  // namespace mirovane
