// The command line's module: its entry, the only name it exports.
#include "shell/command_line/command_line_module.hpp"

#include <cstdio>

#include "shell/command_line/command_line.hpp"

// Runs the command line for a caller that loads it by symbol: wraps the display callback, when
// given, as a provider, flushes stdout, and returns -1 where there is no exit status.
extern "C" [[gnu::visibility("default")]] int mirovane_command_line_run(
    int argc, char** argv, mirovane::command_line_module::DisplayEnvironment display) {
  mirovane::LaunchEnvironmentProvider provider;
  if (display != nullptr) {
    provider = [display] {
      mirovane::LaunchEnvironment environment;
      display(&environment);
      return environment;
    };
  }
  const auto status = mirovane::run_command_line(argc, argv, std::move(provider));
  std::fflush(stdout);
  return status ? *status : -1;
}
