#include "sync/file_jobs.hpp"

#include <sys/stat.h>

#include <map>

#include "base/fs.hpp"
#include "workspace/document_kinds.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {
namespace {

// A job that still has its upload ahead of it.
bool is_pending(const std::string& state) {
  return state == job_state::kQueued || state == job_state::kUploading || state == job_state::kRetrying ||
         state == job_state::kFailed;
}

// The newest of the jobs (oldest first, as read) for each document name.
std::map<std::string, const JobFile*> newest_jobs(const std::vector<JobFile>& jobs) {
  std::map<std::string, const JobFile*> out;
  for (const auto& job : jobs) out.insert_or_assign(uploaded_document(job), &job);
  return out;
}

}  // namespace

std::string uploaded_document(const JobFile& job) {
  const std::string title = job.text("title");
  return title.starts_with("Upload ") ? title.substr(7) : title;
}

std::uint64_t queue_changed_documents(const std::string& root) {
  return queue_changed_documents(root, read_job_files(root, "file_upload"));
}

std::uint64_t queue_changed_documents(const std::string& root, const std::vector<JobFile>& jobs) {
  auto dir = fs::Dir::open(fs::join(root, "Documents"));
  if (!dir) return 0;
  const auto newest = newest_jobs(jobs);
  std::uint64_t queued = 0;
  for (const auto& entry : dir->entries_lenient()) {
    if (!is_document_name(entry.name) || entry.name.front() == '.') continue;
    auto st = dir->status(entry.name);
    if (!st || !S_ISREG(st->st_mode)) continue;
    const auto it = newest.find(entry.name);
    std::string detail = "Added to Documents and waiting to be uploaded.";
    json::Value base = nullptr, remote = nullptr;
    if (it != newest.end()) {
      const JobFile& last = *it->second;
      if (is_pending(last.text("state"))) continue;
      // The modification time to the nanosecond where the job has it: an edit that keeps the
      // size within the second of the upload is still an edit.
      const bool same_ns = !last.value.contains("uploaded_modified_ns") ||
                           last.number("uploaded_modified_ns") == static_cast<std::uint64_t>(st->st_mtim.tv_nsec);
      const bool same = last.number("uploaded_size") == static_cast<std::uint64_t>(st->st_size) &&
                        last.number("uploaded_modified_at") == static_cast<std::uint64_t>(st->st_mtim.tv_sec) &&
                        same_ns;
      if (last.text("state") != job_state::kUploaded || same) continue;
      base = last.text("etag");
      remote = last.text("remote_name");
      detail = "Changed in the workspace and waiting to be uploaded.";
    }
    auto added = append_sync_job(root, "file_upload", "Upload " + entry.name, detail);
    if (!added) continue;
    if (!base.is_null()) {
      if (auto job = read_job_file(fs::join(fs::join(root, "SyncQueue"), added->id + ".json"))) {
        job->set("etag_base", base);
        job->set("remote_name", remote);
        (void)write_job_file(*job);
      }
    }
    ++queued;
  }
  return queued;
}

}  // namespace mirovane
