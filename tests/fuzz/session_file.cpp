// The cloud session file reader: any bytes in "Metadata/cloud-session.json".
// A session that reads writes back in the file form (without the token) and reads again to the
// same value; with its token it also crosses the bridge as compact JSON and reads back whole.
#include "account/cloud_session.hpp"
#include "base/text.hpp"
#include "fuzz_support.hpp"

using namespace mirovane;

namespace {

bool same_fields(const CloudSession& a, const CloudSession& b) {
  return a.baseUrl == b.baseUrl && a.user == b.user && a.account == b.account && a.device == b.device &&
         a.mailAccounts == b.mailAccounts && a.services == b.services && a.savedAt == b.savedAt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto stored = parse_session_file(text);
  if (!stored) {
    FUZZ_CHECK(fuzz::has_position(stored.error()), stored.error());
    return 0;
  }
  const CloudSession& session = stored->session;
  // The file reader is the generic grammar with stricter rules on top.
  const auto value = json::parse(text);
  FUZZ_CHECK(value.has_value() && value->is_object(), fuzz::escaped(text));
  FUZZ_CHECK(value->contains("offlineToken") == stored->has_token, fuzz::escaped(text));
  FUZZ_CHECK(session.mailAccounts.is_array(), fuzz::escaped(text));

  // The file form: no token, reads back to the same fields, and writing is stable.
  const std::string written = session_file_text(session);
  FUZZ_CHECK(is_valid_utf8(written) && written.starts_with("{\n  \"baseUrl\": ") && written.ends_with("\n}"),
             fuzz::escaped(written));
  const auto again = parse_session_file(written);
  FUZZ_CHECK(again.has_value(), fuzz::escaped(written) + "\n" + again.error());
  FUZZ_CHECK(!again->has_token && again->session.offlineToken.empty(), fuzz::escaped(written));
  FUZZ_CHECK(same_fields(again->session, session), fuzz::escaped(text) + "\n" + fuzz::escaped(written));
  FUZZ_CHECK(session_file_text(again->session) == written, fuzz::escaped(written));

  // The bridge form carries the token too.
  const std::string sent = json::compact(to_record(session));
  const auto parsed = json::parse(sent);
  FUZZ_CHECK(parsed.has_value(), fuzz::escaped(sent) + "\n" + parsed.error());
  const auto received = session_from_value(*parsed);
  FUZZ_CHECK(received.has_value(), fuzz::escaped(sent) + "\n" + received.error());
  FUZZ_CHECK(same_fields(*received, session) && received->offlineToken == session.offlineToken, fuzz::escaped(sent));
  return 0;
}
