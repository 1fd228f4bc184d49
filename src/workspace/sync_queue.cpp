#include "workspace/sync_queue.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/sort.hpp"
#include "base/text.hpp"

namespace mirovane {
namespace {

// Job files are a few hundred bytes; anything past this is not a job of ours.
constexpr std::size_t kMaxJobFileBytes = 16u << 20;

std::string string_or(const json::Value& object, const char* key, const char* fallback) {
  if (object.is_object()) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

}  // namespace

std::expected<SyncJob, std::string> parse_job_file(std::string_view text) {
  // Reads the six keys straight off the text: a snapshot may read thousands of job files.
  return json::read_document<SyncJob>(text, [](json::Reader& r) {
    SyncJob job{"job", "sync", "Sync job", "", 0, "queued"};
    r.read_object_or_value([&](const std::string& key) {
      const auto assign = [&](std::string& slot, const char* fallback) {
        if (!r.field_text(slot)) slot = fallback;
      };
      if (key == "id") assign(job.id, "job");
      else if (key == "kind") assign(job.kind, "sync");
      else if (key == "title") assign(job.title, "Sync job");
      else if (key == "detail") assign(job.detail, "");
      else if (key == "state") assign(job.state, "queued");
      else if (key == "created_at") {
        const json::Value v = r.field_value();
        job.created_at = v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
      } else {
        r.skip_field();
      }
    });
    return job;
  });
}

std::string job_file_text(const SyncJob& job) {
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
  SyncJob job{base_id, kind, title, detail, now, "queued"};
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

std::vector<SyncJob> read_sync_queue(const std::string& root) { return scan_sync_queue(root).jobs; }

SyncQueueScan scan_sync_queue(const std::string& root) {
  SyncQueueScan scan;
  auto& jobs = scan.jobs;
  auto dir = fs::Dir::open(fs::join(root, "SyncQueue"));
  if (!dir) return scan;
  const auto entries = dir->entries_lenient();
  scan.entries = entries.size();
  for (const auto& entry : entries) {
    const auto dot = entry.name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (std::string_view(entry.name).substr(dot + 1) != "json") continue;
    // The reader refuses bytes that are not UTF-8, so such a file is skipped like bad JSON.
    auto text = dir->read(entry.name, kMaxJobFileBytes);
    if (!text) continue;
    auto job = parse_job_file(*text);
    if (job) jobs.push_back(std::move(*job));
  }
  sort_newest_first(jobs, [](const SyncJob& j) { return j.created_at; });
  return scan;
}

}  // namespace mirovane
