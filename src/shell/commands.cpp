/*
 * Runs the commands that the page or the command line asks for by name, all from the rows of
 * kCommands. A request goes through find_command, then take_args, which checks and converts the
 * JSON values in row order, then the row's body, whose result as_reply turns into a record.
 * dispatch_command hands that record to a responder, while invoke_command_text returns text and
 * prefers a row's text_body, which skips the record. Failures travel as the error string of
 * std::expected through all of these steps.
 */
#include "shell/commands.hpp"

#include <algorithm>

#include "account/cloud_session.hpp"
#include "account/device_identity.hpp"
#include "mail/outbox.hpp"
#include "office/office_document.hpp"
#include "shell/launcher.hpp"
#include "workspace/initialize.hpp"
#include "workspace/snapshot.hpp"

namespace mirovane {
namespace {

// A command's result as its reply: the record, null for no session and for no result.
template <typename T>
CommandReply as_reply(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return to_record(*result);
}

// A non-template overload wins over the template above for this exact type. Without it the
// template would pass the optional itself to to_record, and a missing session, which is a success
// here, could not be told apart as null.
CommandReply as_reply(std::expected<std::optional<CloudSession>, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if (!*result) return json::Record(nullptr);
  return to_record(**result);
}

// A void result has no value to dereference, so success is answered with null.
CommandReply as_reply(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return json::Record(nullptr);
}

// The snapshot written as text straight away: it may hold tens of thousands of items.
CommandText as_text(std::expected<WorkspaceSnapshot, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return compact_text(*result);
}

// These two keep the rows short; the kind chosen here must match the accessor the body uses, since
// a.text(0) on a session value makes std::get throw.
constexpr CommandArg text(std::string_view key) { return {key, ArgKind::text}; }
constexpr CommandArg session(std::string_view key) { return {key, ArgKind::cloud_session}; }

// The commands. Adding one is one row: its name, its arguments in the order they are taken,
// its result as the interface names it (ui/src/bridge.ts), and its body.
const std::vector<Command> kCommands = {
    {"initialize_workspace", {}, "WorkspaceSnapshot", [](TakenArgs&) { return as_reply(initialize_workspace()); },
     [](TakenArgs&) { return as_text(initialize_workspace()); }},
    {"get_workspace_snapshot", {}, "WorkspaceSnapshot", [](TakenArgs&) { return as_reply(get_workspace_snapshot()); },
     [](TakenArgs&) { return as_text(get_workspace_snapshot()); }},
    {"create_office_document", {text("kind"), text("title")}, "LocalDocument",
     [](TakenArgs& a) { return as_reply(create_office_document(a.text(0), a.text(1))); }},
    {"queue_outbox_message", {text("to"), text("subject"), text("body")}, "SyncJob",
     [](TakenArgs& a) { return as_reply(queue_outbox_message(a.text(0), a.text(1), a.text(2))); }},
    {"get_device_identity", {}, "DeviceIdentity", [](TakenArgs&) { return as_reply(get_device_identity()); }},
    {"load_cloud_session", {}, "CloudSession | null", [](TakenArgs&) { return as_reply(load_cloud_session()); }},
    {"save_cloud_session", {session("session")}, "CloudSession",
     [](TakenArgs& a) { return as_reply(save_cloud_session(std::move(a.session(0)))); }},
    {"clear_cloud_session", {}, "null", [](TakenArgs&) { return as_reply(clear_cloud_session()); }},
    {"open_workspace_file", {text("path")}, "null", [](TakenArgs& a) { return as_reply(open_workspace_file(a.text(0))); }},
    {"show_in_file_manager", {text("path")}, "null",
     [](TakenArgs& a) { return as_reply(show_in_file_manager(a.text(0))); }},
};

std::string invalid_args(std::string_view command, std::string_view key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail;
}

// One argument, or the missing-key / bytes-payload / type error.
std::expected<TakenArgs::Value, std::string> take(std::string_view command, const CommandPayload& payload,
                                                  const CommandArg& arg) {
  const std::string key(arg.key);
  // This runs once per argument, so a bytes payload fails only for commands that take some;
  // get_device_identity accepts one and ignores it.
  if (payload.raw_bytes) {
    return std::unexpected(invalid_args(command, key,
                                        "command " + std::string(command) + " expected a value for key " + key +
                                            " but the IPC call used a bytes payload"));
  }
  // A payload that is no object is treated like one without the key: [1] sent to
  // create_office_document reports that kind is missing.
  const auto found = payload.args.is_object() ? payload.args.find(key) : payload.args.end();
  if (!payload.args.is_object() || found == payload.args.end()) {
    return std::unexpected(
        invalid_args(command, key, "command " + std::string(command) + " missing required key " + key));
  }
  switch (arg.kind) {
    case ArgKind::text:
      // Values are not converted: the number 5 as a title is a type error, not "5".
      if (!found->is_string()) return std::unexpected(invalid_args(command, key, json::invalid_type(*found, "a string")));
      return found->get<std::string>();
    case ArgKind::cloud_session: {
      auto read = session_from_value(*found);
      if (!read) return std::unexpected(invalid_args(command, key, read.error()));
      return std::move(*read);
    }
  }
  return std::unexpected(invalid_args(command, key, "unknown argument kind"));
}

// Takes the arguments in row order; the first that cannot be taken ends the call.
std::expected<TakenArgs, std::string> take_args(const Command& command, const CommandPayload& payload) {
  std::vector<TakenArgs::Value> values;
  // Value i belongs to args[i] of the row, which is what a.text(i) and a.session(i) in the bodies
  // count on. Reordering a row's arguments means renumbering its body.
  values.reserve(command.args.size());
  for (const CommandArg& arg : command.args) {
    auto value = take(command.name, payload, arg);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return TakenArgs(std::move(values));
}

CommandReply run_command(const Command& command, const CommandPayload& payload) {
  // The body does not start until the whole list is taken, so a bad last argument leaves nothing
  // half done.
  auto taken = take_args(command, payload);
  if (!taken) return std::unexpected(std::move(taken.error()));
  return command.body(*taken);
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  // The match is exact and the rows are searched in order. The pointer leads into the constant
  // table, so callers may keep it while the program runs.
  const auto it = std::ranges::find(kCommands, name, &Command::name);
  return it == kCommands.end() ? nullptr : &*it;
}

bool dispatch_command(std::string_view name, const CommandPayload& payload, const Responder& respond) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  // The responder is called before this returns, which lets invoke_command capture a local
  // variable by reference.
  respond(run_command(*command, payload));
  return true;
}

std::string unknown_command_error(std::string_view name) { return "Command " + std::string(name) + " not found"; }

CommandReply invoke_command(std::string_view name, const CommandPayload& payload) {
  // The unknown-name error is the starting value; dispatch_command replaces it when the row exists
  // and leaves it when not, so its return value is not needed here.
  CommandReply reply = std::unexpected(unknown_command_error(name));
  dispatch_command(name, payload, [&](CommandReply r) { reply = std::move(r); });
  return reply;
}

CommandText invoke_command_text(std::string_view name, const CommandPayload& payload) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::unexpected(unknown_command_error(name));
  auto taken = take_args(*command, payload);
  if (!taken) return std::unexpected(std::move(taken.error()));
  // Only the two snapshot commands set text_body. The others build the record and have it written
  // compactly below, with the same error strings either way.
  if (command->text_body != nullptr) return command->text_body(*taken);
  auto reply = command->body(*taken);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return json::compact(*reply);
}

}  // namespace mirovane
