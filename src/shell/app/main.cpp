// Entry of the executable: a launcher that links no room. It loads the command line's module,
// or the window's module when the arguments ask for the window, so that each process loads
// only the libraries it uses: a `sync` pass none of GTK and WebKit, the window none of the
// sync adapters' libraries before its own (every library the executable itself loaded would be
// searched first for each of the window's two hundred libraries' symbols).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/app/window_module.hpp"
#include "shell/command_line/command_line_module.hpp"
#include "shell/commands/window_options.hpp"

namespace {

constexpr int kFailureStatus = 101;
// The installation's folder of modules, from the executable's folder.
constexpr const char* kModulesFromBindir = MIROVANE_MODULES_FROM_BINDIR;

// The executable's folder, from the kernel (not argv[0], which the caller chooses).
std::string executable_folder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

// A module: beside the executable in the build folder, else where the installation puts it.
// Only those two files are ever loaded (a second load finds the first). Its libraries' own
// calls are bound when first made, as for a program that links them.
void* load_module(const char* file_name, const char* what, std::string& failure) {
  const std::string folder = executable_folder();
  if (folder.empty()) {
    failure = "cannot find the executable's folder";
    return nullptr;
  }
  const std::string installed = folder + "/" + kModulesFromBindir + "/" + file_name;
  for (const std::string& file : {folder + "/" + file_name, installed}) {
    if (access(file.c_str(), F_OK) != 0) continue;
    void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) failure = dlerror();
    return handle;
  }
  failure = std::string(what) + " is missing: " + installed;
  return nullptr;
}

template <typename Entry>
Entry entry(const char* file_name, const char* what, const char* name, std::string& failure) {
  void* module = load_module(file_name, what, failure);
  if (module == nullptr) return nullptr;
  auto* found = reinterpret_cast<Entry>(dlsym(module, name));
  if (found == nullptr) failure = std::string(what) + " has no " + name;
  return found;
}

template <typename Entry>
Entry window_entry(const char* name, std::string& failure) {
  return entry<Entry>(mirovane::window_module::kFileName, "the window's module", name, failure);
}

// For the command line's desktop commands: the window's module knows the display.
void display_environment(mirovane::LaunchEnvironment* out) {
  std::string failure;
  if (auto* fill = window_entry<mirovane::window_module::DisplayEnvironment>(
          mirovane::window_module::kDisplayEnvironmentSymbol, failure)) {
    fill(out);
  }
}

[[noreturn]] void fail(const std::string& failure) {
  std::fprintf(stderr, "error while running the application: %s\n", failure.c_str());
  std::exit(kFailureStatus);
}

}  // namespace

int main(int argc, char** argv) {
  std::string failure;
  if (!mirovane::asks_for_window(argc, argv)) {
    auto* run = entry<mirovane::command_line_module::Run>(mirovane::command_line_module::kFileName,
                                                          "the command line's module",
                                                          mirovane::command_line_module::kRunSymbol, failure);
    if (run == nullptr) fail(failure);
    if (const int status = run(argc, argv, display_environment); status >= 0) return status;
  }
  if (auto* run = window_entry<mirovane::window_module::Run>(mirovane::window_module::kRunSymbol, failure)) run(argc, argv);
  fail(failure);
}
