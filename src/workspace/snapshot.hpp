// The workspace snapshot: the read model of the workspace's folders, rebuilt from disk each
// time. The account's part (who is signed in) is added by the command that answers with it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "journal/journal.hpp"
#include "workspace/documents.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

struct WorkspaceFolder {
  std::string name;
  std::string path;
  std::uint64_t item_count = 0;
};

struct MailboxSummary {
  std::string name;
  std::uint64_t count = 0;
  std::uint64_t unread = 0;
  std::string sync_state;
};

struct WorkspaceStatus {
  bool initialized = true;
  std::string encryption_status;
  std::string identity_status;  // left empty here: it names the signed-in account
  std::string office_adapter;
  std::string mail_adapter;
  std::string sync_adapter;
};

struct WorkspaceSnapshot {
  std::string root_dir;
  std::vector<WorkspaceFolder> folders;
  std::vector<LocalDocument> documents;
  std::vector<MailboxSummary> mailboxes;
  std::vector<std::shared_ptr<const SyncJob>> sync_queue;
  WorkspaceStatus status;
};

/// What snapshots keep between them: the job files read, and the journal open to read.
struct SnapshotCache {
  JobFileCache job_files;
  std::mutex journal_lock;
  std::optional<Journal> journal;
  struct stat journal_status {};  // of the file the journal was opened from
};

/// Writes the snapshot's keys, in field order, into the object the writer has open; the
/// caller adds its own keys after them and closes the object.
void write_fields(json::Writer& out, const WorkspaceSnapshot& snapshot);

/// Entries directly in the folder ("." and ".." aside); 0 when it cannot be listed.
std::uint64_t count_dir_items(const std::string& folder);

/// Builds the snapshot of the workspace at `root`; writes nothing. Each document's sync state
/// comes from the sync journal: "uploading" while a pass that uploads it runs, "synced" while
/// its size and modification time are those of its last sync, "local_pending" otherwise (and
/// without a journal). With a cache, job files unchanged since an earlier snapshot are not read again and
/// the journal stays open. Fails with the file system's text when "Documents" exists but cannot
/// be listed.
std::expected<WorkspaceSnapshot, std::string> snapshot(const std::string& root, SnapshotCache* cache = nullptr);

}  // namespace mirovane
