// The bridge's named commands: one table (name, argument taking, body), the dispatcher that
// routes by it, and the reply values.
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

namespace mirovane {

/// What a request carries: a JSON argument value, or raw bytes (then `args` is unused).
struct CommandPayload {
  json::Value args = json::Value::object();
  bool raw_bytes = false;
};

/// A command's result as JSON (records keep field order), or its error text.
using CommandReply = std::expected<json::Record, std::string>;
using Responder = std::function<void(CommandReply)>;
/// A command's result as compact JSON text, or its error text: what the bridge sends.
using CommandText = std::expected<std::string, std::string>;

/// How one argument is taken out of the argument object.
enum class ArgKind {
  text,           // a JSON string
  cloud_session,  // a JSON object read as a CloudSession
};

/// One argument of a command: its key in the argument object and how it is taken.
struct CommandArg {
  std::string_view key;
  ArgKind kind;
};

/// The arguments of one call, taken in the order of the command's row.
class TakenArgs {
 public:
  using Value = std::variant<std::string, CloudSession>;
  explicit TakenArgs(std::vector<Value> values) : values_(std::move(values)) {}
  const std::string& text(std::size_t index) const { return std::get<std::string>(values_.at(index)); }
  CloudSession& session(std::size_t index) { return std::get<CloudSession>(values_.at(index)); }

 private:
  std::vector<Value> values_;
};

/// One row of the command table. `result` names the result as the interface's types do
/// (ui/src/bridge.ts); a test holds both lists to each other.
struct Command {
  std::string_view name;
  std::vector<CommandArg> args;
  std::string_view result;
  CommandReply (*body)(TakenArgs& args);
  /// Where a result can be long: the same reply written as compact text without the record.
  CommandText (*text_body)(TakenArgs& args) = nullptr;
};

/// The commands, in table order. Every listed name has its own body: there is no default.
std::span<const Command> command_table();

/// The row named exactly `name` (case-sensitive), or null.
const Command* find_command(std::string_view name);

/// Routes one request: when `name` is in the table, takes the arguments, runs the command,
/// replies exactly once through `respond` and returns true. Otherwise replies nothing and
/// returns false.
bool dispatch_command(std::string_view name, const CommandPayload& payload, const Responder& respond);

/// "Command {name} not found".
std::string unknown_command_error(std::string_view name);

/// dispatch_command with the unknown-name error folded in: the reply for any request.
CommandReply invoke_command(std::string_view name, const CommandPayload& payload);

/// invoke_command's reply as compact JSON text, the same bytes as json::compact of the record.
CommandText invoke_command_text(std::string_view name, const CommandPayload& payload);

}  // namespace mirovane
