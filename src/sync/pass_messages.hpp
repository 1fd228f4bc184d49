// What the processes the window starts for passes and checks tell it: one JSON object a line on
// their standard output, each with the format's version ("format") and its type. Written by the
// command line (`sync --messages`, `invoke --messages`), read by the window's runner; nothing
// else is read from those processes. docs/architecture.md describes the lines.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "sync/outcomes.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

/// The version of the format this program writes and reads; a line of another is refused.
inline constexpr std::uint64_t kPassMessagesFormat = 1;

/// One message.
struct PassMessage {
  enum class Type {
    progress,  // a job's work has moved on: "job" (its id), "state", "stage"
    job,       // a job's outcome: "job" (its whole record, as the Sync view reads it)
    summary,   // the pass has ended: "report"
    reply,     // a command's answer: "ok" (its result) or "error" (its text)
  };
  Type type = Type::summary;
  std::string job_id;      // progress
  std::string state;       // progress
  std::string stage;       // progress
  json::Value job;         // job
  PassReport report;       // summary
  std::optional<json::Value> ok;  // reply
  std::string error;              // reply, when there is no `ok`
};

PassMessage progress_message(const SyncJob& job);
PassMessage job_message(const SyncJob& job);
PassMessage summary_message(const PassReport& report);
PassMessage reply_message(std::expected<json::Value, std::string> answer);

/// The message as one line of compact JSON, ending in a line feed.
std::string message_line(const PassMessage& message);

/// A line read back (without its line feed). Fails for a line that is not a message of this
/// format: not JSON, no object, another version, an unknown type or a field of the wrong type.
std::expected<PassMessage, std::string> read_message_line(std::string_view line);

}  // namespace mirovane
