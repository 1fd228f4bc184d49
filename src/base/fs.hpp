// System calls of the workspace, wrapped in one place: EINTR retries, "(os error N)" texts,
// durable whole-file writes and a hook through which tests inject failures.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirovane::fs {

template <typename T>
using Result = std::expected<T, std::string>;

/// An owned file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  /// Closes and reports the failure of close itself (it can carry a delayed write error).
  int close_checked();

 private:
  int fd_;
};

/// "{strerror text} (os error {errno})", the form of every file-system failure.
std::string os_error_text(int err);

/// Joins two path pieces with "/".
std::string join(std::string_view base, std::string_view name);

/// The folder a path names its last component in: everything before the last "/" ("/" for
/// a name right under the root, "." for a bare name).
std::string parent_of(std::string_view path);

/// The last component of a path (bytes after the last "/").
std::string_view file_name(std::string_view path);

/// Status of a path, following symbolic links; an error text when it cannot be queried.
Result<struct stat> status(const std::string& path);

/// The absolute path with every symbolic link, "." and ".." resolved (realpath); an error
/// text when a component is missing, unreadable or a link loop, its errno in `error_number`.
Result<std::string> real_path(const std::string& path, int* error_number = nullptr);

/// True when the status of the path can be queried (symbolic links followed).
bool exists(const std::string& path);

/// The whole file as bytes. Never waits: a FIFO without data reads as empty or fails, and a
/// FIFO or device giving more than 16 MiB fails with "File too large (os error 27)".
Result<std::string> read_file(const std::string& path);

/// The whole file, which must be UTF-8: otherwise "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::string& path);

/// Writes the bytes to a fresh sibling, flushes it and renames it over the path, so that a
/// reader sees the old content or the new one, never a mixture. Mode 0666 before the umask.
Result<void> write_file_replace(const std::string& path, std::string_view bytes);

/// How the name of the fresh sibling that the writes here make first begins: ".name.tmp-".
std::string temp_sibling_prefix(std::string_view file_name);

/// Like write_file_replace, but never replaces: true when the file now holds the bytes,
/// false when the name was already taken (nothing is written then).
Result<bool> write_file_new(const std::string& path, std::string_view bytes);

/// Creates the folder and every missing parent; an existing folder is success.
Result<void> create_dirs(const std::string& path);

/// True for the name of a temporary sibling that the durable writes use (".NAME.tmp-" and
/// twelve lower-case hex digits).
bool is_temp_name(std::string_view name);

/// Removes the temporary siblings in a folder that a killed writer left behind, those last
/// changed more than `min_age_seconds` ago (younger ones may belong to a write under way).
/// Returns how many were removed; failures are skipped.
std::size_t remove_stale_temp_files(const std::string& folder, std::int64_t min_age_seconds);

/// Removes one file.
Result<void> remove_file(const std::string& path);

/// Opens a folder to open files beneath it (O_PATH, links followed: the folder the caller names).
Result<Fd> open_folder(const std::string& path);

/// A file or folder opened beneath a folder: a descriptor that names it (O_PATH: it can be
/// looked at and opened again, not read) and its status.
struct Beneath {
  Fd fd;
  struct stat status {};
};

/// Opens `relative` (components joined by "/", none empty, "." or "..") beneath the folder
/// `folder_fd` one component at a time without following any link: a link anywhere on the way,
/// the last component included, fails with ELOOP; a component on the way that is no folder
/// with ENOTDIR. A relative path that is empty, absolute or climbs fails with EINVAL before
/// anything is opened. Goes through the fault hook as "open". The errno of a failure goes to
/// `error_number` when given.
Result<Beneath> open_beneath(int folder_fd, std::string_view relative, int* error_number = nullptr);

/// What is left to read of an open file, at most `limit` bytes (more is "File too large").
Result<std::string> read_all(const Fd& fd, std::size_t limit);

/// Opens what an O_PATH descriptor names again, with `flags` (O_CLOEXEC added): the same file,
/// whatever its name leads to by now.
Result<Fd> reopen(const Fd& path_fd, int flags);

/// Whether every component of `relative` is a plain name: not empty, ".", "..", and no NUL.
bool is_plain_relative_path(std::string_view relative);

/// One entry of a folder listing ("." and ".." never appear).
struct DirEntry {
  std::string name;
  unsigned char type = 0;  // d_type; DT_UNKNOWN when the file system does not say
};

/// An open folder: listing and lookups relative to it.
class Dir {
 public:
  static Result<Dir> open(const std::string& path);
  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  /// Every entry in listing order; an error text when reading the listing fails.
  Result<std::vector<DirEntry>> entries();
  /// Entries read until the end or the first failure, which is dropped.
  std::vector<DirEntry> entries_lenient();
  /// Status of an entry, following symbolic links.
  Result<struct stat> status(const std::string& name) const;
  /// Status of an entry itself: a link's own.
  Result<struct stat> link_status(const std::string& name) const;
  /// The whole file as bytes, at most `limit` bytes (a larger file is an error).
  Result<std::string> read(const std::string& name, std::size_t limit) const;

 private:
  explicit Dir(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;  // DIR*
};

namespace testing {
/// A failure hook: given an operation ("open", "write", "fsync", "rename", "mkdir",
/// "unlink", "read") and its path, returns an errno to fail with, or 0 to go on.
using FaultHook = std::function<int(std::string_view op, const std::string& path)>;
void set_fault_hook(FaultHook hook);
}  // namespace testing

}  // namespace mirovane::fs
