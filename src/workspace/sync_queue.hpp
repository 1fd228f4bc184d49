// The sync queue: one JSON file per job in "SyncQueue". A job is one typed record, read by one
// reader and written by one writer; the snapshot, the commands and the passes all use them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <time.h>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"

namespace mirovane {

/// The kinds of work the queue holds.
inline constexpr std::string_view kMailSendKind = "mail_send";
inline constexpr std::string_view kFileUploadKind = "file_upload";

/// Where a job is: waiting, under way, done, waiting to retry, or needing the user. A stored
/// state this program does not know is `other` (its text is kept and shown as it is).
enum class JobState : std::uint8_t { queued, sending, sent, retrying, failed, unconfirmed, uploading, uploaded, other };

/// How far the work of a job got, and so, for a failed job, where it failed. Mail: the
/// connection (greeting, TLS, log-in), the sender, the recipients, the message's data, the
/// body handed over, the server's acceptance, the copy filed in Sent. Files: the upload, the
/// conflict copy.
enum class JobStage : std::uint8_t {
  none,
  queued,
  connecting,
  sender,
  recipients,
  data,
  body_sent,
  accepted,
  filed,
  uploading,
  conflict_copy,
};

/// Why a failed job failed, which says who can mend it: the settings (sign-in, certificate,
/// sender), the message, the file, the server itself, or the workspace (a job that names
/// something outside it).
enum class FailureKind : std::uint8_t { none, settings, message, file, server, workspace };

/// What a done job ended with: the work done, or done with a conflict copy beside it.
enum class JobResult : std::uint8_t { none, done, conflict_copy };

/// What identifies a file a job is about: a file given the same name later has another inode,
/// size or modification time.
struct FileIdentity {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t modified_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of a file from its status.
FileIdentity identity_of(const struct stat& st);

/// The stored form this program writes. Files without a "format" key are those of the
/// program's first form; they are read once in that form and written again in this one.
inline constexpr std::uint64_t kJobFormat = 2;

struct SyncJob {
  // The six keys of the stored form and of the snapshot.
  std::string id;
  std::string kind;
  std::string title;
  std::string detail;
  std::uint64_t created_at = 0;
  JobState state = JobState::queued;
  std::string unknown_state;  // the stored text when `state` is `other`

  // The pass's own.
  std::uint64_t format = kJobFormat;  // 1 for a file of the first form
  JobStage stage = JobStage::none;
  std::uint64_t attempts = 0;
  std::uint64_t next_attempt_at = 0;  // seconds since 1970; 0 for "now"
  std::uint64_t changed_at = 0;       // the last change of state
  FailureKind failure = FailureKind::none;
  std::string failure_text;  // the library's or the server's own words for the failure
  JobResult result = JobResult::none;

  // A message: its plain file name in "Mail/Outbox", the file's identity recorded when the job
  // was queued (and again just before it was sent), the Message-ID it goes with, the name of its
  // copy in "Mail/Sent" and when it was sent.
  std::string message;
  std::optional<FileIdentity> message_file;
  std::string message_id;
  std::string sent_copy;
  std::uint64_t sent_at = 0;

  // A document: its path relative to "Documents", the name it has on the storage, the
  // storage's ETag of the version uploaded (and of the version an edit replaces), the size and
  // modification time uploaded, when, and the name of the conflict copy it ended as.
  std::string document;
  std::string remote_name;
  std::string etag;
  std::string etag_base;
  std::uint64_t uploaded_size = 0;
  std::uint64_t uploaded_modified_at = 0;
  std::uint64_t uploaded_modified_ns = 0;
  std::uint64_t uploaded_at = 0;
  std::string conflict_copy;
};

/// The stored names of the states, stages, failure kinds and results ("queued", "body_sent",
/// "settings", "conflict_copy"...).
std::string_view state_name(JobState state);
std::string_view stage_name(JobStage stage);
std::string_view failure_name(FailureKind failure);
std::string_view result_name(JobResult result);
/// The state as the job shows it: its name, or the stored text of an unknown one.
std::string state_text(const SyncJob& job);
/// A state from its stored name; `other` for any other text.
JobState state_from_name(std::string_view name);

/// Done with: the message sent, the document uploaded.
bool is_done(JobState state);
/// Waiting for a pass: queued, or waiting to retry.
bool is_waiting(JobState state);

/// The job file's text: sorted keys, two-space indentation; the pass's fields only where they
/// hold something.
std::string job_file_text(const SyncJob& job);

/// A job read from a job file's text, with the fallbacks for missing or mistyped keys (of the
/// six: "job", "sync", "Sync job", "", 0, "queued"); an error text when it is not valid JSON.
/// A file of the first form gets its document from its title ("Upload NAME"): the only title
/// ever read for what it names.
std::expected<SyncJob, std::string> parse_job_file(std::string_view text);

/// A job built from one parsed file, with the same fallbacks.
SyncJob job_from_value(const json::Value& value);

/// The job as the snapshot sends it: the six keys, in field order.
json::Record to_record(const SyncJob& job);

/// The job's whole record as the page's Sync view reads it, keys in field order.
json::Record to_full_record(const SyncJob& job);

/// The biggest job file read; a bigger one is no job of ours.
inline constexpr std::size_t kMaxJobFileBytes = 16u << 20;

/// Writes a new job file "{kind}-{T}.json" in root/"SyncQueue" for `job` (its kind, title,
/// detail and what it names), with the id and time of queueing set here, and returns the stored
/// job. A job never replaces another: when that name is taken the job is stored as
/// "{kind}-{T}-{n}.json" (n from 2) with the matching id. Fails with the file system's text.
std::expected<SyncJob, std::string> append_sync_job(const std::string& root, SyncJob job);

/// The same for a job of only the six keys.
std::expected<SyncJob, std::string> append_sync_job(const std::string& root, const std::string& kind,
                                                    const std::string& title, const std::string& detail);

/// Replaces the job's file durably with the job; the file is the one its id names. Fails with
/// the file system's text (nothing of the job has changed on disk then).
std::expected<void, std::string> write_sync_job(const std::string& root, const SyncJob& job);

/// Removes the job's file. A job that is gone already is no failure.
std::expected<void, std::string> remove_sync_job_file(const std::string& root, const std::string& id);

/// Whether a job id is one the queue could have named ("kind-T" or "kind-T-n", or any other
/// plain file stem): nothing with "/", NUL, a leading dot, or empty.
bool is_job_id(std::string_view id);

/// The place of a job among those queued in the same second, from its id: "kind-T" is the first,
/// "kind-T-n" the n-th (as `append_sync_job` names them); any other id counts as the first.
std::uint64_t place_in_second(std::string_view id);

/// Every readable job file, newest first: by time of queueing, then by the place in its second,
/// then in listing order. Never fails: unreadable, non-UTF-8 and invalid files are left out.
std::vector<SyncJob> read_sync_queue(const std::string& root);

/// The job with this id, or none.
std::optional<SyncJob> find_sync_job(const std::string& root, const std::string& id);

/// The jobs of the queue and the number of entries in its folder, from one listing.
struct SyncQueueScan {
  std::vector<std::shared_ptr<const SyncJob>> jobs;  // shared with the cache: a scan copies no job
  std::uint64_t entries = 0;
};

/// Job files read by earlier scans, so that a scan reads only the files that changed: an entry
/// is used while the file's device, inode, size, modification and change times are as they were.
/// A file whose change time is less than two seconds before the scan is read every time, since
/// two writes within the file system's clock tick can leave the same times. Safe to share
/// between threads.
struct JobFileCache {
  struct Entry {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    std::shared_ptr<const SyncJob> job;  // none: the file is not a job
  };
  std::mutex lock;
  std::string folder;                              // the folder the entries come from
  std::unordered_map<std::string, Entry> entries;  // by file name
  /// The time a scan compares the files' change times with: the system's real-time clock.
  std::function<timespec()> clock = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  };
};

/// Every readable job with the folder's entry count, in the order of read_sync_queue; with a
/// cache, unchanged job files are taken from it and the cache keeps only the files of this
/// listing.
SyncQueueScan scan_sync_queue(const std::string& root, JobFileCache* cache = nullptr);

}  // namespace mirovane
