// The sync queue: one JSON file per job in "SyncQueue", read back newest first.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <time.h>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"

namespace mirovane {

struct SyncJob {
  std::string id;
  std::string kind;
  std::string title;
  std::string detail;
  std::uint64_t created_at = 0;
  std::string state;
  // Of an upload that is done: the file's size and modification time (seconds) as uploaded.
  // Kept in the job file by the delivery pass; not part of the job as the bridge sends it.
  std::uint64_t uploaded_size = 0;
  std::uint64_t uploaded_modified_at = 0;
  // Of a message: the outbox file the pass paired it with (empty until then).
  std::string message;
};

/// Writes a new job file "{kind}-{T}.json" in root/"SyncQueue" and returns the stored job.
/// A job never replaces another: when that name is taken the job is stored as
/// "{kind}-{T}-{n}.json" (n from 2) with the matching id. Fails with the file system's text.
std::expected<SyncJob, std::string> append_sync_job(const std::string& root, const std::string& kind,
                                                    const std::string& title, const std::string& detail);

/// The place of a job among those queued in the same second, from its id: "kind-T" is the first,
/// "kind-T-n" the n-th (as `append_sync_job` names them); any other id counts as the first.
std::uint64_t place_in_second(std::string_view id);

/// Every readable job file, newest first (equal times keep listing order). Never fails:
/// unreadable, non-UTF-8 and invalid files are left out.
std::vector<SyncJob> read_sync_queue(const std::string& root);

/// The jobs of the queue and the number of entries in its folder, from one listing.
struct SyncQueueScan {
  std::vector<SyncJob> jobs;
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
    std::optional<SyncJob> job;  // none: the file is not a job
  };
  std::mutex lock;
  std::string folder;                                     // the folder the entries come from
  std::unordered_map<std::string, Entry> entries;  // by file name
  /// The time a scan compares the files' change times with: the system's real-time clock.
  std::function<timespec()> clock = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  };
};

/// Every readable job with the folder's entry count; with a cache, unchanged job files are
/// taken from it and the cache keeps only the files of this listing.
SyncQueueScan scan_sync_queue(const std::string& root, JobFileCache* cache = nullptr);

/// The job file's text: sorted keys, two-space indentation.
std::string job_file_text(const SyncJob& job);

/// The job as it crosses the bridge, keys in field order.
json::Record to_record(const SyncJob& job);

/// A job read from a job file's text; an error text when it is not valid JSON.
std::expected<SyncJob, std::string> parse_job_file(std::string_view text);

/// A job built from one parsed file, with the fallbacks for missing or mistyped keys.
SyncJob job_from_value(const json::Value& value);

}  // namespace mirovane
