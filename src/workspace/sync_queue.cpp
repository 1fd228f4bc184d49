/*
 * Stores sync jobs as single JSON files in "SyncQueue" and reads them back as a list sorted by
 * creation time. Appending picks an id from the kind and the current second and writes the file
 * exclusively, so a clash moves on to the next number instead of replacing a job. A scan lists the
 * folder once and parses each job file, or takes the job from a cache when the file's status is
 * unchanged. With a cache, the scan holds the cache's lock until it returns, so scans sharing one
 * cache take turns.
 */
#include "workspace/sync_queue.hpp"

#include <time.h>

#include <algorithm>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/sort.hpp"
#include "base/text.hpp"

namespace mirovane {
namespace {

// Job files are a few hundred bytes; anything past this is not a job of ours.
constexpr std::size_t kMaxJobFileBytes = 16u << 20;

// A missing key, a value of another type and a non-object all give the fallback; an empty string
// that is present is kept.
std::string string_or(const json::Value& object, const char* key, const char* fallback) {
  if (object.is_object()) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Size and modification time alone could miss a rewrite of equal length whose modification time
// was set back; the change time still moves then, and a file renamed into place brings another
// inode.
bool same_file_state(const JobFileCache::Entry& entry, const struct stat& st) {
  return entry.device == st.st_dev && entry.inode == st.st_ino && entry.size == st.st_size &&
         same_time(entry.modified, st.st_mtim) && same_time(entry.changed, st.st_ctim);
}

// Whether the file last changed long enough before `now` that a later change must show in its
// times: file-system clocks tick in milliseconds at worst, two seconds is far beyond that.
bool settled(const struct stat& st, const timespec& now) {
  // Whole seconds and nanoseconds are combined before comparing: now 10.1 s and change 8.9 s give
  // 2'000'000'000 - 800'000'000 = 1'200'000'000, not settled. A change time in the future gives a
  // negative age and is not settled either.
  const std::int64_t age_ns = (static_cast<std::int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1'000'000'000 +
                              (now.tv_nsec - st.st_ctim.tv_nsec);
  return age_ns >= 2'000'000'000;
}

}  // namespace

std::expected<SyncJob, std::string> parse_job_file(std::string_view text) {
  // Reads the six keys straight off the text: a snapshot may read thousands of job files.
  return json::read_document<SyncJob>(text, [](json::Reader& r) {
    // Starts from the fallbacks, so keys absent from the file keep them; they must stay the same
    // as those in job_from_value.
    SyncJob job{"job", "sync", "Sync job", "", 0, "queued", 0, 0, {}};
    r.read_object_or_value([&](const std::string& key) {
      const auto assign = [&](std::string& slot, const char* fallback) {
        if (!r.field_text(slot)) slot = fallback;
      };
      if (key == "id") assign(job.id, "job");
      else if (key == "kind") assign(job.kind, "sync");
      else if (key == "title") assign(job.title, "Sync job");
      else if (key == "detail") assign(job.detail, "");
      else if (key == "state") assign(job.state, "queued");
      else if (key == "message") assign(job.message, "");
      else if (key == "created_at" || key == "uploaded_size" || key == "uploaded_modified_at") {
        const json::Value v = r.field_value();
        // A negative, fractional or quoted number counts as 0 rather than failing the whole job.
        const std::uint64_t n = v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
        (key == "created_at" ? job.created_at : key == "uploaded_size" ? job.uploaded_size : job.uploaded_modified_at) = n;
      } else {
        r.skip_field();
      }
    });
    return job;
  });
}

std::string job_file_text(const SyncJob& job) {
  // The upload's size and time and the message are not written here, so a newly queued job reads
  // back with 0, 0 and an empty message.
  json::Value value = {{"created_at", job.created_at}, {"detail", job.detail}, {"id", job.id},
                       {"kind", job.kind},             {"state", job.state},   {"title", job.title}};
  return json::pretty(value);
}

json::Record to_record(const SyncJob& job) {
  json::Record out;
  out["id"] = job.id;
  out["kind"] = job.kind;
  out["title"] = job.title;
  out["detail"] = job.detail;
  out["created_at"] = job.created_at;
  out["state"] = job.state;
  return out;
}

std::expected<SyncJob, std::string> append_sync_job(const std::string& root, const std::string& kind,
                                                    const std::string& title, const std::string& detail) {
  const std::uint64_t now = unix_seconds_now();
  const std::string base_id = kind + "-" + std::to_string(now);
  const std::string folder = fs::join(root, "SyncQueue");
  SyncJob job{base_id, kind, title, detail, now, "queued", 0, 0, {}};
  // The step runs on `continue` as well: kind "upload" at 1700000000 tries "upload-1700000000",
  // then "upload-1700000000-2", then "-3". The id is part of the text, so the text is built again
  // for each name.
  for (std::uint64_t n = 2;; job.id = base_id + "-" + std::to_string(n++)) {
    const std::string path = fs::join(folder, job.id + ".json");
    // Skip taken names cheaply; the exclusive write still settles a race.
    if (fs::exists(path)) continue;
    auto written = fs::write_file_new(path, job_file_text(job));
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written) return job;
  }
}

SyncJob job_from_value(const json::Value& value) {
  SyncJob job;
  job.id = string_or(value, "id", "job");
  job.kind = string_or(value, "kind", "sync");
  job.title = string_or(value, "title", "Sync job");
  job.detail = string_or(value, "detail", "");
  job.state = string_or(value, "state", "queued");
  if (value.is_object()) {
    const auto it = value.find("created_at");
    if (it != value.end() && it->is_number_unsigned()) job.created_at = it->get<std::uint64_t>();
  }
  return job;
}

std::uint64_t place_in_second(std::string_view id) {
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto last = id.rfind('-');
  if (last == std::string_view::npos) return 1;
  const auto before = id.substr(0, last).rfind('-');
  // "mail-1700000000-3" gives 3, while "office-mail-1700000000" gives 1 because "mail" is not a
  // number. The length counts the dash, so 20 leaves 19 digits.
  if (before == std::string_view::npos || !digits(id.substr(last + 1)) ||
      !digits(id.substr(before + 1, last - before - 1)) || id.size() - last > 20) {
    return 1;
  }
  return std::stoull(std::string(id.substr(last + 1)));  // at most 19 digits: no overflow
}

std::vector<SyncJob> read_sync_queue(const std::string& root) { return scan_sync_queue(root).jobs; }

SyncQueueScan scan_sync_queue(const std::string& root, JobFileCache* cache) {
  SyncQueueScan scan;
  auto& jobs = scan.jobs;
  const std::string folder = fs::join(root, "SyncQueue");
  auto dir = fs::Dir::open(folder);
  // A folder that cannot be opened gives an empty scan and leaves the cache untouched.
  if (!dir) return scan;
  const auto entries = dir->entries_lenient();
  // Counted before the name filter, so entries that are not job files are included.
  scan.entries = entries.size();

  std::unique_lock<std::mutex> held;
  std::unordered_map<std::string, JobFileCache::Entry> kept;
  if (cache != nullptr) {
    held = std::unique_lock(cache->lock);
    // Entries are keyed by bare file name, so those of another folder must go.
    if (cache->folder != folder) cache->entries.clear();
    cache->folder = folder;
  }
  timespec now{};
  // Taken before any file's status, so a file changed during the scan can only look younger than
  // it is, and is then not cached.
  if (cache != nullptr) now = cache->clock();

  for (const auto& entry : entries) {
    const auto dot = entry.name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (std::string_view(entry.name).substr(dot + 1) != "json") continue;
    std::optional<struct stat> st;
    if (cache != nullptr) {
      // The status comes before the read: if the file changes in between, newer text is stored
      // under older times and the next scan reads it again. The other order could keep old text
      // under new times.
      if (auto status = dir->status(entry.name)) st = *status;
    }
    if (st) {
      const auto it = cache->entries.find(entry.name);
      if (it != cache->entries.end() && same_file_state(it->second, *st)) {
        // Copied, since the entry itself stays in the cache for the next scan.
        if (it->second.job) jobs.push_back(*it->second.job);
        kept.insert(cache->entries.extract(it));
        continue;
      }
    }
    // The reader refuses bytes that are not UTF-8, so such a file is skipped like bad JSON.
    auto text = dir->read(entry.name, kMaxJobFileBytes);
    if (!text) continue;
    auto job = parse_job_file(*text);
    // Text that is not a job is remembered too, with no job, so it is not parsed again; a file
    // that could not be read is not remembered.
    if (st && settled(*st, now)) {
      kept.emplace(entry.name, JobFileCache::Entry{st->st_dev, st->st_ino, st->st_size, st->st_mtim, st->st_ctim,
                                                   job ? std::optional<SyncJob>(*job) : std::nullopt});
    }
    if (job) jobs.push_back(std::move(*job));
  }
  // Whatever was not moved to `kept` is dropped here, which removes deleted and changed files from
  // the cache.
  if (cache != nullptr) cache->entries = std::move(kept);
  sort_newest_first(jobs, [](const SyncJob& j) { return j.created_at; });
  return scan;
}

}  // namespace mirovane
