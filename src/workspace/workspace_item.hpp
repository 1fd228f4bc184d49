// Which items the app hands to the desktop: files and folders inside the workspace, every link
// resolved, each held by a descriptor opened without following links.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"

namespace mirovane {

/// One file or folder inside the workspace, ready to be handed to the desktop.
struct WorkspaceItem {
  std::string path;          // absolute, every symbolic link resolved; inside the workspace
  std::string name;          // the name the caller knows it by (last component, UTF-8)
  bool is_folder = false;
  std::string content_type;  // for a file the app opens: the type its extension names
  std::string area;          // the folder of the workspace it lies in (the root, or a tree folder)
  fs::Fd descriptor;         // the checked item itself (O_PATH), opened beneath `area`
};

/// What the item is wanted for: opening takes only regular files of the types the app opens;
/// showing takes any file or folder, the root included.
enum class ItemUse { open, show };

/// The name an error text gives the item at `path`: its last component, read as UTF-8 ("/"
/// for the file-system root, "The empty path" for an empty one).
std::string item_display_name(std::string_view path);

/// Where the workspace at `root` lies on disk: the root with every link resolved, then each
/// folder of the tree that is a link, resolved once (a "Documents" linked to another disk is
/// part of the workspace). Fails with the file system's text when the root cannot be resolved.
std::expected<std::vector<std::string>, std::string> workspace_areas(const std::string& root);

/// Resolves `path` (absolute, or relative to the root) against the workspace `root`. A path
/// the snapshot gave for a name that is not UTF-8 (with U+FFFD in place of its bytes) finds the
/// one file whose name reads that way. The item is then opened one component at a time from
/// its area without following links, and every check runs on that descriptor: a component
/// swapped for a link meanwhile fails the call. Fails, with a text naming the item, when it does
/// not exist, lies outside the workspace, is not a regular file or folder, or (for `open`) is
/// not a regular file of a type the app opens.
std::expected<WorkspaceItem, std::string> resolve_workspace_item(const std::string& root, std::string_view path,
                                                                 ItemUse use);

/// The path the item's descriptor names now, when it is still inside its area; otherwise the
/// text of the failure. What a launch by path hands over.
std::expected<std::string, std::string> current_item_path(const WorkspaceItem& item);

}  // namespace mirovane
