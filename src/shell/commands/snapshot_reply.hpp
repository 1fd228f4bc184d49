// The snapshot as the commands answer it: the workspace's folders, documents, mailboxes and
// jobs, with the signed-in session and the identity line that names its account.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "account/cloud_session.hpp"
#include "workspace/snapshot.hpp"

namespace mirovane {

struct SnapshotReply {
  WorkspaceSnapshot workspace;
  std::optional<CloudSession> cloud_session;
};

/// Reads the stored session first (its failure is the reply's), then the workspace at `root`.
std::expected<SnapshotReply, std::string> read_snapshot_reply(const std::string& root, const SecretStore& secrets,
                                                            SnapshotCache* cache);

/// The reply's compact JSON text: the snapshot's keys in field order, then "cloud_session".
std::string compact_text(const SnapshotReply& reply);

}  // namespace mirovane
