// Entry of the installed `mirovane-offline-workspace`: a launcher that links no room. It
// replaces itself with the window's executable when the arguments ask for the window (none, or
// only the window's options), else with the command line's, so that each process loads only
// the libraries it uses: a `sync` pass none of GTK and WebKit, and a second launch of the
// window none of the command line's fifty before the window's own.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/executables.hpp"
#include "mirovane/settings.hpp"
#include "shell/commands/window_options.hpp"

namespace {

constexpr int kFailureStatus = 101;

}  // namespace

int main(int argc, char** argv) {
  using namespace mirovane;
  // The version is a build setting: printed here as the command line prints it, without
  // starting the command line's executable for it.
  if (argc >= 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s\n", settings::kVersion);
    return 0;
  }
  const bool window = asks_for_window(argc, argv);
  if (window && !settings::kBuiltWithWindow) {
    std::fputs("mirovane-offline-workspace was built without the desktop window\n", stderr);
    return kFailureStatus;
  }
  const std::string folder = executables::own_folder();
  if (folder.empty()) {
    std::fputs("error while running the application: cannot find the executable's folder\n", stderr);
    return kFailureStatus;
  }
  // Beside this one in the build folder, else where the installation puts them.
  const std::string name = window ? settings::kWindowExecutable : settings::kCommandLineExecutable;
  const std::string failure = executables::replace_process(
      {folder + "/" + name, folder + "/" + settings::kExecutablesFromBindir + "/" + name}, argv,
      window ? "the window's executable" : "the command line's executable");
  std::fprintf(stderr, "error while running the application: %s\n", failure.c_str());
  return kFailureStatus;
}
