#include "workspace/workspace_item.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "workspace/document_kinds.hpp"

namespace mirovane {
namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool inside(std::string_view real, std::string_view real_root) {
  if (real == real_root) return true;
  if (real_root == "/") return true;
  return real.size() > real_root.size() && real.starts_with(real_root) && real[real_root.size()] == '/';
}

}  // namespace

std::string item_display_name(std::string_view path) {
  const std::string_view trimmed = without_trailing_slashes(path);
  std::string_view name = fs::file_name(trimmed);
  if (trimmed.empty()) return "The empty path";
  if (name.empty()) return "/";
  return utf8_lossy(name);
}

std::expected<WorkspaceItem, std::string> resolve_workspace_item(const std::string& root, std::string_view path,
                                                                 ItemUse use) {
  WorkspaceItem item;
  item.name = item_display_name(path);
  if (path.empty()) return std::unexpected(item.name + " does not name a file");
  // A NUL would cut the path short in every system call.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(item.name + " does not exist");

  auto real_root = fs::real_path(root);
  if (!real_root) return std::unexpected(std::move(real_root.error()));
  const std::string candidate = path.front() == '/' ? std::string(path) : fs::join(root, path);
  int error_number = 0;
  auto real = fs::real_path(candidate, &error_number);
  if (!real) {
    if (error_number == ENOENT || error_number == ENOTDIR) return std::unexpected(item.name + " does not exist");
    return std::unexpected(item.name + " cannot be reached: " + real.error());
  }
  // "." and ".." name no item: the folder they lead to does.
  if (item.name == "." || item.name == "..") item.name = item_display_name(*real);
  if (!inside(*real, *real_root)) return std::unexpected(item.name + " is outside the workspace");

  auto st = fs::status(*real);
  if (!st) return std::unexpected(item.name + " cannot be reached: " + st.error());
  item.is_folder = S_ISDIR(st->st_mode);
  const bool regular = S_ISREG(st->st_mode);
  if (use == ItemUse::show) {
    if (!regular && !item.is_folder) return std::unexpected(item.name + " is not a file or folder");
  } else {
    if (!regular) return std::unexpected(item.name + " is not a file");
    // The type comes from the file that is opened, not from the name of a link to it.
    const auto type = openable_content_type(fs::file_name(*real));
    if (!type) return std::unexpected(item.name + " is not a type the app opens");
    item.content_type = std::string(*type);
  }
  item.path = std::move(*real);
  return item;
}

}  // namespace mirovane
