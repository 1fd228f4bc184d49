/*
 * Reads, writes and lists files through POSIX calls, turning each failure into a Result whose
 * error is the text of its errno. Both whole-file writers fill a temporary sibling, flush it and
 * only then give it the target's name; what a crash leaves behind is found again by its name and
 * age. Descriptor-based calls walk a relative path one folder at a time without following links.
 * Many operations first ask a shared test hook whether to fail, so a test can provoke an error
 * without a real disk fault.
 */
#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/text.hpp"

namespace mirovane::fs {
namespace {

// The static is made on first use, so a hook can be set at any point of start-up. Nothing locks
// it: set it while no other thread is using these functions.
testing::FaultHook& fault_hook() {
  static testing::FaultHook hook;
  return hook;
}

// errno to fail with for this operation, 0 normally.
int injected(std::string_view op, const std::string& path) {
  const auto& hook = fault_hook();
  return hook ? hook(op, path) : 0;
}

// The call runs at least once and is made afresh on each turn, so a lambda that captures by
// reference sees current offsets. Only -1 with EINTR repeats; other failures come back with errno
// untouched for the caller to read.
template <typename F>
auto retry_eintr(F call) {
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc == -1 && errno == EINTR);
  return rc;
}

// What is read from a FIFO or a device before giving up; the files read whole are small.
constexpr std::size_t kMaxSpecialFileBytes = 16u << 20;

// Returns 0 or an errno. A write may take fewer bytes than asked: of 10000 bytes, if the first
// call takes 4096, the next starts at offset 4096 with 5904 left. The path serves only the hook.
int write_all(int fd, std::string_view bytes, const std::string& path) {
  if (const int e = injected("write", path)) return e;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = retry_eintr([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Six bytes become twelve lowercase hex digits, a byte 0xa7 giving "a7". is_temp_name expects
// exactly this length and alphabet, so the two must change together. The suffix need not be
// unique, as write_temp opens with O_EXCL.
std::string random_suffix() {
  unsigned char raw[6];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    const auto t = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(time(nullptr));
    std::memcpy(raw, &t, sizeof raw);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// A hidden sibling whose extension is never one the snapshot lists, should a crash leave it.
struct TempFile {
  std::string path;
  // True only while the file exists under the temporary name and is ours to delete. It is set
  // after the exclusive open succeeds, so a name that belonged to somebody else is not unlinked.
  bool live = false;
  ~TempFile() {
    if (live) ::unlink(path.c_str());
  }
};

}  // namespace

std::string temp_sibling_prefix(std::string_view file_name) { return "." + std::string(file_name) + ".tmp-"; }

namespace {

// Writes bytes to a new temporary sibling of `path` and flushes them to disk.
int write_temp(const std::string& path, std::string_view bytes, TempFile& temp) {
  // The temporary file shares the target's folder because rename cannot move a file between file
  // systems.
  const std::string dir = parent_of(path);
  const std::string base(file_name(path));
  if (const int e = injected("open", path)) return e;
  Fd fd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp.path = join(dir, temp_sibling_prefix(base) + random_suffix());
    fd = Fd(retry_eintr([&] { return ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
    // Only a name already taken is worth another try; a missing folder or a denied permission
    // would fail the same way sixteen times.
    if (fd.get() >= 0 || errno != EEXIST) break;
  }
  if (fd.get() < 0) return errno;
  temp.live = true;
  if (const int e = write_all(fd.get(), bytes, path)) return e;
  if (const int e = injected("fsync", path)) return e;
  if (retry_eintr([&] { return ::fsync(fd.get()); }) != 0) return errno;
  // Some file systems report a delayed write error only at close, so the result is checked before
  // the caller renames the file into place.
  if (const int e = fd.close_checked()) return e;
  return 0;
}

}  // namespace

// The message with its number, for instance "No such file or directory (os error 2)" for ENOENT.
std::string os_error_text(int err) {
  char buffer[256];
  // GNU strerror_r returns the message, which may not live in the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The descriptor is forgotten even when close fails: Linux has released the number by then, and a
// second close could hit a file opened since. For the same reason it is not retried on EINTR.
int Fd::close_checked() {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

// Adds a slash only where the base lacks one: "a" and "a/" with "b" both give "a/b". An empty base
// gives "/b", which is why parent_of answers "." for a bare name.
std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Purely textual, without touching the disk: "a/b" gives "a", "/a" gives "/", "a" gives ".", and
// "a/b/" gives "a/b".
std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The result points into the argument, so it is valid only as long as that text is. A path ending
// in a slash gives an empty name.
std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<struct stat> status(const std::string& path) {
  struct stat st {};
  if (const int e = injected("stat", path)) return std::unexpected(os_error_text(e));
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  return st;
}

// False for every failure of stat, not just a missing file: a dangling link or a folder that may
// not be searched also counts as absent.
bool exists(const std::string& path) { return status(path).has_value(); }

// The number behind the error text goes to error_number when that is given; on success it is left
// as it was. The buffer realpath allocates must be released with free, hence the deleter.
Result<std::string> real_path(const std::string& path, int* error_number) {
  int e = injected("realpath", path);
  std::unique_ptr<char, decltype(&std::free)> resolved(e ? nullptr : ::realpath(path.c_str(), nullptr), &std::free);
  if (!e && !resolved) e = errno;
  if (e) {
    if (error_number) *error_number = e;
    return std::unexpected(os_error_text(e));
  }
  return std::string(resolved.get());
}

Result<std::string> read_file(const std::string& path) {
  if (const int e = injected("read", path)) return std::unexpected(os_error_text(e));
  // O_NONBLOCK: a FIFO standing where a file belongs reads as empty (or fails) instead of
  // waiting for a writer; regular files ignore the flag.
  Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  struct stat st {};
  const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  // The size is only a hint for the allocation. The loop reads until end of file, so a file that
  // grows or shrinks meanwhile is still read to its actual end.
  if (regular && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // An endless device (/dev/zero) in a file's place must not fill memory.
    if (!regular && out.size() > kMaxSpecialFileBytes) return std::unexpected(os_error_text(EFBIG));
  }
  return out;
}

Result<std::string> read_text_file(const std::string& path) {
  auto bytes = read_file(path);
  if (bytes && !is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

// The name is swapped in one step, so readers see the old content or the new, not a mixture. If
// the path is a symbolic link, the link itself is replaced, not the file it points to.
Result<void> write_file_replace(const std::string& path, std::string_view bytes) {
  TempFile temp;
  if (const int e = write_temp(path, bytes, temp)) return std::unexpected(os_error_text(e));
  if (const int e = injected("rename", path)) return std::unexpected(os_error_text(e));
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  // The data is on disk before the rename, so a crash shows the old file or the new one;
  // like GLib's g_file_set_contents, the folder itself is not flushed.
  temp.live = false;
  return {};
}

// True when this call created the file, false when the name was already taken, which is an answer
// and not an error. In that case the existing file is untouched and the temporary one goes with
// its TempFile.
Result<bool> write_file_new(const std::string& path, std::string_view bytes) {
  TempFile temp;
  if (const int e = write_temp(path, bytes, temp)) return std::unexpected(os_error_text(e));
  if (const int e = injected("rename", path)) return std::unexpected(os_error_text(e));
  if (::renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    // These two codes mean that the flag or the call is not supported here; any other is a real
    // failure.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(os_error_text(errno));
    // File systems without RENAME_NOREPLACE: link() refuses an existing name just the same.
    if (::link(temp.path.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) return false;
      return std::unexpected(os_error_text(errno));
    }
    ::unlink(temp.path.c_str());
  }
  temp.live = false;
  return true;
}

// For "a/b/c" with only "a" present, the first mkdir fails with ENOENT, the recursion makes "a/b",
// and the second mkdir makes "a/b/c". The hook is asked once for each level climbed.
Result<void> create_dirs(const std::string& path) {
  if (const int e = injected("mkdir", path)) return std::unexpected(os_error_text(e));
  const auto is_dir = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  // mkdir first and climb only on ENOENT: an existing tree costs one call per folder.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    // Whatever mkdir objected to, a folder that is already there, also through a link, is what the
    // caller wanted.
    if (is_dir(path)) return {};
    return std::unexpected(os_error_text(err));
  }
  const std::string parent = parent_of(path);
  // Ends the recursion: the root and the current folder have no parent worth making.
  if (parent == path || parent == "/" || parent == ".") return std::unexpected(os_error_text(err));
  if (auto made = create_dirs(parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  // Another process may have made the folder between the two calls, or a trailing slash made the
  // parent the same folder.
  if (is_dir(path)) return {};
  return std::unexpected(os_error_text(err));
}

bool is_temp_name(std::string_view name) {
  constexpr std::string_view marker = ".tmp-";
  constexpr std::size_t digits = 12;
  // A dot, at least one character of the file's name, the marker and the digits make 19
  // characters, as in ".a.tmp-0123456789ab". The check also keeps the subtractions below from
  // wrapping.
  if (name.size() < 1 + 1 + marker.size() + digits || name.front() != '.') return false;
  const std::string_view tail = name.substr(name.size() - digits);
  if (name.substr(name.size() - digits - marker.size(), marker.size()) != marker) return false;
  return std::all_of(tail.begin(), tail.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Best effort: a folder that cannot be opened gives 0, and files that cannot be examined or
// deleted are skipped uncounted.
std::size_t remove_stale_temp_files(const std::string& folder, std::int64_t min_age_seconds) {
  auto dir = Dir::open(folder);
  if (!dir) return 0;
  const std::int64_t now = time(nullptr);
  std::size_t removed = 0;
  for (const auto& entry : dir->entries_lenient()) {
    if (!is_temp_name(entry.name)) continue;
    struct stat st {};
    const std::string path = join(folder, entry.name);
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A young file may belong to a write still in progress. With a minimum of 3600, one changed
    // 600 seconds ago stays, as does one dated in the future.
    if (now - st.st_mtim.tv_sec < min_age_seconds) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

Result<void> remove_file(const std::string& path) {
  if (const int e = injected("unlink", path)) return std::unexpected(os_error_text(e));
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// O_PATH gives a handle that only names the folder, enough as a starting point for open_beneath
// and needing no read permission on the folder itself.
Result<Fd> open_folder(const std::string& path) {
  if (const int e = injected("open", path)) return std::unexpected(os_error_text(e));
  Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) return std::unexpected(os_error_text(errno));
  return fd;
}

bool is_plain_relative_path(std::string_view relative) {
  // A NUL would cut the name short once it is passed on as a C string, so that the path checked
  // would differ from the path opened.
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const auto end = relative.find('/', start);
    const std::string_view part = relative.substr(start, end == std::string_view::npos ? end : end - start);
    // An empty part rejects "/a", "a//b" and "a/" alike; ".." would climb out of the starting
    // folder.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// For "a/b/c", "a" is opened from folder_fd, "b" from "a" and "c" from "b". The kernel thus
// resolves a single name at a time, and no link on the way can lead elsewhere. The last part may
// be anything but a link.
Result<Beneath> open_beneath(int folder_fd, std::string_view relative, int* error_number) {
  const auto fail = [&](int e) -> Result<Beneath> {
    if (error_number != nullptr) *error_number = e;
    return std::unexpected(os_error_text(e));
  };
  if (!is_plain_relative_path(relative)) return fail(EINVAL);
  if (const int e = injected("open", std::string(relative))) return fail(e);
  Beneath at;
  int from = folder_fd;
  std::size_t start = 0;
  for (;;) {
    const auto end = relative.find('/', start);
    const bool last = end == std::string_view::npos;
    const std::string part(relative.substr(start, last ? end : end - start));
    Fd next(retry_eintr([&] { return ::openat(from, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!next) return fail(errno);
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return fail(errno);
    // With O_PATH, O_NOFOLLOW opens the link itself instead of failing, so links have to be
    // recognised by their type here.
    if (S_ISLNK(st.st_mode)) return fail(ELOOP);
    if (!last && !S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    at.fd = std::move(next);
    at.status = st;
    if (last) return at;
    // Borrowed, not owned: at.fd keeps this folder open until the next part has been opened from
    // it. The caller's folder_fd is not closed.
    from = at.fd.get();
    start = end + 1;
  }
}

// An O_PATH descriptor cannot be read, so the same file is opened again through its entry in
// /proc, with the access asked for. This reaches the object already examined, even if its name now
// belongs to another.
Result<Fd> reopen(const Fd& path_fd, int flags) {
  const std::string self = "/proc/self/fd/" + std::to_string(path_fd.get());
  Fd fd(retry_eintr([&] { return ::open(self.c_str(), flags | O_CLOEXEC); }));
  if (!fd) return std::unexpected(os_error_text(errno));
  return fd;
}

Result<Dir> Dir::open(const std::string& path) {
  if (const int e = injected("opendir", path)) return std::unexpected(os_error_text(e));
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(os_error_text(errno));
  return Dir(dir);
}

// The source is left with a null handle, so its destructor closes nothing and the stream is closed
// once.
Dir::Dir(Dir&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::closedir(static_cast<DIR*>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Dir::~Dir() {
  if (handle_ != nullptr) ::closedir(static_cast<DIR*>(handle_));
}

namespace {
bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}
}  // namespace

// Reads on from the stream's current position to its end, so a second call on the same Dir does
// not list the folder again.
Result<std::vector<DirEntry>> Dir::entries() {
  std::vector<DirEntry> out;
  auto* dir = static_cast<DIR*>(handle_);
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(os_error_text(errno));
      break;
    }
    if (is_dot_entry(entry->d_name)) continue;
    // Some file systems report the type as DT_UNKNOWN; then only a status call tells.
    out.push_back(DirEntry{entry->d_name, entry->d_type});
  }
  return out;
}

// A read error simply ends the list, and the entries found so far are returned.
std::vector<DirEntry> Dir::entries_lenient() {
  std::vector<DirEntry> out;
  auto* dir = static_cast<DIR*>(handle_);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_dot_entry(entry->d_name)) out.push_back(DirEntry{entry->d_name, entry->d_type});
  }
  return out;
}

// Looked up from the open folder, so it still works after that folder is renamed. Links are
// followed: the status is the target's, and a dangling link is an error.
Result<struct stat> Dir::status(const std::string& name) const {
  struct stat st {};
  if (::fstatat(::dirfd(static_cast<DIR*>(handle_)), name.c_str(), &st, 0) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return st;
}

Result<struct stat> Dir::link_status(const std::string& name) const {
  struct stat st {};
  if (::fstatat(::dirfd(static_cast<DIR*>(handle_)), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return st;
}

Result<std::string> Dir::read(const std::string& name, std::size_t limit) const {
  // O_NONBLOCK keeps a FIFO that carries a file's name from blocking the read; the limit
  // keeps an endless device from filling memory.
  Fd fd(retry_eintr([&] {
    return ::openat(::dirfd(static_cast<DIR*>(handle_)), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  }));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  return read_all(fd, limit);
}

Result<std::string> read_all(const Fd& fd, std::size_t limit) {
  // Job files are small: a stack buffer spares zero-filling and growing a string each time.
  char buffer[4096];
  std::string out;
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // Checked after appending: exactly limit bytes pass, one more fails, and the string exceeds
    // the limit by at most one buffer. Too long a file is an error, not a shortened text.
    if (out.size() > limit) return std::unexpected(os_error_text(EFBIG));
  }
  return out;
}

// An empty hook brings normal operation back, since injected then answers 0.
void testing::set_fault_hook(FaultHook hook) { fault_hook() = std::move(hook); }

}  // namespace mirovane::fs
