// First-run seeding: what the initialize_workspace command adds to the folder tree.
#pragma once

#include <expected>
#include <string>

#include "shell/commands/snapshot_reply.hpp"

namespace mirovane {

/// Clears the temporary files that a write killed half-way left behind in the folders written
/// whole, then writes each missing seed file: the welcome document, the welcome draft and the
/// read-me. Never replaces a file; fails with the first error text met.
std::expected<void, std::string> seed_workspace(const std::string& root);

/// The initialize_workspace command's work on a prepared root: the seeds, then the snapshot.
SnapshotRead initialize_workspace(const std::string& root, const SecretStore& secrets, SnapshotCache* cache);

/// The same, answered as read_snapshot_reply_async answers; the seeds are written at once.
void initialize_workspace_async(const std::string& root, const SecretStore& secrets, SnapshotCache* cache,
                                std::function<void(SnapshotRead)> done);

}  // namespace mirovane
