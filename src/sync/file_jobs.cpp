/*
 * Compares the regular files in the documents folder with the size and modification time the
 * journal last recorded, and appends an upload job for those that differ. Both entry points share
 * queue_from: the one for a pass stops the pass when the journal cannot be read or a job cannot be
 * stored, the other opens the journal itself and goes on with what it could read. File contents
 * are not read here. Jobs stored before a failure stay in the queue, and a later scan skips their
 * documents while those jobs are pending.
 */
#include "sync/file_jobs.hpp"

#include <sys/stat.h>

#include <unordered_map>
#include <unordered_set>

#include "base/fs.hpp"
#include "journal/documents.hpp"
#include "workspace/document_kinds.hpp"
#include "workspace/job_targets.hpp"

namespace mirovane {
namespace {

constexpr char kNewDetail[] = "Added to Documents and waiting to be uploaded.";
constexpr char kChangedDetail[] = "Changed in the workspace and waiting to be uploaded.";

// A job that still has its upload ahead of it, or needs the user: no other is queued beside it.
bool is_pending(JobState state) {
  // A failed job counts too, so an edit made after a failed upload adds no second job for the same
  // document.
  return state == JobState::queued || state == JobState::uploading || state == JobState::retrying ||
         state == JobState::failed;
}

// A document of the journal's, with what a change is compared to.
struct Known {
  std::uint64_t size = 0;
  std::uint64_t modified_ns = 0;
  // The ETag and the remote path take no part in the comparison; they are only copied into the
  // job.
  std::string etag;
  std::string remote_path;
};

// Returns how many jobs were stored. The first one that cannot be stored ends the scan, with the
// reason in failure if the caller gave a place for it. A folder that cannot be opened counts as
// nothing to queue.
std::uint64_t queue_from(const std::string& root, const std::unordered_map<std::string, Known>& known,
                         const std::unordered_map<std::string, DismissedDocument>& dismissed, std::vector<SyncJob>& jobs,
                         std::string* failure) {
  std::unordered_set<std::string> waiting;
  for (const SyncJob& job : jobs) {
    if (job.kind == kFileUploadKind && is_pending(job.state)) waiting.insert(job.document);
  }
  auto dir = fs::Dir::open(fs::join(root, kDocumentsFolder));
  if (!dir) return 0;
  std::uint64_t queued = 0;
  for (const auto& entry : dir->entries_lenient()) {
    // Only documents, and never our own half-written files (".NAME.tmp-...").
    if (!is_document_name(entry.name) || fs::is_temp_name(entry.name) || waiting.contains(entry.name)) continue;
    // A link is never followed, so never uploaded: the link's own status.
    const auto st = dir->link_status(entry.name);
    if (!st || !S_ISREG(st->st_mode)) continue;
    const FileIdentity now = identity_of(*st);
    const auto last = known.find(entry.name);
    // Both values must match to skip: a document synced at 1200 bytes and saved again at 1200
    // bytes is still queued, because its modified_ns moved.
    if (last != known.end() && last->second.size == now.size && last->second.modified_ns == now.modified_ns) continue;
    // The dismissal holds for the exact size and time it was made at, so the next save of the
    // document lifts it.
    if (const auto set = dismissed.find(entry.name);
        set != dismissed.end() && set->second.size == now.size && set->second.modified_ns == now.modified_ns) {
      continue;
    }
    SyncJob job;
    job.kind = std::string(kFileUploadKind);
    job.title = "Upload " + entry.name;
    job.document = entry.name;
    job.detail = kNewDetail;
    if (last != known.end()) {
      job.detail = kChangedDetail;
      job.etag_base = last->second.etag;
      job.remote_name = last->second.remote_path;
    }
    auto added = append_sync_job(root, std::move(job));
    if (!added) {
      if (failure != nullptr) *failure = added.error();
      return queued;
    }
    jobs.insert(jobs.begin(), std::move(*added));
    ++queued;
  }
  return queued;
}

std::unordered_map<std::string, Known> known_documents(const std::vector<SyncedDocument>& synced) {
  std::unordered_map<std::string, Known> out;
  for (const auto& d : synced) out.emplace(d.path, Known{d.size, d.modified_ns, d.etag, d.remote_path});
  return out;
}

}  // namespace

bool queue_changed_documents(Pass& pass, std::vector<SyncJob>& jobs) {
  if (!journal_ready(pass)) return false;
  auto synced = synced_documents(*pass.journal);
  auto dismissed = dismissed_documents(*pass.journal);
  if (!synced || !dismissed) {
    pass.report.stopped = "The sync journal cannot be read: " + (!synced ? synced.error() : dismissed.error());
    return false;
  }
  // A count of zero is also what an unchanged folder gives, so the text is what tells a failed
  // store from nothing to do.
  std::string failure;
  queue_from(pass.root, known_documents(*synced), *dismissed, jobs, &failure);
  if (!failure.empty()) {
    pass.report.stopped = "The sync state could not be stored: " + failure;
    return false;
  }
  return true;
}

std::uint64_t queue_changed_documents(const std::string& root) {
  auto jobs = read_sync_queue(root);
  std::unordered_map<std::string, Known> known;
  std::unordered_map<std::string, DismissedDocument> dismissed;
  // Without a readable journal both maps stay empty, and each document with no pending job is
  // queued as new, with no ETag as its base.
  if (auto journal = open_journal_to_read(root)) {
    if (auto synced = synced_documents(*journal)) known = known_documents(*synced);
    if (auto set = dismissed_documents(*journal)) dismissed = std::move(*set);
  }
  return queue_from(root, known, dismissed, jobs, nullptr);
}

}  // namespace mirovane
