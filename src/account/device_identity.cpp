/*
 * Gives a workspace its device identity: get_device_identity returns the one stored in the
 * metadata file, or makes one with new_device_identity and stores it. The file is the only state,
 * so later calls and other processes sharing the root read the same identity. Text passes through
 * device_file_text on the way out and parse_device_file on the way in.
 */
#include "account/device_identity.hpp"

#include <uuid/uuid.h>

#include <cstdlib>
#include <optional>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "mirovane/settings.hpp"

namespace mirovane {
namespace {

std::string random_uuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  // 36 characters of UUID text and the closing NUL.
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

// A value that is not valid UTF-8 counts as unset, so the caller moves on to its next choice.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

json::Record to_record(const DeviceIdentity& identity) {
  json::Record out;
  out["deviceId"] = identity.deviceId;
  out["deviceName"] = identity.deviceName;
  out["devicePublicKey"] = identity.devicePublicKey;
  return out;
}

std::string device_file_text(const DeviceIdentity& identity) { return json::pretty(to_record(identity)); }

std::expected<DeviceIdentity, std::string> parse_device_file(std::string_view text) {
  return json::read_document<DeviceIdentity>(text, [](json::Reader& r) {
    std::optional<std::string> id, name, key;
    // Here k is the JSON key being read, while key collects the value of devicePublicKey.
    r.read_struct("struct DeviceIdentity", [&](const std::string& k) {
      if (k == "deviceId") r.field(k, id);
      else if (k == "deviceName") r.field(k, name);
      else if (k == "devicePublicKey") r.field(k, key);
      else r.skip_field();
    });
    return DeviceIdentity{r.require(id, "deviceId"), r.require(name, "deviceName"),
                          r.require(key, "devicePublicKey")};
  });
}

DeviceIdentity new_device_identity() {
  DeviceIdentity identity;
  identity.deviceId = "mow-" + random_uuid();
  // COMPUTERNAME wins over HOSTNAME, and the product name stands in when neither is usable, so
  // deviceName always gets assigned.
  if (auto name = env_text("COMPUTERNAME")) {
    identity.deviceName = std::move(*name);
  } else if (auto host = env_text("HOSTNAME")) {
    identity.deviceName = std::move(*host);
  } else {
    identity.deviceName = settings::kProductName;
  }
  identity.devicePublicKey = "mirovane-device-key-" + random_uuid();
  return identity;
}

std::expected<DeviceIdentity, std::string> get_device_identity(const std::string& root) {
  const std::string path = fs::join(root, "Metadata/device.json");
  // A file that exists but cannot be read or parsed gives an error; it is not replaced by a new
  // identity.
  if (fs::exists(path)) {
    auto text = fs::read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    return parse_device_file(*text);
  }
  DeviceIdentity identity = new_device_identity();
  // Never replace: if another process made one meanwhile, that one is the identity.
  auto written = fs::write_file_new(path, device_file_text(identity));
  if (!written) return std::unexpected(std::move(written.error()));
  // A false result is not a failure: the path was already taken, so the identity made above is
  // dropped and the stored one is returned.
  if (!*written) {
    auto text = fs::read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    return parse_device_file(*text);
  }
  return identity;
}

}  // namespace mirovane
