// Decoding the page's requests to the command bridge: token, command, arguments or bytes.
#include <gtest/gtest.h>

#include "shell/webview/bridge_request.hpp"

namespace mirovane {
namespace {

// The request texts below spell this token out by hand, so a change here has to be made in each of
// them too.
constexpr char kToken[] = "4f1c-run-token";

TEST(BridgeRequest, TakesCommandAndArguments) {
  const auto request =
      read_bridge_request(R"({"token":"4f1c-run-token","command":"create_office_document","args":{"kind":"document","title":"Plan"}})",
                          kToken);
  // On failure the error text is printed, which tells a refused token from a JSON reading error.
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->command, "create_office_document");
  EXPECT_FALSE(request->payload.raw_bytes);
  EXPECT_EQ(request->payload.args, json::parse(R"({"kind":"document","title":"Plan"})").value());
}

// A request may leave out args, and the decoder then supplies an empty object, so later code can
// look up keys without a separate case for absence.
TEST(BridgeRequest, MissingArgumentsAreAnEmptyObjectAndOtherValuesPassAsSent) {
  auto request = read_bridge_request(R"({"token":"4f1c-run-token","command":"load_cloud_session"})", kToken);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->payload.args, json::Value::object());
  // Argument taking, not decoding, decides what a non-object payload means.
  request = read_bridge_request(R"({"token":"4f1c-run-token","command":"save_cloud_session","args":[1]})", kToken);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->payload.args, json::parse("[1]").value());
}

TEST(BridgeRequest, BytesMarkerWinsOverArguments) {
  // The request carries both bytes and an empty args object, so the flag has to come from the
  // marker and not from args being absent.
  auto request =
      read_bridge_request(R"({"token":"4f1c-run-token","command":"create_office_document","bytes":true,"args":{}})", kToken);
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(request->payload.raw_bytes);
  // Only the boolean true marks bytes.
  request = read_bridge_request(R"({"token":"4f1c-run-token","command":"x","bytes":1})", kToken);
  ASSERT_TRUE(request.has_value());
  EXPECT_FALSE(request->payload.raw_bytes);
}

TEST(BridgeRequest, RefusesRequestsWithoutThisRunsTokenOrACommand) {
  // Each text is valid JSON, so the refusal comes from its content. The upper-case token shows
  // that the comparison minds case, and the one-element array that a token must itself be a
  // string.
  const char* refused[] = {
      R"({"command":"load_cloud_session"})",
      R"({"token":"other","command":"load_cloud_session"})",
      R"({"token":"4F1C-RUN-TOKEN","command":"load_cloud_session"})",
      R"({"token":["4f1c-run-token"],"command":"load_cloud_session"})",
      R"({"token":"4f1c-run-token"})",
      R"({"token":"4f1c-run-token","command":7})",
      R"(["4f1c-run-token","load_cloud_session"])",
      R"("4f1c-run-token")",
      "null",
  };
  for (const char* text : refused) {
    const auto request = read_bridge_request(text, kToken);
    ASSERT_FALSE(request.has_value()) << text;
    // One shared text answers a wrong token and a missing command alike, so the reply does not
    // tell which check failed.
    EXPECT_EQ(request.error(), kBridgeRefused) << text;
  }
}

TEST(BridgeRequest, UnreadableJsonRejectsWithTheReadersText) {
  // What JSON.stringify makes of a string holding a lone low surrogate.
  auto request =
      read_bridge_request(R"({"token":"4f1c-run-token","command":"create_office_document","args":{"kind":"document","title":"\udc00"}})",
                          kToken);
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error(), "invalid unicode code point at line 1 column 102");
  request = read_bridge_request(R"({"token":"4f1c-run-token","command":"x","args":{"title":"\ud800x"}})", kToken);
  ASSERT_FALSE(request.has_value());
  // Here the escape ends at column 63, and the error points at 64, the x found where a second
  // escape should follow.
  EXPECT_EQ(request.error(), "lone leading surrogate in hex escape at line 1 column 64");
  request = read_bridge_request("", kToken);
  ASSERT_FALSE(request.has_value());
  // Column 0 means that not one character was read.
  EXPECT_EQ(request.error(), "EOF while parsing a value at line 1 column 0");
  request = read_bridge_request(R"({"token":"4f1c-run-token","command":"x"} x)", kToken);
  ASSERT_FALSE(request.has_value());
  // The object closes at column 40 and a space follows; the stray x at 42 is what gets reported.
  EXPECT_EQ(request.error(), "trailing characters at line 1 column 42");
}

}  // namespace
}  // namespace mirovane
