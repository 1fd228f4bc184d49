/*
 * Keeps a signed-in session in two places: its fields in a JSON file under the workspace root, its
 * token in the SecretStore passed in. Reading takes the file first and asks the store only when
 * the file carries no token, while saving goes to the store first and clearing removes the file
 * first. The blocking calls and their callback twins share the same file helpers, so both follow
 * the same order. Separate decoders handle the bridge's already parsed value, which must carry the
 * token, and the file's text, where it is optional.
 */
#include "account/cloud_session.hpp"

#include "account/secret_store.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"

namespace mirovane {
namespace {

// Single source of the key order for both forms. The flag decides whether the token appears, so a
// field added here reaches the bridge and the file alike, and both decoders below must learn it
// too.
json::Record stored_record(const CloudSession& session, bool with_token) {
  json::Record out;
  out["baseUrl"] = session.baseUrl;
  if (with_token) out["offlineToken"] = session.offlineToken;
  out["user"] = json::to_record(session.user);
  out["account"] = json::to_record(session.account);
  out["device"] = json::to_record(session.device);
  out["mailAccounts"] = json::to_record(session.mailAccounts);
  out["services"] = json::to_record(session.services);
  out["savedAt"] = session.savedAt;
  return out;
}

// Field readers for an already decoded value; failures carry no position.
std::expected<std::string, std::string> take_string(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Accepts a non-negative number held as signed or unsigned: 5 passes either way, -1 gives "invalid
// value", and 1.5 or "5" gives "invalid type".
std::expected<std::uint64_t, std::string> take_u64(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::unexpected("invalid value: " + json::describe(v) + ", expected u64");
  }
  return std::unexpected(json::invalid_type(v, "u64"));
}

}  // namespace

json::Record to_record(const CloudSession& session) { return stored_record(session, true); }

std::string session_file_text(const CloudSession& session) { return json::pretty(stored_record(session, false)); }

// Unknown keys are ignored, and user, account, device and services take any JSON value, null
// included. Because present fields are checked before absent ones, {"savedAt":-1} fails on the
// number and not on the missing baseUrl.
std::expected<CloudSession, std::string> session_from_value(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct CloudSession"));
  CloudSession out;
  // Fields are checked in key order, as the object holds them; missing ones afterwards in
  // field order.
  for (const auto& [key, field] : value.items()) {
    if (key == "baseUrl" || key == "offlineToken") {
      auto text = take_string(field);
      if (!text) return std::unexpected(text.error());
      (key == "baseUrl" ? out.baseUrl : out.offlineToken) = std::move(*text);
    } else if (key == "mailAccounts") {
      if (!field.is_array()) return std::unexpected(json::invalid_type(field, "a sequence"));
      out.mailAccounts = field;
    } else if (key == "savedAt") {
      auto n = take_u64(field);
      if (!n) return std::unexpected(n.error());
      out.savedAt = *n;
    } else if (key == "user") {
      out.user = field;
    } else if (key == "account") {
      out.account = field;
    } else if (key == "device") {
      out.device = field;
    } else if (key == "services") {
      out.services = field;
    }
  }
  // Tests presence only, so an empty string or a null user counts as given.
  for (const char* key : {"baseUrl", "offlineToken", "user", "account", "device", "mailAccounts", "services", "savedAt"}) {
    if (!value.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
  }
  return out;
}

std::expected<StoredSession, std::string> parse_session_file(std::string_view text) {
  return json::read_document<StoredSession>(text, [](json::Reader& r) {
    // Optionals tell a key that was absent from one that held an empty or zero value, which the
    // defaults of CloudSession could not.
    std::optional<std::string> base_url, token;
    std::optional<json::Value> user, account, device, mail_accounts, services;
    std::optional<std::uint64_t> saved_at;
    r.read_struct("struct CloudSession", [&](const std::string& key) {
      if (key == "baseUrl") r.field(key, base_url);
      else if (key == "offlineToken") r.field(key, token);
      else if (key == "user") r.field(key, user);
      else if (key == "account") r.field(key, account);
      else if (key == "device") r.field(key, device);
      else if (key == "mailAccounts") r.sequence_field(key, mail_accounts);
      else if (key == "services") r.field(key, services);
      else if (key == "savedAt") r.field(key, saved_at);
      else r.skip_field();
    });
    StoredSession out;
    // The order of these calls decides which field is named when several are missing. The token is
    // left out of them, since session_file_text never writes it.
    out.session.baseUrl = r.require(base_url, "baseUrl");
    out.session.user = r.require(user, "user");
    out.session.account = r.require(account, "account");
    out.session.device = r.require(device, "device");
    out.session.mailAccounts = r.require(mail_accounts, "mailAccounts");
    out.session.services = r.require(services, "services");
    out.session.savedAt = r.require(saved_at, "savedAt");
    out.has_token = token.has_value();
    if (token) out.session.offlineToken = std::move(*token);
    return out;
  });
}

namespace {

// The session as its file holds it: none when no file exists.
std::expected<std::optional<StoredSession>, std::string> read_session_file(const std::string& root) {
  const std::string path = fs::join(root, kCloudSessionFile);
  // A missing file is an answer, not an error: the outer expected carries failures, the inner
  // optional says whether a session exists.
  if (!fs::exists(path)) return std::nullopt;
  auto text = fs::read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto stored = parse_session_file(*text);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return std::move(*stored);
}

// The session with the token looked up, or none when the store holds none.
SessionRead with_token(CloudSession session, std::optional<std::string> token) {
  // Without a token the whole session reads as none, so callers never get one whose token merely
  // looks empty.
  if (!token) return std::nullopt;
  session.offlineToken = std::move(*token);
  return session;
}

SessionSaved write_session_file(const std::string& root, CloudSession session) {
  if (auto written = fs::write_file_replace(fs::join(root, kCloudSessionFile), session_file_text(session)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The returned session still holds its token, although the file text leaves it out.
  return session;
}

// Removes the file, when there is one; the token is cleared afterwards.
SessionCleared remove_session_file(const std::string& root) {
  const std::string path = fs::join(root, kCloudSessionFile);
  // A missing file counts as success, so clearing twice works and the token is still cleared.
  if (fs::exists(path)) return fs::remove_file(path);
  return {};
}

}  // namespace

SessionRead read_cloud_session(const std::string& root, const SecretStore& secrets) {
  auto stored = read_session_file(root);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  // A token in the file wins, and the store is not asked.
  if ((*stored)->has_token) return std::move((*stored)->session);
  return with_token(std::move((*stored)->session), secrets.lookup_token());
}

SessionSaved save_cloud_session(const std::string& root, const SecretStore& secrets, CloudSession session) {
  // Replaces whatever savedAt the caller passed in.
  session.savedAt = unix_seconds_now();
  // The token goes first: if the store refuses it, the previous session file stays as it was.
  if (auto stored = secrets.store_token(session.offlineToken); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return write_session_file(root, std::move(session));
}

SessionCleared clear_cloud_session(const std::string& root, const SecretStore& secrets) {
  // If the file cannot be removed, the token is kept, so the session that remains can still be
  // read.
  if (auto removed = remove_session_file(root); !removed) return removed;
  secrets.clear_token();
  return {};
}

void read_cloud_session_async(const std::string& root, const SecretStore& secrets,
                              std::function<void(SessionRead)> done) {
  auto stored = read_session_file(root);
  if (!stored) return done(std::unexpected(std::move(stored.error())));
  if (!*stored) return done(std::nullopt);
  if ((*stored)->has_token) return done(std::move((*stored)->session));
  // The callback owns the session and done, as this call may have returned by then. It is mutable
  // so that both can be moved on. An empty found.secret, whatever the cause, reads as no session.
  secrets.lookup_token_async([session = std::move((*stored)->session), done = std::move(done)](SecretLookup found) mutable {
    done(with_token(std::move(session), std::move(found.secret)));
  });
}

void save_cloud_session_async(const std::string& root, const SecretStore& secrets, CloudSession session,
                              std::function<void(SessionSaved)> done) {
  session.savedAt = unix_seconds_now();
  // Copied out because the session is moved into the callback in the same call, and the order in
  // which arguments are evaluated is not fixed. Root is captured by value there, since the
  // caller's string may be gone when the file is written.
  const std::string token = session.offlineToken;
  secrets.store_token_async(token, [root, session = std::move(session), done = std::move(done)](
                                       SecretStore::Stored stored) mutable {
    if (!stored) return done(std::unexpected(std::move(stored.error())));
    done(write_session_file(root, std::move(session)));
  });
}

void clear_cloud_session_async(const std::string& root, const SecretStore& secrets,
                               std::function<void(SessionCleared)> done) {
  // A failed removal is reported at once, before the store is asked for anything.
  if (auto removed = remove_session_file(root); !removed) return done(std::move(removed));
  secrets.clear_token_async([done = std::move(done)] { done({}); });
}

}  // namespace mirovane
