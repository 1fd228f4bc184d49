#include "desktop/trash.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "base/fs.hpp"
#include "base/glib.hpp"
#include "workspace/workspace_item.hpp"

namespace mirovane {
namespace {

std::string message_of(const glib::Error& error) { return error ? std::string(error->message) : std::string("unknown error"); }

struct TrashFolder {
  std::string folder;  // holds files/ and info/
  std::string top;     // what relative paths of its info files start from ("" for the home trash)
};

struct TrashEntry {
  std::string folder;
  std::string name;
  std::string deleted;  // DeletionDate, which sorts by time
};

// The trash folders a file from `path` may be in: the home trash, and those at the top of the
// file system the path is on.
std::vector<TrashFolder> trash_folders(const std::string& path) {
  std::vector<TrashFolder> out = {{std::string(g_get_user_data_dir()) + "/Trash", ""}};
  std::string top = fs::parent_of(path);
  struct stat st {};
  if (::stat(top.c_str(), &st) != 0) return out;
  const dev_t device = st.st_dev;
  for (std::string up = fs::parent_of(top); up != top; top = up, up = fs::parent_of(top)) {
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
  }
  const std::string uid = std::to_string(::getuid());
  out.push_back({fs::join(top, ".Trash-" + uid), top});
  out.push_back({fs::join(top, ".Trash/" + uid), top});
  return out;
}

// Path and DeletionDate of a .trashinfo file; relative paths start at `top`.
std::optional<std::pair<std::string, std::string>> read_trash_info(std::string_view text, const std::string& top) {
  std::string path, date;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("Path=")) {
      const glib::CharPtr unescaped(g_uri_unescape_string(std::string(line.substr(5)).c_str(), nullptr));
      if (unescaped) path = unescaped.get();
    } else if (line.starts_with("DeletionDate=")) {
      date = std::string(line.substr(13));
    }
  }
  if (path.empty()) return std::nullopt;
  if (path.front() != '/') path = fs::join(top, path);
  return std::pair{path, date};
}

}  // namespace

std::expected<std::string, std::string> trash_workspace_item(const std::string& root, std::string_view path) {
  auto item = resolve_workspace_item(root, path, ItemUse::show);
  if (!item) return std::unexpected(std::move(item.error()));
  if (item->is_folder) return std::unexpected(item->name + " is a folder; only files go to the Trash from here");
  // The path the checked descriptor names now: what was checked is what goes.
  auto current = current_item_path(*item);
  if (!current) return std::unexpected(std::move(current.error()));
  const glib::Object<GFile> file(g_file_new_for_path(current->c_str()));
  GError* raw = nullptr;
  if (!g_file_trash(file.get(), nullptr, &raw)) {
    const glib::Error error(raw);
    return std::unexpected(item->name + " could not be moved to the Trash: " + message_of(error));
  }
  return std::move(*current);
}

std::expected<void, std::string> restore_from_trash(const std::string& root, const std::string& original) {
  const std::string name(fs::file_name(original));
  // What goes back goes into the workspace only: the Trash holds the user's other files too.
  const std::string folder = fs::parent_of(original);
  auto into = resolve_workspace_item(root, folder, ItemUse::show);
  if (!into) return std::unexpected(std::move(into.error()));
  if (!into->is_folder || into->path != folder) {
    return std::unexpected(name + " was not in the workspace; it is put back from the Trash only by the desktop");
  }
  if (fs::exists(original)) return std::unexpected("A file named " + name + " already exists");
  // The Trash as the desktop keeps it (the freedesktop.org layout GIO writes): trash:/// itself
  // needs the desktop's virtual file system, which may not run.
  std::optional<TrashEntry> newest;
  for (const auto& trash : trash_folders(original)) {
    auto dir = fs::Dir::open(trash.folder + "/info");
    if (!dir) continue;
    for (const auto& entry : dir->entries_lenient()) {
      if (!entry.name.ends_with(".trashinfo")) continue;
      auto text = dir->read(entry.name, 64 * 1024);
      if (!text) continue;
      auto info = read_trash_info(*text, trash.top);
      if (!info || info->first != original) continue;
      if (!newest || info->second >= newest->deleted) {
        newest = TrashEntry{trash.folder, entry.name.substr(0, entry.name.size() - 10), info->second};
      }
    }
  }
  if (!newest) return std::unexpected(name + " is no longer in the Trash");
  const std::string stored = newest->folder + "/files/" + newest->name;
  // No overwriting: a name taken meanwhile stays as it is.
  if (::renameat2(AT_FDCWD, stored.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return std::unexpected("A file named " + name + " already exists");
    const glib::Object<GFile> from(g_file_new_for_path(stored.c_str()));
    const glib::Object<GFile> to(g_file_new_for_path(original.c_str()));
    GError* raw = nullptr;
    if (!g_file_move(from.get(), to.get(), G_FILE_COPY_NOFOLLOW_SYMLINKS, nullptr, nullptr, nullptr, &raw)) {
      const glib::Error error(raw);
      if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_EXISTS)) {
        return std::unexpected("A file named " + name + " already exists");
      }
      return std::unexpected(name + " could not be put back: " + message_of(error));
    }
  }
  (void)fs::remove_file(newest->folder + "/info/" + newest->name + ".trashinfo");
  return {};
}

}  // namespace mirovane
