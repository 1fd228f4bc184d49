#include "workspace/sync_queue.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "base/fs.hpp"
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
  for (std::uint64_t n = 2;; ++n) {
    auto written = fs::write_file_new(fs::join(folder, job.id + ".json"), job_file_text(job));
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written) return job;
    job.id = base_id + "-" + std::to_string(n);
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

std::vector<SyncJob> read_sync_queue(const std::string& root) {
  std::vector<SyncJob> jobs;
  auto dir = fs::Dir::open(fs::join(root, "SyncQueue"));
  if (!dir) return jobs;
  for (const auto& entry : dir->entries_lenient()) {
    const auto dot = entry.name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (std::string_view(entry.name).substr(dot + 1) != "json") continue;
    auto text = dir->read(entry.name, kMaxJobFileBytes);
    if (!text || !is_valid_utf8(*text)) continue;
    auto value = json::parse(*text);
    if (!value) continue;
    jobs.push_back(job_from_value(*value));
  }
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const SyncJob& a, const SyncJob& b) { return a.created_at > b.created_at; });
  return jobs;
}

}  // namespace mirovane
