// The sync queue's job files as the delivery pass reads and writes them: every key kept,
// including the pass's own beside the six the snapshot shows, sorted as the queue writes them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace mirovane {

/// One job file: where it is and all it holds.
struct JobFile {
  std::string path;
  json::Value value;  // an object

  std::string text(const char* key) const;
  std::uint64_t number(const char* key) const;
  void set(const char* key, json::Value v) { value[key] = std::move(v); }
  /// The job's state and the words it shows for it.
  void set_state(const char* state, const std::string& detail) {
    set("state", state);
    set("detail", detail);
  }
};

/// The job states the pass knows. "sent" and "uploaded" are done; the others wait or need the
/// user.
namespace job_state {
inline constexpr char kQueued[] = "queued";
inline constexpr char kSending[] = "sending";
inline constexpr char kSent[] = "sent";
inline constexpr char kRetrying[] = "retrying";
inline constexpr char kFailed[] = "failed";
inline constexpr char kUnconfirmed[] = "unconfirmed";
inline constexpr char kUploading[] = "uploading";
inline constexpr char kUploaded[] = "uploaded";
inline bool done(std::string_view state) { return state == kSent || state == kUploaded; }
}  // namespace job_state

/// The job file at `path`, when it reads as a JSON object.
std::optional<JobFile> read_job_file(const std::string& path);

/// Every job file in root/"SyncQueue" of the kind (all kinds when empty) that reads as a JSON
/// object, oldest first (by created_at, then name). Files that cannot be read are left out.
std::vector<JobFile> read_job_files(const std::string& root, const std::string& kind = {});

/// The job file with this id, or none.
std::optional<JobFile> find_job_file(const std::string& root, const std::string& id);

/// Replaces the file durably with the value (sorted keys, two-space indentation).
std::expected<void, std::string> write_job_file(const JobFile& job);

}  // namespace mirovane
