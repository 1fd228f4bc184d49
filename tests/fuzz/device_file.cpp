// The device identity reader: any bytes in "Metadata/device.json".
// An identity that reads writes back in the file layout and reads again to the same value.
#include "account/device_identity.hpp"
#include "base/text.hpp"
#include "fuzz_support.hpp"

using namespace mirovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto identity = parse_device_file(text);
  const auto value = json::parse(text);
  if (!identity) {
    FUZZ_CHECK(fuzz::has_position(identity.error()), identity.error());
    return 0;
  }
  // The identity reader is the generic grammar with stricter rules on top.
  FUZZ_CHECK(value.has_value() && value->is_object(), fuzz::escaped(text));
  FUZZ_CHECK(value->value("deviceId", json::Value()) == identity->deviceId, fuzz::escaped(text));
  FUZZ_CHECK(value->value("deviceName", json::Value()) == identity->deviceName, fuzz::escaped(text));
  FUZZ_CHECK(value->value("devicePublicKey", json::Value()) == identity->devicePublicKey, fuzz::escaped(text));

  const std::string written = device_file_text(*identity);
  FUZZ_CHECK(is_valid_utf8(written), fuzz::escaped(written));
  FUZZ_CHECK(written.starts_with("{\n  \"deviceId\": \"") && written.ends_with("\"\n}"), fuzz::escaped(written));
  const auto again = parse_device_file(written);
  FUZZ_CHECK(again.has_value(), fuzz::escaped(written) + "\n" + again.error());
  FUZZ_CHECK(again->deviceId == identity->deviceId && again->deviceName == identity->deviceName &&
                 again->devicePublicKey == identity->devicePublicKey,
             fuzz::escaped(written));
  FUZZ_CHECK(device_file_text(*again) == written, fuzz::escaped(written));
  return 0;
}
