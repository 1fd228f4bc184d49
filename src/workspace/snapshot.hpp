// The workspace snapshot: the one read model of the workspace, rebuilt from disk each time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "account/cloud_session.hpp"
#include "base/json.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

struct WorkspaceFolder {
  std::string name;
  std::string path;
  std::uint64_t item_count = 0;
};

struct LocalDocument {
  std::string name;
  std::string kind;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_at = 0;
  std::string sync_state;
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
  std::string identity_status;
  std::string office_adapter;
  std::string mail_adapter;
  std::string sync_adapter;
};

struct WorkspaceSnapshot {
  std::string root_dir;
  std::vector<WorkspaceFolder> folders;
  std::vector<LocalDocument> documents;
  std::vector<MailboxSummary> mailboxes;
  std::vector<SyncJob> sync_queue;
  WorkspaceStatus status;
  std::optional<CloudSession> cloud_session;
};

json::Record to_record(const LocalDocument& document);
json::Record to_record(const WorkspaceSnapshot& snapshot);

/// The snapshot's compact JSON text: the same bytes as json::compact(to_record(snapshot)),
/// written without the record (a snapshot may carry tens of thousands of items).
std::string compact_text(const WorkspaceSnapshot& snapshot);

/// Entries directly in the folder ("." and ".." aside); 0 when it cannot be listed.
std::uint64_t count_dir_items(const std::string& folder);

/// One file described as a document; the file system's text when its status cannot be read.
std::expected<LocalDocument, std::string> document_from_path(const std::string& path);

/// The document kind for an extension (any case): "spreadsheet", "presentation", "pdf" or
/// "document".
std::string document_kind(std::string_view file_name);

/// Builds the snapshot of the workspace at `root`; writes nothing. With a cache, job files
/// unchanged since an earlier snapshot are not read again.
std::expected<WorkspaceSnapshot, std::string> snapshot(const std::string& root, JobFileCache* cache = nullptr);

/// The job files this process has read, shared by the commands that return a snapshot.
JobFileCache& job_file_cache();

/// The command: prepares the workspace and returns its snapshot.
std::expected<WorkspaceSnapshot, std::string> get_workspace_snapshot();

}  // namespace mirovane
