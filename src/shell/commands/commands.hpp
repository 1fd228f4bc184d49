// The named commands: one table (name, argument taking, body) and the dispatcher that routes
// by it. The bridge and the command line both answer through invoke_command.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account/cloud_session.hpp"
#include "base/json.hpp"
#include "shell/commands/context.hpp"

namespace mirovane {

/// What a request carries: a JSON argument value, or raw bytes (then `args` is unused).
struct CommandPayload {
  json::Value args = json::Value::object();
  bool raw_bytes = false;
};

/// A command's result as compact JSON text (records keep field order), or its error text.
using CommandText = std::expected<std::string, std::string>;
/// Where a command that answers later sends its answer.
using CommandDone = std::function<void(CommandText)>;

/// How one argument is taken out of the argument object.
enum class ArgKind {
  text,           // a JSON string
  cloud_session,  // a JSON object read as a CloudSession
  object,         // any JSON object, read by the command itself
};

/// One argument of a command: its key in the argument object, how it is taken, and its type as
/// the interface names it (ui/src/bridge.ts).
struct CommandArg {
  std::string_view key;
  ArgKind kind;
  std::string_view type;
};

/// The arguments of one call, taken in the order of the command's row.
class TakenArgs {
 public:
  using Value = std::variant<std::string, CloudSession, json::Value>;
  explicit TakenArgs(std::vector<Value> values) : values_(std::move(values)) {}
  const std::string& text(std::size_t index) const { return std::get<std::string>(values_.at(index)); }
  CloudSession& session(std::size_t index) { return std::get<CloudSession>(values_.at(index)); }
  const json::Value& object(std::size_t index) const { return std::get<json::Value>(values_.at(index)); }

 private:
  std::vector<Value> values_;
};

/// One call as its body sees it: the prepared root, the context and the taken arguments.
struct CommandCall {
  const std::string& root;
  CommandContext& context;
  TakenArgs& args;
};

/// One row of the command table. `result` names the result as the interface's types do
/// (ui/src/bridge.ts); a test holds both lists to each other.
struct Command {
  std::string_view name;
  std::vector<CommandArg> args;
  std::string_view result;
  /// The body of a command that answers at once, or null for one that answers later.
  CommandText (*body)(CommandCall& call);
  /// The body of a command that waits on a desktop service: it takes what it needs from the
  /// call before it returns, and answers through `done` on the thread-default main context.
  void (*async_body)(CommandCall& call, CommandDone done) = nullptr;
};

/// The commands, in table order. Every listed name has its own body: there is no default.
std::span<const Command> command_table();

/// The row named exactly `name` (case-sensitive), or null.
const Command* find_command(std::string_view name);

/// "Command {name} not found".
std::string unknown_command_error(std::string_view name);

/// Runs one request: finds the row (or fails with unknown_command_error), takes the arguments
/// (the first that cannot be taken fails the call), prepares the workspace root through the
/// context, then runs the body. `done` is called exactly once: at once, or later on the
/// thread-default main context for a command that waits on a desktop service.
void invoke_command(CommandContext& context, std::string_view name, const CommandPayload& payload, CommandDone done);

/// The same, waiting for the answer: a command that answers later runs on a main context of
/// its own until it does (the command line, tests).
CommandText invoke_command(CommandContext& context, std::string_view name, const CommandPayload& payload);

}  // namespace mirovane
