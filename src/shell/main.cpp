#include <cstdio>

#include "shell/cli.hpp"

int main(int argc, char** argv) {
  if (auto status = mirovane::run_command_line(argc, argv)) return *status;
  std::fputs("mirovane-offline-workspace: the desktop window is not built yet\n", stderr);
  return 2;
}
