// Entry of the executable: the command line, else the window from its module.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "module.hpp"
#include "shell/commands/command_line.hpp"

namespace {

constexpr int kFailureStatus = 101;

// The executable's folder, from the kernel (not argv[0], which the caller chooses).
std::string executable_folder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

// The window's module: beside the executable in the build folder, else where the installation
// puts it. Only those two files are ever loaded (a second load finds the first).
void* window_module(std::string& failure) {
  const std::string folder = executable_folder();
  if (folder.empty()) {
    failure = "cannot find the executable's folder";
    return nullptr;
  }
  for (const std::string& file : {folder + "/" + mirovane::window_module::kBuiltName,
                                  folder + "/" + mirovane::window_module::kInstalledPath}) {
    if (access(file.c_str(), F_OK) != 0) continue;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) failure = dlerror();
    return handle;
  }
  failure = "the window's module is missing: " + folder + "/" + mirovane::window_module::kInstalledPath;
  return nullptr;
}

template <typename Entry>
Entry entry(const char* name, std::string& failure) {
  void* module = window_module(failure);
  if (module == nullptr) return nullptr;
  auto* found = reinterpret_cast<Entry>(dlsym(module, name));
  if (found == nullptr) failure = std::string("the window's module has no ") + name;
  return found;
}

mirovane::LaunchEnvironment display_environment() {
  mirovane::LaunchEnvironment environment;
  std::string failure;
  if (auto* fill = entry<mirovane::window_module::DisplayEnvironment>(
          mirovane::window_module::kDisplayEnvironmentSymbol, failure)) {
    fill(&environment);
  }
  return environment;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = mirovane::run_command_line(argc, argv, display_environment)) {
    std::fflush(stdout);
    return *status;
  }
  std::string failure;
  if (auto* run = entry<mirovane::window_module::Run>(mirovane::window_module::kRunSymbol, failure)) run(argc, argv);
  std::fprintf(stderr, "error while running the application: %s\n", failure.c_str());
  return kFailureStatus;
}
