// Where the workspace lives and the folder tree every command makes sure of first.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mirovane {

inline constexpr std::string_view kWorkspaceFolderName = "Mirovane Offline Workspace";

/// The folders of the tree, in the order they are created.
inline constexpr std::array<std::string_view, 12> kWorkspaceFolders = {
    "Documents",   "Templates",    "Shared",       "Mail/Inbox",       "Mail/Sent", "Mail/Drafts",
    "Mail/Archive", "Mail/Trash", "Mail/Outbox", "Mail/Attachments", "SyncQueue", "Metadata"};

/// The user's Documents folder from XDG_DOCUMENTS_DIR in user-dirs.dirs, or none.
std::optional<std::string> user_documents_dir();

/// The workspace root inside the Documents folder; fails with
/// "Could not locate the user Documents folder." when there is none. Creates nothing.
std::expected<std::string, std::string> workspace_root();

/// Creates each folder of the tree with its missing parents, stopping at the first failure
/// with the file system's error text.
std::expected<void, std::string> ensure_workspace(const std::string& root);

/// workspace_root followed by ensure_workspace: the first step of every command.
std::expected<std::string, std::string> prepare_workspace();

}  // namespace mirovane
