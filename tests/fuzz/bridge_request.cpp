// The bridge's request decoding: any text the page may post to the message handler.
// Text that is not JSON is rejected with the reader's text; no request is accepted without
// this run's token; an accepted request carries what was sent, and sent again in the page's
// form it decodes to the same request.
#include "fuzz_support.hpp"
#include "shell/webview/bridge_request.hpp"

using namespace mirovane;

namespace {

constexpr char kToken[] = "0c9f3b2e-run-token";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto request = read_bridge_request(text, kToken);
  const auto value = json::parse(text);
  if (!value) {
    FUZZ_CHECK(!request.has_value() && request.error() == value.error(), fuzz::escaped(text));
    return 0;
  }
  const bool has_token = value->is_object() && value->contains("token") && value->at("token") == kToken;
  const bool has_command = value->is_object() && value->contains("command") && value->at("command").is_string();
  if (!has_token || !has_command) {
    FUZZ_CHECK(!request.has_value() && request.error() == kBridgeRefused, fuzz::escaped(text));
    return 0;
  }
  FUZZ_CHECK(request.has_value(), fuzz::escaped(text) + "\n" + request.error());
  FUZZ_CHECK(value->at("command") == request->command, fuzz::escaped(text));
  const bool bytes = value->contains("bytes") && value->at("bytes") == true;
  FUZZ_CHECK(request->payload.raw_bytes == bytes, fuzz::escaped(text));
  if (!bytes) {
    const json::Value args = value->contains("args") ? value->at("args") : json::Value::object();
    FUZZ_CHECK(request->payload.args == args, fuzz::escaped(text));
  }

  // What the page's script would post for this request.
  json::Record again = json::Record::object();
  again["token"] = kToken;
  again["command"] = request->command;
  if (bytes) again["bytes"] = true;
  else again["args"] = json::to_record(request->payload.args);
  const std::string sent = json::compact(again);
  const auto decoded = read_bridge_request(sent, kToken);
  FUZZ_CHECK(decoded.has_value(), fuzz::escaped(sent) + "\n" + decoded.error());
  FUZZ_CHECK(decoded->command == request->command && decoded->payload.raw_bytes == request->payload.raw_bytes &&
                 decoded->payload.args == request->payload.args,
             fuzz::escaped(sent));
  // Any other token is refused.
  FUZZ_CHECK(read_bridge_request(sent, "other-token").error() == kBridgeRefused, fuzz::escaped(sent));
  return 0;
}
