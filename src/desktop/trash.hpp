// The desktop's Trash (GIO): workspace files moved there instead of deleted, and put back.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mirovane {

/// Moves the item at `path` (inside the workspace `root` by the rule of the desktop commands:
/// every link resolved, a regular file) to the desktop's Trash, never a plain delete. Returns
/// the path it had, which restore_from_trash takes.
std::expected<std::string, std::string> trash_workspace_item(const std::string& root, std::string_view path);

/// Puts the file most recently trashed from `original` back under its name. Only into a folder
/// inside the workspace `root` (the rule of the desktop commands); refused with a clear text when
/// the name was taken meanwhile or nothing of that name is in the Trash.
std::expected<void, std::string> restore_from_trash(const std::string& root, const std::string& original);

}  // namespace mirovane
