/*
 * Answers each call with a fixed error text and touches no files.
 */
#include "workspace/initialize.hpp"

namespace mirovane {

std::expected<WorkspaceSnapshot, std::string> initialize_workspace() {
  return std::unexpected(std::string("initialize_workspace is not available yet"));
}

}  // namespace mirovane
