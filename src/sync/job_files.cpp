/*
 * Loads job files from "SyncQueue" into `JobFile` values and writes them back whole. Both readers
 * go through `job_from_text`, so a file that is unreadable, not UTF-8 or not a JSON object is
 * dropped without an error. Lookup by id is a scan over the sorted list, not a path built from the
 * id.
 */
#include "sync/job_files.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

std::string JobFile::text(const char* key) const {
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing key, a negative number, a fraction or a string all read as 0, so callers can't tell
// "absent" from zero.
std::uint64_t JobFile::number(const char* key) const {
  const auto it = value.find(key);
  return it != value.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

namespace {

std::optional<JobFile> job_from_text(std::string path, const fs::Result<std::string>& text) {
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return JobFile{std::move(path), std::move(*value)};
}

}  // namespace

std::optional<JobFile> read_job_file(const std::string& path) {
  return job_from_text(path, fs::read_text_file(path));
}

std::vector<JobFile> read_job_files(const std::string& root, const std::string& kind) {
  std::vector<JobFile> out;
  const std::string folder = fs::join(root, "SyncQueue");
  auto dir = fs::Dir::open(folder);
  if (!dir) return out;
  // A file of another kind is left unparsed: the kind's name, a plain JSON string, is not in
  // its text at all. (Parsing is most of the cost when many jobs of the other kind are done.)
  const std::string quoted_kind = "\"" + kind + "\"";
  for (const auto& entry : dir->entries_lenient()) {
    if (!entry.name.ends_with(".json") || entry.name.front() == '.') continue;
    auto text = dir->read(entry.name, 1u << 20);
    if (text && !kind.empty() && text->find(quoted_kind) == std::string::npos) continue;
    auto job = job_from_text(fs::join(folder, entry.name), text);
    // The text search can hit the quoted kind in another field, such as a title, so the parsed
    // kind decides.
    if (!job || (!kind.empty() && job->text("kind") != kind)) continue;
    out.push_back(std::move(*job));
  }
  // Equal `created_at` values fall back to the place taken from the id, then to the path, so the
  // order doesn't depend on how the folder lists its entries.
  std::sort(out.begin(), out.end(), [](const JobFile& a, const JobFile& b) {
    const auto at = a.number("created_at"), bt = b.number("created_at");
    if (at != bt) return at < bt;
    const auto an = place_in_second(a.text("id")), bn = place_in_second(b.text("id"));
    return an != bn ? an < bn : a.path < b.path;
  });
  return out;
}

std::optional<JobFile> find_job_file(const std::string& root, const std::string& id) {
  for (auto& job : read_job_files(root)) {
    // Should two files share an id, the older one is returned.
    if (job.text("id") == id) return std::move(job);
  }
  return std::nullopt;
}

std::expected<void, std::string> write_job_file(const JobFile& job) {
  return fs::write_file_replace(job.path, json::pretty(job.value));
}

}  // namespace mirovane
