// Where queued work is delivered: the user's mail submission server and WebDAV storage, kept in
// "Metadata/delivery.json"; their passwords in Secret Service items of their own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/secret_store.hpp"
#include "base/json.hpp"

namespace mirovane {

inline constexpr char kDeliverySettingsFile[] = "Metadata/delivery.json";
inline constexpr std::string_view kMailPasswordItem = "delivery-mail-password";
inline constexpr std::string_view kFilesPasswordItem = "delivery-files-password";

struct MailServer {
  std::string host;
  std::uint64_t port = 587;
  std::string security = "starttls";  // "starttls", "tls" or "none" (loopback only)
  std::string username;
  std::string from;    // the sender address; empty: the session's first mail account
  std::string caFile;  // a certificate to trust besides the system's; empty: none
  bool passwordStored = false;
};

struct FileStorage {
  std::string url;  // the WebDAV folder: https, or http on this computer
  std::string username;
  std::string caFile;
  bool passwordStored = false;
  // Whether the server keeps a PUT with "If-None-Match: *" from replacing a file, as the first
  // check (or pass) found: "honoured", "ignored", or empty when not known yet. Kept in the file
  // only.
  std::string ifNoneMatch;
};

/// Records what a check found about the storage's If-None-Match at the folder `url` (the
/// settings file only); nothing when the settings name another folder by now.
std::expected<void, std::string> remember_if_none_match(const std::string& root, const std::string& url,
                                                        const std::string& found);

struct DeliverySettings {
  std::optional<MailServer> mail;
  std::optional<FileStorage> files;
};

/// As the bridge sends it: {"mail": {...} or null, "files": {...} or null}, fields in order.
json::Record to_record(const DeliverySettings& settings);

/// The stored form: the same, two-space indented (never a password).
std::string delivery_file_text(const DeliverySettings& settings);

/// The settings of the workspace at `root`; both parts null when none are stored. Fails with
/// the reader's text when the file cannot be read.
std::expected<DeliverySettings, std::string> read_delivery_settings(const std::string& root);

/// True for the names that reach this computer only: localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

/// Checks and stores `input` ({"mail": ..., "files": ...}, each part optional: an omitted part
/// is kept, null removes it). A part's write-only "password" goes to the secret store (a part
/// without one keeps the stored password while its host and user name are the stored ones;
/// for another host or user it is cleared, never sent there). Refused, with a text naming the field, when a
/// field is missing or wrong, "none" is asked for a server that is not on this computer, a
/// certificate file cannot be read, or the secret store cannot be reached (never a file).
using SavedDeliverySettings = std::expected<DeliverySettings, std::string>;
SavedDeliverySettings save_delivery_settings(const std::string& root, const SecretStore& secrets,
                                             const json::Value& input);

/// What a check of one part of the settings is to reach, and the password to sign in with.
struct CheckTarget {
  std::optional<MailServer> mail;
  std::optional<FileStorage> files;
  std::string password;
  std::string nothing;  // when there is nothing to check: the check's answer ("No mail server is set up")
};

/// The part ("mail" or "files") of the check command's arguments: its values as the form holds
/// them (checked as a save checks them; an empty object or null: the stored part), with the
/// password typed, else the stored password, but only while the host and the user name are
/// the stored ones: a stored password is never sent to a host the user has just typed.
/// Nothing is stored. Fails naming the field, as a save would, or when no part is stored.
std::expected<CheckTarget, std::string> check_target(const std::string& root, const SecretStore& secrets,
                                                     std::string_view part, const json::Value& values);

/// The same, answered through `done` on the thread-default main context of the call, once the
/// secret store has answered (at once for a refusal, or when no password changes). The files
/// are read and written on the calling thread.
void save_delivery_settings_async(const std::string& root, const SecretStore& secrets, const json::Value& input,
                                  std::function<void(SavedDeliverySettings)> done);

}  // namespace mirovane
