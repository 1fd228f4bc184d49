// Entry of a build without the desktop window: the command line only.
#include <cstdio>

#include "shell/command_line/command_line.hpp"

int main(int argc, char** argv) {
  if (auto status = mirovane::run_command_line(argc, argv)) return *status;
  std::fputs("mirovane-offline-workspace was built without the desktop window\n", stderr);
  return 101;
}
