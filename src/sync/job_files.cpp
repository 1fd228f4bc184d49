#include "sync/job_files.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace mirovane {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The place of a job among those queued in the same second: "kind-T" is the first, "kind-T-n"
// the n-th (the queue's exclusive names count so).
std::uint64_t count_in_second(std::string_view id) {
  const auto last = id.rfind('-');
  if (last == std::string_view::npos) return 1;
  const auto before = id.substr(0, last).rfind('-');
  if (before == std::string_view::npos || !all_digits(id.substr(last + 1)) ||
      !all_digits(id.substr(before + 1, last - before - 1))) {
    return 1;
  }
  return std::stoull(std::string(id.substr(last + 1)));
}

}  // namespace

std::string JobFile::text(const char* key) const {
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t JobFile::number(const char* key) const {
  const auto it = value.find(key);
  return it != value.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::vector<JobFile> read_job_files(const std::string& root, const std::string& kind) {
  std::vector<JobFile> out;
  const std::string folder = fs::join(root, "SyncQueue");
  auto dir = fs::Dir::open(folder);
  if (!dir) return out;
  for (const auto& entry : dir->entries_lenient()) {
    if (!entry.name.ends_with(".json") || entry.name.front() == '.') continue;
    auto text = dir->read(entry.name, 1u << 20);
    if (!text || !is_valid_utf8(*text)) continue;
    auto value = json::parse(*text);
    if (!value || !value->is_object()) continue;
    JobFile job{fs::join(folder, entry.name), std::move(*value)};
    if (!kind.empty() && job.text("kind") != kind) continue;
    out.push_back(std::move(job));
  }
  std::sort(out.begin(), out.end(), [](const JobFile& a, const JobFile& b) {
    const auto at = a.number("created_at"), bt = b.number("created_at");
    if (at != bt) return at < bt;
    const auto an = count_in_second(a.text("id")), bn = count_in_second(b.text("id"));
    return an != bn ? an < bn : a.path < b.path;
  });
  return out;
}

std::optional<JobFile> find_job_file(const std::string& root, const std::string& id) {
  for (auto& job : read_job_files(root)) {
    if (job.text("id") == id) return std::move(job);
  }
  return std::nullopt;
}

std::expected<void, std::string> write_job_file(const JobFile& job) {
  return fs::write_file_replace(job.path, json::pretty(job.value));
}

}  // namespace mirovane
