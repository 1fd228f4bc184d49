// Which paths the app hands to the desktop: items inside the workspace, every link resolved.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mirovane {

/// One file or folder inside the workspace, ready to be handed to the desktop.
struct WorkspaceItem {
  std::string path;          // absolute, every symbolic link resolved; inside the root
  std::string name;          // the name the caller knows it by (last component, UTF-8)
  bool is_folder = false;
  std::string content_type;  // for a file the app opens: the type its extension names
};

/// What the item is wanted for: opening takes only regular files of the types the app opens;
/// showing takes any file or folder, the root included.
enum class ItemUse { open, show };

/// The name an error text gives the item at `path`: its last component, read as UTF-8 ("/"
/// for the file-system root, "The empty path" for an empty one).
std::string item_display_name(std::string_view path);

/// Resolves `path` (absolute, or relative to the root) against the workspace `root`, both with
/// every symbolic link followed. Fails, with a text naming the item, when it does not exist,
/// lies outside the root, is not a regular file or folder, or (for `open`) is not a regular
/// file of a type the app opens.
std::expected<WorkspaceItem, std::string> resolve_workspace_item(const std::string& root, std::string_view path,
                                                                 ItemUse use);

}  // namespace mirovane
