// The signed-in cloud session: its fields in "Metadata/cloud-session.json", its bearer token
// in the desktop's secret store.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "account/secret_store.hpp"
#include "base/json.hpp"

namespace mirovane {

/// Where the session's fields are stored, relative to the workspace root.
inline constexpr char kCloudSessionFile[] = "Metadata/cloud-session.json";

struct CloudSession {
  std::string baseUrl;
  std::string offlineToken;
  json::Value user;
  json::Value account;
  json::Value device;
  json::Value mailAccounts = json::Value::array();
  json::Value services;
  std::uint64_t savedAt = 0;
};

/// The session as it crosses the bridge: keys in field order, nested keys sorted.
json::Record to_record(const CloudSession& session);

/// The stored form: every field but the token, two-space indented.
std::string session_file_text(const CloudSession& session);

/// Reads a session from a bridge argument: an object with all eight keys. Failures are the
/// type texts ("missing field `baseUrl`", "invalid type: string \"x\", expected struct
/// CloudSession").
std::expected<CloudSession, std::string> session_from_value(const json::Value& value);

/// Reads the stored form; `offlineToken` is optional there (empty when absent, with
/// `has_token` false).
struct StoredSession {
  CloudSession session;
  bool has_token = false;
};
std::expected<StoredSession, std::string> parse_session_file(std::string_view text);

using SessionRead = std::expected<std::optional<CloudSession>, std::string>;
using SessionSaved = std::expected<CloudSession, std::string>;
using SessionCleared = std::expected<void, std::string>;

/// The stored session of the workspace at `root` (load_cloud_session): none when no file
/// exists, or when neither the file nor the secret store holds a token; an error text when the
/// file cannot be read.
SessionRead read_cloud_session(const std::string& root, const SecretStore& secrets);

/// Stamps the session with the time now, stores its token in the secret store and the rest in
/// the session file; fails with the store's or the file system's text.
SessionSaved save_cloud_session(const std::string& root, const SecretStore& secrets, CloudSession session);

/// Removes the session file and the token.
SessionCleared clear_cloud_session(const std::string& root, const SecretStore& secrets);

/// The same three, answered through `done` on the thread-default main context of the call:
/// later when the secret store is asked, at once when it need not be. The file is read or
/// written on the calling thread.
void read_cloud_session_async(const std::string& root, const SecretStore& secrets,
                              std::function<void(SessionRead)> done);
void save_cloud_session_async(const std::string& root, const SecretStore& secrets, CloudSession session,
                              std::function<void(SessionSaved)> done);
void clear_cloud_session_async(const std::string& root, const SecretStore& secrets,
                               std::function<void(SessionCleared)> done);

}  // namespace mirovane
