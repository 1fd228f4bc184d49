#include "shell/commands.hpp"

#include "account/cloud_session.hpp"
#include "account/device_identity.hpp"
#include "mail/outbox.hpp"
#include "office/office_document.hpp"
#include "shell/launcher.hpp"
#include "workspace/initialize.hpp"
#include "workspace/snapshot.hpp"

namespace mirovane {
namespace {

std::string invalid_args(std::string_view command, std::string_view key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail;
}

// The argument value under `key`, or the missing-key / bytes-payload error.
std::expected<const json::Value*, std::string> take(std::string_view command, const CommandPayload& payload,
                                                    std::string_view key) {
  if (payload.raw_bytes) {
    return std::unexpected(invalid_args(command, key,
                                        "command " + std::string(command) + " expected a value for key " +
                                            std::string(key) + " but the IPC call used a bytes payload"));
  }
  if (payload.args.is_object()) {
    const auto it = payload.args.find(std::string(key));
    if (it != payload.args.end()) return &*it;
  }
  return std::unexpected(invalid_args(
      command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> take_string(std::string_view command, const CommandPayload& payload,
                                                    std::string_view key) {
  auto value = take(command, payload, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!(*value)->is_string()) return std::unexpected(invalid_args(command, key, json::invalid_type(**value, "a string")));
  return (*value)->get<std::string>();
}

template <typename T>
CommandReply as_reply(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return to_record(*result);
}

CommandReply as_reply(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return json::Record(nullptr);
}

CommandReply as_reply(std::expected<std::optional<CloudSession>, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if (!*result) return json::Record(nullptr);
  return to_record(**result);
}

CommandReply run_command(std::string_view name, const CommandPayload& payload) {
  if (name == "initialize_workspace") return as_reply(initialize_workspace());
  if (name == "get_workspace_snapshot") return as_reply(get_workspace_snapshot());
  if (name == "create_office_document") {
    auto kind = take_string(name, payload, "kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto title = take_string(name, payload, "title");
    if (!title) return std::unexpected(std::move(title.error()));
    return as_reply(create_office_document(*kind, *title));
  }
  if (name == "queue_outbox_message") {
    auto to = take_string(name, payload, "to");
    if (!to) return std::unexpected(std::move(to.error()));
    auto subject = take_string(name, payload, "subject");
    if (!subject) return std::unexpected(std::move(subject.error()));
    auto body = take_string(name, payload, "body");
    if (!body) return std::unexpected(std::move(body.error()));
    return as_reply(queue_outbox_message(*to, *subject, *body));
  }
  if (name == "get_device_identity") return as_reply(get_device_identity());
  if (name == "load_cloud_session") return as_reply(load_cloud_session());
  if (name == "save_cloud_session") {
    auto value = take(name, payload, "session");
    if (!value) return std::unexpected(std::move(value.error()));
    auto session = session_from_value(**value);
    if (!session) return std::unexpected(invalid_args(name, "session", session.error()));
    return as_reply(save_cloud_session(std::move(*session)));
  }
  if (name == "open_workspace_file") {
    auto path = take_string(name, payload, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    return as_reply(open_workspace_file(*path));
  }
  if (name == "show_in_file_manager") {
    auto path = take_string(name, payload, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    return as_reply(show_in_file_manager(*path));
  }
  // clear_cloud_session
  return as_reply(clear_cloud_session());
}

}  // namespace

bool dispatch_command(std::string_view name, const CommandPayload& payload, const Responder& respond) {
  bool known = false;
  for (const auto command : kCommandNames) known = known || command == name;
  if (!known) return false;
  respond(run_command(name, payload));
  return true;
}

std::string unknown_command_error(std::string_view name) { return "Command " + std::string(name) + " not found"; }

CommandReply invoke_command(std::string_view name, const CommandPayload& payload) {
  CommandReply reply = std::unexpected(unknown_command_error(name));
  dispatch_command(name, payload, [&](CommandReply r) { reply = std::move(r); });
  return reply;
}

}  // namespace mirovane
