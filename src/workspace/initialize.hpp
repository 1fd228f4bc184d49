// The initialize_workspace command: the folder tree plus the three seed files of a new workspace.
#pragma once

#include <expected>
#include <string>

#include "workspace/snapshot.hpp"

namespace mirovane {

/// Prepares the tree, writes each missing seed file and returns the snapshot.
std::expected<WorkspaceSnapshot, std::string> initialize_workspace();

}  // namespace mirovane
