// Entry of the command line's executable: `invoke`, `sync`, --help and --version in this
// process. Arguments that ask for the window go on to the window's executable beside it.
#include <cstdio>
#include <string>

#include "base/executables.hpp"
#include "mirovane/settings.hpp"
#include "shell/command_line/command_line.hpp"

int main(int argc, char** argv) {
  if (const auto status = mirovane::run_command_line(argc, argv)) return *status;
  if (!mirovane::settings::kBuiltWithWindow) {
    std::fputs("mirovane-offline-workspace was built without the desktop window\n", stderr);
    return 101;
  }
  const std::string failure = mirovane::executables::replace_process(
      {mirovane::executables::beside_own(mirovane::settings::kWindowExecutable)}, argv, "the window's executable");
  std::fprintf(stderr, "error while running the application: %s\n", failure.c_str());
  return 101;
}
