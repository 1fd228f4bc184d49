// The journal's documents area: each document of "Documents" as it was at its last sync, the
// uploads under way, and the documents whose failed upload the user set aside.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "journal/journal.hpp"

namespace mirovane {

/// A document at its last sync: its path relative to "Documents", its name on the storage
/// (relative to the storage folder), the storage's ETag of that version, and the local file's
/// size, modification time, inode and SHA-256 then.
struct SyncedDocument {
  std::string path;
  std::string remote_path;
  std::string etag;
  std::uint64_t size = 0;
  std::uint64_t modified_ns = 0;
  std::uint64_t inode = 0;
  std::string sha256;
  std::uint64_t synced_at = 0;
};

JournalArea documents_area();

/// Records (or replaces) a document's last sync; the caller's transaction holds it.
std::expected<void, std::string> record_synced_document(const Journal& journal, const SyncedDocument& document);
/// The last sync of one document, or none.
std::expected<std::optional<SyncedDocument>, std::string> synced_document(const Journal& journal, std::string_view path);
/// Every document's last sync.
std::expected<std::vector<SyncedDocument>, std::string> synced_documents(const Journal& journal);
/// Forgets a document (it is no longer in the workspace under that path).
std::expected<void, std::string> forget_synced_document(const Journal& journal, std::string_view path);

/// Uploads of documents have begun (each by its job: path, job id), or one has ended either way.
std::expected<void, std::string> mark_uploads_begun(const Journal& journal,
                                                    std::span<const std::pair<std::string, std::string>> uploads);
std::expected<void, std::string> mark_upload_ended(const Journal& journal, std::string_view path);
/// Every upload that began and has not ended: a pass stopped on the way leaves them.
std::expected<std::vector<std::string>, std::string> uploads_under_way(const Journal& journal);

/// The user set the document's failed upload aside: it is not queued again while its size and
/// modification time are these.
std::expected<void, std::string> dismiss_document(const Journal& journal, std::string_view path, std::uint64_t size,
                                                  std::uint64_t modified_ns);
/// The documents set aside, with the size and time they had then.
struct DismissedDocument {
  std::uint64_t size = 0;
  std::uint64_t modified_ns = 0;
};
std::expected<std::unordered_map<std::string, DismissedDocument>, std::string> dismissed_documents(const Journal& journal);

/// What the snapshot needs of the area: the size and modification time of each synced
/// document, and the documents being uploaded now.
struct DocumentSyncStates {
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> synced;  // path: size, modified_ns
  std::unordered_set<std::string> uploading;
};
std::expected<DocumentSyncStates, std::string> document_sync_states(const Journal& journal);

}  // namespace mirovane
