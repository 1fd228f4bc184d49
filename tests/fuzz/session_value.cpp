// The `session` argument of save_cloud_session: any JSON value the page may send.
// A session that reads crosses the bridge as compact JSON and reads again whole, and its file
// form (without the token) reads back to the same fields.
#include "account/cloud_session.hpp"
#include "base/text.hpp"
#include "fuzz_support.hpp"

using namespace mirovane;

namespace {

// Leaves offlineToken out, since the file form drops it; where the token should survive, the
// caller compares it separately.
bool same_fields(const CloudSession& a, const CloudSession& b) {
  return a.baseUrl == b.baseUrl && a.user == b.user && a.account == b.account && a.device == b.device &&
         a.mailAccounts == b.mailAccounts && a.services == b.services && a.savedAt == b.savedAt;
}

// Serves both outcomes: a refusal may name only one of these as missing, and a session that reads
// must have had them all.
const char* const kKeys[] = {"baseUrl", "offlineToken", "user", "account", "device", "mailAccounts", "services", "savedAt"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = json::parse(fuzz::as_text(data, size));
  // Text that is not JSON is no `session` argument, so the input is skipped rather than failed.
  if (!value) return 0;
  const auto session = session_from_value(*value);
  if (!session) {
    const std::string& error = session.error();
    // The three kinds of failure the bridge wraps into its type error.
    if (!value->is_object()) {
      FUZZ_CHECK(error == json::invalid_type(*value, "struct CloudSession"), error);
    } else if (error.starts_with("missing field `")) {
      bool missing = false;
      for (const char* key : kKeys) missing = missing || error == "missing field `" + std::string(key) + "`";
      FUZZ_CHECK(missing, error);
      // The prefix up to the opening backquote is 15 characters and the closing one adds 1:
      // "missing field `user`" has 20, so substr(15, 4) gives "user".
      FUZZ_CHECK(!value->contains(error.substr(15, error.size() - 16)), error);
    } else {
      FUZZ_CHECK(error.starts_with("invalid type: ") || error.starts_with("invalid value: "), error);
    }
    return 0;
  }
  // Comes before the at() calls below, which need their keys to be present.
  for (const char* key : kKeys) FUZZ_CHECK(value->contains(key), key);
  FUZZ_CHECK(value->at("baseUrl") == session->baseUrl && value->at("offlineToken") == session->offlineToken &&
                 value->at("user") == session->user && value->at("mailAccounts") == session->mailAccounts,
             json::compact(*value));

  const std::string sent = json::compact(to_record(*session));
  const auto parsed = json::parse(sent);
  // FUZZ_CHECK evaluates its detail only on failure, so error() is not reached when parsing
  // succeeded.
  FUZZ_CHECK(parsed.has_value(), fuzz::escaped(sent) + "\n" + parsed.error());
  const auto received = session_from_value(*parsed);
  FUZZ_CHECK(received.has_value(), fuzz::escaped(sent) + "\n" + received.error());
  FUZZ_CHECK(same_fields(*received, *session) && received->offlineToken == session->offlineToken, fuzz::escaped(sent));
  // Encoding again must give identical bytes, which is stricter than equal fields.
  FUZZ_CHECK(json::compact(to_record(*received)) == sent, fuzz::escaped(sent));

  const std::string written = session_file_text(*session);
  const auto file_value = json::parse(written);
  // Looks for the key in the parsed value, because a plain text search would also hit a field
  // whose content mentions offlineToken.
  FUZZ_CHECK(is_valid_utf8(written) && file_value.has_value() && !file_value->contains("offlineToken"),
             fuzz::escaped(written));
  const auto stored = parse_session_file(written);
  FUZZ_CHECK(stored.has_value(), fuzz::escaped(written) + "\n" + stored.error());
  FUZZ_CHECK(!stored->has_token && same_fields(stored->session, *session), fuzz::escaped(written));
  return 0;
}
