// Where the workspace lives and the folder tree every command makes sure of first. The
// environment is read by the caller (the command context); these functions take what it found.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/folders.hpp"

namespace mirovane {

/// The error text when no Documents folder can be found.
inline constexpr char kNoDocumentsFolder[] = "Could not locate the user Documents folder.";

/// The Documents folder that the text of a user-dirs.dirs file names for the home folder
/// `home`: the value of its last XDG_DOCUMENTS_DIR line that holds a quoted "$HOME/..." or
/// absolute path; "$HOME" and "$HOME/" alone name the home folder. Lines may end in CRLF.
/// None when no line does.
std::optional<std::string> documents_dir_in_user_dirs(std::string_view text, const std::string& home);

/// The workspace root inside a Documents folder.
std::string workspace_root_in(std::string_view documents);

/// Creates each folder of the tree with its missing parents, stopping at the first failure
/// with the file system's error text.
std::expected<void, std::string> ensure_workspace(const std::string& root);

}  // namespace mirovane
