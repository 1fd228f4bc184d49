// The named commands of the bridge: argument taking, routing and reply values.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace mirovane {

/// What a request carries: a JSON argument value, or raw bytes (then `args` is unused).
struct CommandPayload {
  json::Value args = json::Value::object();
  bool raw_bytes = false;
};

/// A command's result as JSON (records keep field order), or its error text.
using CommandReply = std::expected<json::Record, std::string>;
using Responder = std::function<void(CommandReply)>;

/// Routes one request: when `name` is one of the commands, takes the arguments, runs
/// the command, replies exactly once through `respond` and returns true. Otherwise replies
/// nothing and returns false.
bool dispatch_command(std::string_view name, const CommandPayload& payload, const Responder& respond);

/// "Command {name} not found".
std::string unknown_command_error(std::string_view name);

/// dispatch_command with the unknown-name error folded in: the reply for any request.
CommandReply invoke_command(std::string_view name, const CommandPayload& payload);

/// The command names, in table order.
inline constexpr std::string_view kCommandNames[] = {
    "initialize_workspace", "get_workspace_snapshot", "create_office_document", "queue_outbox_message",
    "get_device_identity",  "load_cloud_session",     "save_cloud_session",     "clear_cloud_session",
    "open_workspace_file",  "show_in_file_manager"};

}  // namespace mirovane
