#include "desktop/trash.hpp"

#include <gio/gio.h>

#include "base/fs.hpp"
#include "base/glib.hpp"
#include "workspace/workspace_item.hpp"

namespace mirovane {
namespace {

std::string message_of(const glib::Error& error) { return error ? std::string(error->message) : std::string("unknown error"); }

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

std::expected<void, std::string> restore_from_trash(const std::string& original) {
  const std::string name(fs::file_name(original));
  if (fs::exists(original)) return std::unexpected("A file named " + name + " already exists");
  const glib::Object<GFile> trash(g_file_new_for_uri("trash:///"));
  GError* raw = nullptr;
  const glib::Object<GFileEnumerator> children(g_file_enumerate_children(
      trash.get(), "standard::name,trash::orig-path,trash::deletion-date", G_FILE_QUERY_INFO_NONE, nullptr, &raw));
  const glib::Error error(raw);
  if (!children) return std::unexpected(name + " could not be found in the Trash: " + message_of(error));
  // The newest of the items trashed from that path.
  glib::Object<GFile> newest;
  std::string newest_date;
  while (GFileInfo* info = g_file_enumerator_next_file(children.get(), nullptr, nullptr)) {
    const glib::Object<GFileInfo> held(info);
    const char* orig = g_file_info_get_attribute_byte_string(info, "trash::orig-path");
    const char* date = g_file_info_get_attribute_string(info, "trash::deletion-date");
    if (orig == nullptr || original != orig) continue;
    const std::string when = date != nullptr ? date : "";
    if (!newest || when >= newest_date) {
      newest = glib::Object<GFile>(g_file_get_child(trash.get(), g_file_info_get_name(info)));
      newest_date = when;
    }
  }
  if (!newest) return std::unexpected(name + " is no longer in the Trash");
  const glib::Object<GFile> target(g_file_new_for_path(original.c_str()));
  GError* move_raw = nullptr;
  // No overwriting: a name taken meanwhile stays as it is.
  if (!g_file_move(newest.get(), target.get(), G_FILE_COPY_NOFOLLOW_SYMLINKS, nullptr, nullptr, nullptr, &move_raw)) {
    const glib::Error move_error(move_raw);
    if (move_error && g_error_matches(move_error.get(), G_IO_ERROR, G_IO_ERROR_EXISTS)) {
      return std::unexpected("A file named " + name + " already exists");
    }
    return std::unexpected(name + " could not be put back: " + message_of(move_error));
  }
  return {};
}

}  // namespace mirovane
