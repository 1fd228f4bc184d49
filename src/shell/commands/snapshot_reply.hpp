// The snapshot as the commands answer it: the workspace's folders, documents, mailboxes and
// jobs, with the signed-in session and the identity line that names its account.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "account/cloud_session.hpp"
#include "workspace/snapshot.hpp"

namespace mirovane {

struct SnapshotReply {
  WorkspaceSnapshot workspace;
  std::optional<CloudSession> cloud_session;
};

using SnapshotRead = std::expected<SnapshotReply, std::string>;

/// Reads the stored session first (its failure is the reply's), then the workspace at `root`.
SnapshotRead read_snapshot_reply(const std::string& root, const SecretStore& secrets, SnapshotCache* cache);

/// The same, answered through `done` on the thread-default main context of the call: the
/// session file and the workspace are read at once, the answer comes once the secret store has
/// given the token (at once when it is not asked).
void read_snapshot_reply_async(const std::string& root, const SecretStore& secrets, SnapshotCache* cache,
                               std::function<void(SnapshotRead)> done);

/// The reply's compact JSON text: the snapshot's keys in field order, then "cloud_session".
std::string compact_text(const SnapshotReply& reply);

}  // namespace mirovane
