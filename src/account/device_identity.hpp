// The device identity: made once, kept in "Metadata/device.json", returned ever after.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace mirovane {

struct DeviceIdentity {
  std::string deviceId;
  std::string deviceName;
  std::string devicePublicKey;
};

json::Record to_record(const DeviceIdentity& identity);

/// The file's text: the three keys in field order, two-space indented.
std::string device_file_text(const DeviceIdentity& identity);

/// Reads the file's text: one object with the three string keys in any order, no key twice.
std::expected<DeviceIdentity, std::string> parse_device_file(std::string_view text);

/// A new identity with two fresh random UUIDs and the host's name from the environment.
DeviceIdentity new_device_identity();

/// The identity stored in root/"Metadata/device.json", or a new one made and stored there
/// (never replacing one another process stored meanwhile).
std::expected<DeviceIdentity, std::string> get_device_identity(const std::string& root);

}  // namespace mirovane
