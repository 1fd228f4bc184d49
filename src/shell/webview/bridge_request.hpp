// The request the app's page posts to the command bridge, decoded without any GUI: the page
// sends {"token": ..., "command": ..., "args": {...}} or, for a binary payload, "bytes": true.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/commands/commands.hpp"

namespace mirovane {

/// Refusal for a message that is not a request of the app's own page.
inline constexpr char kBridgeRefused[] = "the command bridge only answers the app's own pages";

struct BridgeRequest {
  std::string command;
  CommandPayload payload;
};

/// Decodes one request text. Text that is not JSON fails with the JSON reader's own text
/// ("{message} at line L column C"); a value that is not an object, a token other than
/// `token`, or a missing or non-string command fails with kBridgeRefused. A "bytes": true
/// marks a binary payload; otherwise "args" is the argument value (an empty object when
/// absent).
std::expected<BridgeRequest, std::string> read_bridge_request(std::string_view text, std::string_view token);

}  // namespace mirovane
