/*
 * Builds the messages of a pass or command, writes each as one JSON line and reads such lines
 * back. The `type` decides which fields are written and which are required on reading, so a change
 * to one switch needs the same change in the other. Reading checks the format before the type and
 * the type before the fields, and stops at the first mismatch with an error text.
 */
#include "sync/pass_messages.hpp"

#include <array>

namespace mirovane {
namespace {

// The order must match `PassMessage::Type`, because the position is cast to and from the enum:
// "summary" at index 2 is `Type::summary`.
constexpr std::array<std::string_view, 4> kTypeNames = {"progress", "job", "summary", "reply"};

json::Value head(PassMessage::Type type) {
  return json::Value{{"format", kPassMessagesFormat}, {"type", kTypeNames[static_cast<std::size_t>(type)]}};
}

const json::Value* field(const json::Value& value, const char* key) {
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> text_field(const json::Value& value, const char* key) {
  const json::Value* found = field(value, key);
  if (found == nullptr || !found->is_string()) return std::unexpected("the message's \"" + std::string(key) + "\" is not text");
  return found->get<std::string>();
}

}  // namespace

PassMessage progress_message(const SyncJob& job) {
  PassMessage out;
  out.type = PassMessage::Type::progress;
  out.job_id = job.id;
  out.state = state_text(job);
  out.stage = std::string(stage_name(job.stage));
  return out;
}

PassMessage job_message(const SyncJob& job) {
  PassMessage out;
  out.type = PassMessage::Type::job;
  // The record goes through text to become a plain `Value`, the type the message holds and a
  // reader gets.
  out.job = json::Value::parse(json::compact(to_full_record(job)));
  return out;
}

PassMessage summary_message(const PassReport& report) {
  PassMessage out;
  out.type = PassMessage::Type::summary;
  out.report = report;
  return out;
}

PassMessage reply_message(std::expected<json::Value, std::string> answer) {
  PassMessage out;
  out.type = PassMessage::Type::reply;
  // Success is marked by `ok` holding a value at all, so an answer of JSON false is still a
  // success.
  if (answer) out.ok = std::move(*answer);
  else out.error = std::move(answer.error());
  return out;
}

std::string message_line(const PassMessage& message) {
  json::Record line = json::to_record(head(message.type));
  switch (message.type) {
    case PassMessage::Type::progress:
      line["job"] = message.job_id;
      line["state"] = message.state;
      line["stage"] = message.stage;
      break;
    case PassMessage::Type::job:
      line["job"] = json::to_record(message.job);
      break;
    case PassMessage::Type::summary:
      line["report"] = to_record(message.report);
      break;
    case PassMessage::Type::reply:
      if (message.ok) line["ok"] = json::to_record(*message.ok);
      else line["error"] = message.error;
      break;
  }
  // JSON escapes line breaks inside strings, so the one added here is what ends the message.
  return json::compact(line) + "\n";
}

std::expected<PassMessage, std::string> read_message_line(std::string_view line) {
  auto value = json::parse(line);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) return std::unexpected(std::string("the message is not an object"));
  const json::Value* format = field(*value, "format");
  // The number must be a plain unsigned integer: 1.0 and "1" are refused, as a missing format is.
  if (format == nullptr || !format->is_number_unsigned() || format->get<std::uint64_t>() != kPassMessagesFormat) {
    return std::unexpected(std::string("the message is not of format ") + std::to_string(kPassMessagesFormat));
  }
  auto type = text_field(*value, "type");
  if (!type) return std::unexpected(type.error());
  PassMessage out;
  std::size_t i = 0;
  while (i < kTypeNames.size() && kTypeNames[i] != *type) ++i;
  // Has to come before the cast below, since an index past the names matches no enum value.
  if (i == kTypeNames.size()) return std::unexpected("the message's type " + *type + " is not known");
  out.type = static_cast<PassMessage::Type>(i);
  switch (out.type) {
    case PassMessage::Type::progress: {
      // Here "job" is the id as text, while in a `job` message the same key holds an object.
      auto id = text_field(*value, "job");
      auto state = text_field(*value, "state");
      auto stage = text_field(*value, "stage");
      // When several fields are wrong, the error names the first in the order job, state, stage.
      if (!id || !state || !stage) return std::unexpected(!id ? id.error() : !state ? state.error() : stage.error());
      out.job_id = std::move(*id);
      out.state = std::move(*state);
      out.stage = std::move(*stage);
      break;
    }
    case PassMessage::Type::job: {
      const json::Value* job = field(*value, "job");
      if (job == nullptr || !job->is_object()) return std::unexpected(std::string("the message's \"job\" is not an object"));
      out.job = *job;
      break;
    }
    case PassMessage::Type::summary: {
      const json::Value* report = field(*value, "report");
      if (report == nullptr || !report->is_object()) {
        return std::unexpected(std::string("the message's \"report\" is not an object"));
      }
      // Only the object itself is required: an empty one reads as a report of zeros and empty
      // texts.
      out.report = report_from_record(*report);
      break;
    }
    case PassMessage::Type::reply: {
      // "ok" wins when both keys are present, and a null under it still counts as an answer.
      // "error" is required only when "ok" is absent.
      if (const json::Value* ok = field(*value, "ok")) {
        out.ok = *ok;
      } else {
        auto error = text_field(*value, "error");
        if (!error) return std::unexpected(error.error());
        out.error = std::move(*error);
      }
      break;
    }
  }
  return out;
}

}  // namespace mirovane
