#include "shell/webview/bridge_request.hpp"

#include "base/json.hpp"

namespace mirovane {

std::expected<BridgeRequest, std::string> read_bridge_request(std::string_view text, std::string_view token) {
  // The page's own JSON.stringify can produce text the reader refuses (a lone surrogate from a
  // broken string): the reader's text says what is wrong, a refusal would not.
  auto request = json::parse(text);
  if (!request) return std::unexpected(std::move(request.error()));
  if (!request->is_object()) return std::unexpected(std::string(kBridgeRefused));
  const auto sent_token = request->find("token");
  if (sent_token == request->end() || !sent_token->is_string() ||
      sent_token->get_ref<const std::string&>() != token) {
    return std::unexpected(std::string(kBridgeRefused));
  }
  const auto command = request->find("command");
  if (command == request->end() || !command->is_string()) return std::unexpected(std::string(kBridgeRefused));

  BridgeRequest out;
  out.command = command->get<std::string>();
  if (const auto bytes = request->find("bytes"); bytes != request->end() && bytes->is_boolean() && bytes->get<bool>()) {
    out.payload.raw_bytes = true;
  } else if (const auto args = request->find("args"); args != request->end()) {
    out.payload.args = std::move(*args);
  }
  return out;
}

}  // namespace mirovane
