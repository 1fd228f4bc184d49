// The window module's entries, the only names it exports.
#include "shell/app/window_module.hpp"

#include "shell/app/app.hpp"
#include "shell/app/desktop_launch.hpp"

extern "C" {

[[gnu::visibility("default")]] [[noreturn]] void mirovane_window_run(int argc, char** argv) {
  mirovane::run_window(argc, argv);
}

[[gnu::visibility("default")]] void mirovane_window_display_environment(mirovane::LaunchEnvironment* out) {
  *out = mirovane::default_display_environment();
}

}  // extern "C"
