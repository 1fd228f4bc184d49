// How the program's executables find one another (see settings.hpp): by the folder of the one
// running, which the kernel tells. Standard and system headers only, so that the launcher, which
// links no room, can use them.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace mirovane::executables {

/// The folder of this process's executable, from the kernel (not argv[0], which the caller
/// chooses); empty when the kernel does not tell.
inline std::string own_folder() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/'));
}

/// The executable `name` in this executable's folder; empty when that folder is unknown.
inline std::string beside_own(std::string_view name) {
  const std::string folder = own_folder();
  return folder.empty() ? std::string() : folder + "/" + std::string(name);
}

/// Replaces this process with the first of `files` that exists, with the same arguments (and
/// so the same process id). Returns only when it could not: "WHAT is missing: LAST" when none
/// exists, else why the one found did not start.
inline std::string replace_process(std::initializer_list<std::string> files, char** argv, std::string_view what) {
  std::string last;
  for (const std::string& file : files) {
    if (file.empty()) continue;
    last = file;
    ::execv(file.c_str(), argv);
    if (errno != ENOENT && errno != ENOTDIR) {
      const int err = errno;
      return "cannot start " + file + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
    }
  }
  return std::string(what) + " is missing: " + last;
}

}  // namespace mirovane::executables
