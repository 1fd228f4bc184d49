/*
 * Keeps the sync queue as one JSON file per job in "SyncQueue": naming, reading, writing, ordering
 * and removing them. Two readers, parse_job_file on raw text and job_from_value on a parsed value,
 * fill a SyncJob through the same key tables and end with set_state and finish_read; job_file_text
 * writes the same tables back. append_sync_job chooses an unused id, and later calls find, replace
 * or remove the file by that id. scan_sync_queue lists the whole folder and, given a JobFileCache,
 * reads again only the files it cannot recognize as unchanged.
 */
#include "workspace/sync_queue.hpp"

#include <time.h>

#include <algorithm>
#include <array>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/sort.hpp"
#include "base/text.hpp"

namespace mirovane {
namespace {

// --- The names of the enumerations, each one table ---------------------------------------------

template <typename E, std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, E value) {
  // The enumerator's value is the index into the table; a value past the end gives an empty name
  // instead of a read out of bounds.
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view();
}

// The way back from name_in: the index of the first exact match becomes the enumerator, so it
// leans on the same order.
template <typename E, std::size_t N>
E value_in(const std::array<std::string_view, N>& names, std::string_view name, E fallback) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return fallback;
}

// This table and the three below must list their names in the order of the enumerators' values:
// "retrying" at index 3 is written and read for the state with value 3. State, stage, failure and
// result names are also stored in job files, so renaming one makes files already written read as
// the fallback.
constexpr std::array<std::string_view, 9> kStateNames = {"queued", "sending", "sent", "retrying", "failed",
                                                         "unconfirmed", "uploading", "uploaded", ""};
constexpr std::array<std::string_view, 11> kStageNames = {"",         "queued",    "connecting", "sender",
                                                          "recipients", "data",    "body_sent",  "accepted",
                                                          "filed",    "uploading", "conflict_copy"};
constexpr std::array<std::string_view, 6> kFailureNames = {"", "settings", "message", "file", "server", "workspace"};
constexpr std::array<std::string_view, 3> kResultNames = {"", "done", "conflict_copy"};

// --- The stored form's fields, one table for the reader, the value reader and the writer -------

struct TextField {
  // The member pointer lets one loop reach every listed field as `job.*f.member`. A new text row
  // is thereby read, written and counted by has_pass_fields without further code; showing it in
  // to_full_record takes a line there.
  std::string_view key;
  std::string SyncJob::*member;
};
struct NumberField {
  std::string_view key;
  std::uint64_t SyncJob::*member;
};

// The pass's texts and numbers (the six keys are read and written on their own).
constexpr std::array<TextField, 9> kTextFields = {{
    {"conflict_copy", &SyncJob::conflict_copy},
    {"document", &SyncJob::document},
    {"etag", &SyncJob::etag},
    {"etag_base", &SyncJob::etag_base},
    {"failure_text", &SyncJob::failure_text},
    {"message", &SyncJob::message},
    {"message_id", &SyncJob::message_id},
    {"remote_name", &SyncJob::remote_name},
    {"sent_copy", &SyncJob::sent_copy},
}};
constexpr std::array<NumberField, 8> kNumberFields = {{
    {"attempts", &SyncJob::attempts},
    {"changed_at", &SyncJob::changed_at},
    {"next_attempt_at", &SyncJob::next_attempt_at},
    {"sent_at", &SyncJob::sent_at},
    {"uploaded_at", &SyncJob::uploaded_at},
    {"uploaded_modified_at", &SyncJob::uploaded_modified_at},
    {"uploaded_modified_ns", &SyncJob::uploaded_modified_ns},
    {"uploaded_size", &SyncJob::uploaded_size},
}};

// What a job holds for keys its file lacks. The readers repeat these texts as fallbacks for values
// of the wrong type, so both places must change together.
SyncJob fallback_job() {
  SyncJob job;
  job.id = "job";
  job.kind = "sync";
  job.title = "Sync job";
  job.format = 1;  // until the file says otherwise
  return job;
}

// Negative numbers, fractions and strings all become 0: -5, 1.5 and "7" alike.
std::uint64_t unsigned_or_zero(const json::Value& v) { return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0; }

// All three numbers or nothing: an identity with a part made up could match the wrong file or
// never match the right one.
std::optional<FileIdentity> identity_from(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto number = [&](const char* key) -> std::optional<std::uint64_t> {
    const auto it = v.find(key);
    if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  const auto inode = number("inode"), size = number("size"), modified = number("modified_ns");
  if (!inode || !size || !modified) return std::nullopt;
  return FileIdentity{*inode, *size, *modified};
}

// One key of a parsed value, whatever reader gave it. Returns false for a key that is not ours.
bool take_value(SyncJob& job, std::string_view key, const json::Value& v) {
  for (const auto& f : kTextFields) {
    if (f.key == key) {
      job.*f.member = v.is_string() ? v.get<std::string>() : std::string();
      return true;
    }
  }
  for (const auto& f : kNumberFields) {
    if (f.key == key) {
      job.*f.member = unsigned_or_zero(v);
      return true;
    }
  }
  // Returns a string by value; the temporary lives to the end of the statement, long enough for
  // the view that value_in takes.
  const auto text = [&] { return v.is_string() ? v.get_ref<const std::string&>() : std::string(); };
  if (key == "format") job.format = v.is_number_unsigned() ? v.get<std::uint64_t>() : 1;
  else if (key == "stage") job.stage = value_in(kStageNames, text(), JobStage::none);
  else if (key == "failure") job.failure = value_in(kFailureNames, text(), FailureKind::none);
  else if (key == "result") job.result = value_in(kResultNames, text(), JobResult::none);
  else if (key == "message_file") job.message_file = identity_from(v);
  else return false;
  return true;
}

// An unknown state such as "paused" becomes JobState::other with its text kept, so writing the job
// again does not lose it. The name is looked up before the text is moved away.
void set_state(SyncJob& job, std::string text) {
  job.state = state_from_name(text);
  job.unknown_state = job.state == JobState::other ? std::move(text) : std::string();
}

// What a file of the first form leaves to be read from elsewhere: an upload named its document
// only in its title.
void finish_read(SyncJob& job) {
  // Runs after all keys are read, since it needs format, kind, document and title together and
  // their order in the file is free. "Upload " has 7 characters, so "Upload report.odt" gives
  // "report.odt".
  if (job.format < 2 && job.kind == kFileUploadKind && job.document.empty() && job.title.starts_with("Upload ")) {
    job.document = job.title.substr(7);
  }
}

// Tells job_file_text whether the six keys are enough. A stored field outside the two tables must
// be added to the last test, or a job of the first form that has only this field set would be
// written without it.
bool has_pass_fields(const SyncJob& job) {
  for (const auto& f : kTextFields) {
    if (!(job.*f.member).empty()) return true;
  }
  for (const auto& f : kNumberFields) {
    if (job.*f.member != 0) return true;
  }
  return job.stage != JobStage::none || job.failure != FailureKind::none || job.result != JobResult::none ||
         job.message_file.has_value();
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The inode shows a file replaced by a rename. The change time shows a rewrite of equal size whose
// modification time was set back.
bool same_file_state(const JobFileCache::Entry& entry, const struct stat& st) {
  return entry.device == st.st_dev && entry.inode == st.st_ino && entry.size == st.st_size &&
         same_time(entry.modified, st.st_mtim) && same_time(entry.changed, st.st_ctim);
}

// Whether the file last changed long enough before `now` that a later change must show in its
// times: file-system clocks tick in milliseconds at worst, two seconds is far beyond that.
bool settled(const struct stat& st, const timespec& now) {
  // For a change at 10.9 s and a `now` of 12.1 s this is 2,000,000,000 - 800,000,000 =
  // 1,200,000,000 ns, so not settled. A change time ahead of `now` gives a negative age, which is
  // not settled either.
  const std::int64_t age_ns = (static_cast<std::int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1'000'000'000 +
                              (now.tv_nsec - st.st_ctim.tv_nsec);
  return age_ns >= 2'000'000'000;
}

// The id goes into the path as it stands, which is why finding, replacing and removing a job test
// it with is_job_id first.
std::string job_path(const std::string& root, const std::string& id) {
  return fs::join(fs::join(root, "SyncQueue"), id + ".json");
}

// Newest first: by time of queueing, then by place in the second; equal ones keep their order.
template <typename T, typename Get>
void sort_jobs(std::vector<T>& jobs, Get get) {
  // With the same created_at, "sync-1700000000-2" has place 2 and comes before "sync-1700000000",
  // which has place 1.
  std::stable_sort(jobs.begin(), jobs.end(), [&](const T& a, const T& b) {
    const SyncJob& x = get(a);
    const SyncJob& y = get(b);
    if (x.created_at != y.created_at) return x.created_at > y.created_at;
    return place_in_second(x.id) > place_in_second(y.id);
  });
}

}  // namespace

// Seconds and nanoseconds become one number: 5 s and 20 ns give 5,000,000,020. The change time is
// left out, so a rename or a change of permissions keeps the identity. Job files store these
// numbers, so another way of computing them would stop recorded files from matching.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
}

std::string_view state_name(JobState state) { return name_in(kStateNames, state); }
std::string_view stage_name(JobStage stage) { return name_in(kStageNames, stage); }
std::string_view failure_name(FailureKind failure) { return name_in(kFailureNames, failure); }
std::string_view result_name(JobResult result) { return name_in(kResultNames, result); }

std::string state_text(const SyncJob& job) {
  return job.state == JobState::other ? job.unknown_state : std::string(state_name(job.state));
}

JobState state_from_name(std::string_view name) {
  // The table has an empty entry of its own, so an empty name is answered here and does not depend
  // on that entry's place.
  if (name.empty()) return JobState::other;
  return value_in(kStateNames, name, JobState::other);
}

// Done and waiting do not cover everything: "failed" and "unconfirmed", for example, are neither.
bool is_done(JobState state) { return state == JobState::sent || state == JobState::uploaded; }
bool is_waiting(JobState state) { return state == JobState::queued || state == JobState::retrying; }

std::expected<SyncJob, std::string> parse_job_file(std::string_view text) {
  // Reads the keys straight off the text: a snapshot may read thousands of job files.
  return json::read_document<SyncJob>(text, [](json::Reader& r) {
    SyncJob job = fallback_job();
    // The state stays text until the whole object is read; set_state then resolves it once. A file
    // without the key counts as queued.
    std::string state = "queued";
    r.read_object_or_value([&](const std::string& key) {
      const auto assign = [&](std::string& slot, const char* fallback) {
        if (!r.field_text(slot)) slot = fallback;
      };
      if (key == "id") assign(job.id, "job");
      else if (key == "kind") assign(job.kind, "sync");
      else if (key == "title") assign(job.title, "Sync job");
      else if (key == "detail") assign(job.detail, "");
      else if (key == "state") assign(state, "queued");
      else if (key == "created_at") job.created_at = unsigned_or_zero(r.field_value());
      else if (!take_value(job, key, r.field_value())) {
        // Another key: its value was read and is dropped.
      }
    });
    set_state(job, std::move(state));
    finish_read(job);
    return job;
  });
}

// Follows the same rules as parse_job_file, so a change to the keys or fallbacks of one belongs in
// the other. A value that is not an object gives the fallback job, queued.
SyncJob job_from_value(const json::Value& value) {
  SyncJob job = fallback_job();
  std::string state = "queued";
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      const auto text = [&](std::string& slot, const char* fallback) { slot = v.is_string() ? v.get<std::string>() : fallback; };
      if (key == "id") text(job.id, "job");
      else if (key == "kind") text(job.kind, "sync");
      else if (key == "title") text(job.title, "Sync job");
      else if (key == "detail") text(job.detail, "");
      else if (key == "state") text(state, "queued");
      else if (key == "created_at") job.created_at = unsigned_or_zero(v);
      else (void)take_value(job, key, v);
    }
  }
  set_state(job, std::move(state));
  finish_read(job);
  return job;
}

std::string job_file_text(const SyncJob& job) {
  json::Value value = {{"created_at", job.created_at}, {"detail", job.detail}, {"id", job.id},
                       {"kind", job.kind},             {"state", state_text(job)}, {"title", job.title}};
  // A job of only the six keys stays in the first form: nothing in it needs the second. Any
  // other job is written in the second form, a job read from the first form too.
  if (job.format < kJobFormat && !has_pass_fields(job)) return json::pretty(value);
  // Whatever number the job was read with, the one written is kJobFormat.
  value["format"] = kJobFormat;
  // Empty texts and zero numbers are left out here, so a file lists only what has been set.
  for (const auto& f : kTextFields) {
    if (!(job.*f.member).empty()) value[std::string(f.key)] = job.*f.member;
  }
  for (const auto& f : kNumberFields) {
    if (job.*f.member != 0) value[std::string(f.key)] = job.*f.member;
  }
  if (job.stage != JobStage::none) value["stage"] = stage_name(job.stage);
  if (job.failure != FailureKind::none) value["failure"] = failure_name(job.failure);
  if (job.result != JobResult::none) value["result"] = result_name(job.result);
  if (job.message_file) {
    // identity_from needs all three of these keys under the same names; without one of them the
    // identity is lost on the next read.
    value["message_file"] = {{"inode", job.message_file->inode},
                             {"modified_ns", job.message_file->modified_ns},
                             {"size", job.message_file->size}};
  }
  return json::pretty(value);
}

json::Record to_record(const SyncJob& job) {
  json::Record out;
  out["id"] = job.id;
  out["kind"] = job.kind;
  out["title"] = job.title;
  out["detail"] = job.detail;
  out["created_at"] = job.created_at;
  out["state"] = state_text(job);
  return out;
}

// Unlike the stored form, it includes empty and zero values. The etags, the message id, the
// uploaded size and modification times and the recorded file identity stay out.
json::Record to_full_record(const SyncJob& job) {
  json::Record out = to_record(job);
  out["stage"] = stage_name(job.stage);
  out["attempts"] = job.attempts;
  out["next_attempt_at"] = job.next_attempt_at;
  out["changed_at"] = job.changed_at;
  out["failure"] = failure_name(job.failure);
  out["failure_text"] = job.failure_text;
  out["result"] = result_name(job.result);
  out["message"] = job.message;
  out["sent_copy"] = job.sent_copy;
  out["sent_at"] = job.sent_at;
  out["document"] = job.document;
  out["remote_name"] = job.remote_name;
  out["conflict_copy"] = job.conflict_copy;
  out["uploaded_at"] = job.uploaded_at;
  return out;
}

// The caller's id, creation time and state are overwritten. The job returned is the one written,
// with the id it finally got.
std::expected<SyncJob, std::string> append_sync_job(const std::string& root, SyncJob job) {
  const std::uint64_t now = unix_seconds_now();
  const std::string base_id = job.kind + "-" + std::to_string(now);
  job.id = base_id;
  job.created_at = now;
  job.state = JobState::queued;
  job.unknown_state.clear();
  // A job of the first form is left without these: setting either would make has_pass_fields true
  // and turn its file into the second form.
  if (job.format >= kJobFormat) {
    job.changed_at = now;
    if (job.stage == JobStage::none) job.stage = JobStage::queued;
  }
  // Tries "sync-1700000000", then "sync-1700000000-2", "-3" and so on. `continue` runs the loop's
  // last expression too, so each round has a new id, and the text is built anew because it
  // contains that id.
  for (std::uint64_t n = 2;; job.id = base_id + "-" + std::to_string(n++)) {
    const std::string path = job_path(root, job.id);
    // Skip taken names cheaply; the exclusive write still settles a race.
    if (fs::exists(path)) continue;
    auto written = fs::write_file_new(path, job_file_text(job));
    if (!written) return std::unexpected(std::move(written.error()));
    // False means another writer took the name after the test above; the loop goes on with the
    // next number. An error ends it at once.
    if (*written) return job;
  }
}

std::expected<SyncJob, std::string> append_sync_job(const std::string& root, const std::string& kind,
                                                    const std::string& title, const std::string& detail) {
  SyncJob job;
  job.kind = kind;
  job.title = title;
  job.detail = detail;
  job.format = 1;  // the six keys alone
  return append_sync_job(root, std::move(job));
}

std::expected<void, std::string> write_sync_job(const std::string& root, const SyncJob& job) {
  if (!is_job_id(job.id)) return std::unexpected("No sync job " + job.id);
  return fs::write_file_replace(job_path(root, job.id), job_file_text(job));
}

std::expected<void, std::string> remove_sync_job_file(const std::string& root, const std::string& id) {
  if (!is_job_id(id)) return std::unexpected("No sync job " + id);
  const std::string path = job_path(root, id);
  // A file already gone counts as removed, so repeating the call does no harm.
  if (!fs::exists(path)) return {};
  return fs::remove_file(path);
}

// Refusing a leading dot covers "." and ".." as well as hidden names. A "/" would lead to another
// folder, and a NUL would cut the path short in system calls.
bool is_job_id(std::string_view id) {
  return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::uint64_t place_in_second(std::string_view id) {
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto last = id.rfind('-');
  if (last == std::string_view::npos) return 1;
  const auto before = id.substr(0, last).rfind('-');
  // Only an id whose last two parts are both digits has a place: "mail-send-1700000000-2" gives 2,
  // while in "mail-send-1700000000" the part before the last is "send", so the answer is 1. The
  // length counts the dash, hence 20 for 19 digits.
  if (before == std::string_view::npos || !digits(id.substr(last + 1)) ||
      !digits(id.substr(before + 1, last - before - 1)) || id.size() - last > 20) {
    return 1;
  }
  return std::stoull(std::string(id.substr(last + 1)));  // at most 19 digits: no overflow
}

std::vector<SyncJob> read_sync_queue(const std::string& root) {
  auto scan = scan_sync_queue(root);
  std::vector<SyncJob> out;
  out.reserve(scan.jobs.size());
  // The scan's jobs are shared and const; the copies belong to the caller and can be changed.
  for (auto& job : scan.jobs) out.push_back(*job);
  return out;
}

// A file that is missing, unreadable, too large or malformed gives none, with no reason told.
std::optional<SyncJob> find_sync_job(const std::string& root, const std::string& id) {
  if (!is_job_id(id)) return std::nullopt;
  auto text = fs::read_text_file(job_path(root, id));
  if (!text || text->size() > kMaxJobFileBytes) return std::nullopt;
  auto job = parse_job_file(*text);
  // A file holds the job its name says: one whose id says otherwise is not that job.
  if (!job || job->id != id) return std::nullopt;
  return std::move(*job);
}

SyncQueueScan scan_sync_queue(const std::string& root, JobFileCache* cache) {
  SyncQueueScan scan;
  auto& jobs = scan.jobs;
  const std::string folder = fs::join(root, "SyncQueue");
  auto dir = fs::Dir::open(folder);
  if (!dir) return scan;
  const auto entries = dir->entries_lenient();
  // Counts every entry, also those that are not job files: this is the item count the snapshot
  // shows for the folder.
  scan.entries = entries.size();

  // With a cache the lock is held through the whole scan, reads included, so scans that share a
  // cache take turns.
  std::unique_lock<std::mutex> held;
  // Collects the entries seen in this scan and replaces the cache's map at the end, which is how
  // deleted files drop out.
  std::unordered_map<std::string, JobFileCache::Entry> kept;
  if (cache != nullptr) {
    held = std::unique_lock(cache->lock);
    // Entries are keyed by file name alone, so those of another folder must not be matched here.
    if (cache->folder != folder) cache->entries.clear();
    cache->folder = folder;
    kept.reserve(cache->entries.size());
  }
  timespec now{};
  // Taken before any file is looked at: an early `now` can only make a file seem younger, which
  // errs towards reading it again.
  if (cache != nullptr) now = cache->clock();

  for (const auto& entry : entries) {
    const auto dot = entry.name.rfind('.');
    // The last dot counts, so "a.b.json" is a job file, while ".json" has no name before its dot
    // and is skipped.
    if (dot == std::string::npos || dot == 0) continue;
    if (std::string_view(entry.name).substr(dot + 1) != "json") continue;
    std::optional<struct stat> st;
    if (cache != nullptr) {
      // The status is taken before the read. If the file changes in between, the older status is
      // what gets cached, and the next scan finds a difference. When the status fails, the file is
      // read but not cached.
      if (auto status = dir->status(entry.name)) st = *status;
    }
    if (st) {
      const auto it = cache->entries.find(entry.name);
      if (it != cache->entries.end() && same_file_state(it->second, *st)) {
        // An entry without a job stands for a file that did not parse: it is neither listed nor
        // read again until it changes. The job is taken before extract moves the entry out of the
        // old map.
        if (it->second.job) jobs.push_back(it->second.job);
        kept.insert(cache->entries.extract(it));
        continue;
      }
    }
    // The reader refuses bytes that are not UTF-8, so such a file is skipped like bad JSON.
    auto text = dir->read(entry.name, kMaxJobFileBytes);
    if (!text) continue;
    auto parsed = parse_job_file(*text);
    std::shared_ptr<const SyncJob> job;
    if (parsed) job = std::make_shared<const SyncJob>(std::move(*parsed));
    // A file changed within the last two seconds is listed but not cached, so the next scan reads
    // it again.
    if (st && settled(*st, now)) {
      kept.emplace(entry.name, JobFileCache::Entry{st->st_dev, st->st_ino, st->st_size, st->st_mtim, st->st_ctim, job});
    }
    if (job) jobs.push_back(std::move(job));
  }
  if (cache != nullptr) cache->entries = std::move(kept);
  sort_jobs(jobs, [](const std::shared_ptr<const SyncJob>& j) -> const SyncJob& { return *j; });
  return scan;
}

}  // namespace mirovane
