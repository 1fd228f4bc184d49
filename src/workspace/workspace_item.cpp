#include "workspace/workspace_item.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/text.hpp"
#include "workspace/document_kinds.hpp"
#include "workspace/folders.hpp"

namespace mirovane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD, what a lossy listing shows

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool inside(std::string_view real, std::string_view area) {
  if (real == area) return true;
  if (area == "/") return true;
  return real.size() > area.size() && real.starts_with(area) && real[area.size()] == '/';
}

// The area holding `real`: the innermost one, so a linked tree folder inside the root's own
// tree is opened from the folder it leads to.
const std::string* area_of(const std::string& real, const std::vector<std::string>& areas) {
  const std::string* found = nullptr;
  for (const auto& area : areas) {
    if (inside(real, area) && (found == nullptr || area.size() > found->size())) found = &area;
  }
  return found;
}

// The path with each missing component that holds U+FFFD replaced by the one entry of its
// folder whose name reads that way as UTF-8: the snapshot lists such names lossily. Components
// that exist, or match no entry or several, are kept as they are (the caller then reports the
// item as missing).
std::string find_by_listing_text(const std::string& path) {
  if (path.find(kReplacement) == std::string::npos || path.front() != '/') return path;
  std::string out;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    const std::string folder = out.empty() ? "/" : out;
    struct stat st {};
    if (component.find(kReplacement) != std::string::npos && ::lstat(fs::join(folder, component).c_str(), &st) != 0) {
      if (auto dir = fs::Dir::open(folder)) {
        std::string match;
        int matches = 0;
        for (const auto& entry : dir->entries_lenient()) {
          if (!is_valid_utf8(entry.name) && utf8_lossy(entry.name) == component) {
            match = entry.name;
            ++matches;
          }
        }
        if (matches == 1) component = match;
      }
    }
    out = fs::join(out.empty() ? "/" : out, component);
  }
  return out.empty() ? path : out;
}

// Opens `relative` beneath `area` one component at a time, never following a link: a
// component that is (or has become) a link is opened as the link itself, or fails.
fs::Result<fs::Fd> open_beneath(const std::string& area, std::string_view relative) {
  fs::Fd at(::open(area.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::unexpected(fs::os_error_text(errno));
  std::size_t start = 0;
  while (start < relative.size()) {
    auto end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string component(relative.substr(start, end - start));
    start = end + 1;
    const bool last = start >= relative.size();
    const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
    fs::Fd next(::openat(at.get(), component.c_str(), flags));
    if (!next) return std::unexpected(fs::os_error_text(errno));
    at = std::move(next);
  }
  return at;
}

fs::Result<std::string> fd_path(int fd) {
  char target[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  if (n < 0) return std::unexpected(fs::os_error_text(errno));
  if (static_cast<std::size_t>(n) >= sizeof target) return std::unexpected(fs::os_error_text(ENAMETOOLONG));
  return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

std::string item_display_name(std::string_view path) {
  const std::string_view trimmed = without_trailing_slashes(path);
  std::string_view name = fs::file_name(trimmed);
  if (trimmed.empty()) return "The empty path";
  if (name.empty()) return "/";
  return utf8_lossy(name);
}

std::expected<std::vector<std::string>, std::string> workspace_areas(const std::string& root) {
  auto real_root = fs::real_path(root);
  if (!real_root) return std::unexpected(std::move(real_root.error()));
  std::vector<std::string> areas{*real_root};
  for (const TreeFolder& folder : kWorkspaceTree) {
    struct stat st {};
    const std::string path = fs::join(*real_root, folder.path);
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    auto target = fs::real_path(path);
    if (!target) continue;  // a dangling link leads nowhere to open from
    auto target_status = fs::status(*target);
    if (target_status && S_ISDIR(target_status->st_mode)) areas.push_back(std::move(*target));
  }
  return areas;
}

std::expected<WorkspaceItem, std::string> resolve_workspace_item(const std::string& root, std::string_view path,
                                                                 ItemUse use) {
  WorkspaceItem item;
  item.name = item_display_name(path);
  if (path.empty()) return std::unexpected(item.name + " does not name a file");
  // A NUL would cut the path short in every system call.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(item.name + " does not exist");

  auto areas = workspace_areas(root);
  if (!areas) return std::unexpected(std::move(areas.error()));
  const std::string candidate = find_by_listing_text(path.front() == '/' ? std::string(path) : fs::join(root, path));
  int error_number = 0;
  auto real = fs::real_path(candidate, &error_number);
  if (!real) {
    if (error_number == ENOENT || error_number == ENOTDIR) return std::unexpected(item.name + " does not exist");
    return std::unexpected(item.name + " cannot be reached: " + real.error());
  }
  // "." and ".." name no item: the folder they lead to does.
  if (item.name == "." || item.name == "..") item.name = item_display_name(*real);
  const std::string* area = area_of(*real, *areas);
  if (area == nullptr) return std::unexpected(item.name + " is outside the workspace");

  const std::string_view relative =
      real->size() == area->size() ? std::string_view() : std::string_view(*real).substr(area->size() + (*area == "/" ? 0 : 1));
  auto opened = open_beneath(*area, relative);
  if (!opened) return std::unexpected(item.name + " changed while it was being opened: " + opened.error());
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return std::unexpected(item.name + " cannot be reached: " + fs::os_error_text(errno));
  // A link here was put in place after the path was resolved.
  if (S_ISLNK(st.st_mode)) return std::unexpected(item.name + " changed while it was being opened");
  item.is_folder = S_ISDIR(st.st_mode);
  const bool regular = S_ISREG(st.st_mode);
  if (use == ItemUse::show) {
    if (!regular && !item.is_folder) return std::unexpected(item.name + " is not a file or folder");
  } else {
    if (!regular) return std::unexpected(item.name + " is not a file");
    // The type comes from the file that is opened, not from the name of a link to it.
    const auto type = openable_content_type(fs::file_name(*real));
    if (!type) return std::unexpected(item.name + " is not a type the app opens");
    item.content_type = std::string(*type);
  }
  item.area = *area;
  item.path = std::move(*real);
  item.descriptor = std::move(*opened);
  return item;
}

std::expected<std::string, std::string> current_item_path(const WorkspaceItem& item) {
  auto now = fd_path(item.descriptor.get());
  if (!now) return std::unexpected(item.name + " cannot be reached: " + now.error());
  if (!inside(*now, item.area)) return std::unexpected(item.name + " is outside the workspace");
  return now;
}

}  // namespace mirovane
