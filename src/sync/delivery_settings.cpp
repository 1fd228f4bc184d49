/*
 * Turns untyped JSON, whether typed by the user or read back from disk, into checked mail server
 * and file storage settings, and writes them to a file under the root folder. Passwords go to the
 * secret store instead; the file holds only a flag saying that one is stored. Both sources pass
 * through the same field checks, so a stored file is held to the rules for typed input. A save
 * first works out the whole change without storing anything, then changes the password items one
 * by one, and writes the file last. A check builds its target from typed or stored settings and
 * picks the password that may go with them.
 */
#include "sync/delivery_settings.hpp"

#include <arpa/inet.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "sync/outgoing_message.hpp"

namespace mirovane {
namespace {

// Carries the passwordStored flag but no password, so the record can be written to the file as it
// is.
json::Record mail_record(const MailServer& m) {
  json::Record out;
  out["host"] = m.host;
  out["port"] = m.port;
  out["security"] = m.security;
  out["username"] = m.username;
  out["from"] = m.from;
  out["caFile"] = m.caFile;
  out["passwordStored"] = m.passwordStored;
  return out;
}

json::Record files_record(const FileStorage& f) {
  json::Record out;
  out["url"] = f.url;
  out["username"] = f.username;
  out["caFile"] = f.caFile;
  out["passwordStored"] = f.passwordStored;
  return out;
}

// A field of a part: the value, or a text naming what is wrong with it.
class Fields {
 public:
  // Only a reference to the part is kept, so the JSON value must outlive this object; the owner's
  // name is copied and begins each error text.
  Fields(const json::Value& part, std::string_view owner) : part_(part), owner_(owner) {}
  std::expected<std::string, std::string> text(const char* key, const char* label, bool required) const {
    const auto it = part_.find(key);
    // A missing key and an explicit null mean the same: an error for a required field, an empty
    // string for an optional one.
    if (it == part_.end() || it->is_null()) {
      if (required) return std::unexpected(owner_ + " needs a " + label);
      return std::string();
    }
    if (!it->is_string()) return std::unexpected(owner_ + "'s " + label + " must be text");
    std::string value(trim_white_space(it->get<std::string>()));
    // Tested after trimming, so a required field holding only blanks is refused too.
    if (required && value.empty()) return std::unexpected(owner_ + "'s " + label + " is empty");
    return value;
  }
  // Gives the raw value, untrimmed and of whatever type, or nullptr when the password is missing
  // or null. Callers rely on the difference between nullptr (nothing said about the password) and
  // an empty text. The pointer leads into the part, not into this object.
  const json::Value* password() const {
    const auto it = part_.find("password");
    return it == part_.end() || it->is_null() ? nullptr : &*it;
  }
  const json::Value& part() const { return part_; }
  const std::string& owner() const { return owner_; }

 private:
  const json::Value& part_;
  std::string owner_;
};

std::expected<std::string, std::string> readable_ca_file(const Fields& fields) {
  auto path = fields.text("caFile", "certificate file", false);
  // Passes on both a field error and an empty path; the certificate file is optional, so an empty
  // path is a success.
  if (!path || path->empty()) return path;
  auto bytes = fs::read_file(*path);
  if (!bytes) return std::unexpected("The certificate file " + *path + " cannot be read: " + bytes.error());
  // Looks only for the PEM marker and does not parse the certificate; a file in binary DER form is
  // refused here.
  if (bytes->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return std::unexpected("The certificate file " + *path + " holds no PEM certificate");
  }
  return path;
}

// Checks the fields in turn and returns the first error. It does not read passwordStored, which
// callers set themselves: from the file when reading, from the password change when saving.
std::expected<MailServer, std::string> mail_from_input(const json::Value& part) {
  if (!part.is_object()) return std::unexpected(std::string("The mail server settings must be an object"));
  const Fields fields(part, "The mail server");
  MailServer out;
  auto host = fields.text("host", "host name", true);
  if (!host) return std::unexpected(host.error());
  out.host = std::move(*host);
  const auto port = part.find("port");
  // The type test must come before the number is read. 0, 65536 and the text "587" are all
  // refused, 1 and 65535 are accepted.
  if (port == part.end() || !port->is_number_integer() || port->get<std::int64_t>() < 1 ||
      port->get<std::int64_t>() > 65535) {
    return std::unexpected(std::string("The mail server's port must be a whole number between 1 and 65535"));
  }
  out.port = port->get<std::uint64_t>();
  auto security = fields.text("security", "security", true);
  if (!security) return std::unexpected(security.error());
  if (*security != "starttls" && *security != "tls" && *security != "none") {
    return std::unexpected(std::string("The mail server's security must be \"starttls\", \"tls\" or \"none\""));
  }
  // Without encryption the password and the mail would cross the network readable, so "none" is
  // tied to the host checked above; this needs out.host to be set already.
  if (*security == "none" && !is_loopback_host(out.host)) {
    return std::unexpected("The mail server's security can be \"none\" only for a server on this computer (localhost, "
                           "127.0.0.1 or ::1), not for " + out.host);
  }
  out.security = std::move(*security);
  auto username = fields.text("username", "user name", false);
  if (!username) return std::unexpected(username.error());
  out.username = std::move(*username);
  auto from = fields.text("from", "sender address", false);
  if (!from) return std::unexpected(from.error());
  // The sender may be left empty. A line break is refused separately because in a mail header it
  // would end the line and start another.
  if (!from->empty() && (!mailbox_address(*from) || from->find_first_of("\r\n") != std::string::npos)) {
    return std::unexpected("The sender address " + *from + " is not a mail address");
  }
  out.from = std::move(*from);
  auto ca = readable_ca_file(fields);
  if (!ca) return std::unexpected(ca.error());
  out.caFile = std::move(*ca);
  return out;
}

// The host an address names: without the scheme, a user, the port, the path or an IPv6
// address's brackets.
std::string url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 address has colons of its own, so it is handled before the port is cut off:
  // "[::1]:8080" gives "::1".
  if (rest.starts_with("[")) return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

std::expected<FileStorage, std::string> files_from_input(const json::Value& part) {
  if (!part.is_object()) return std::unexpected(std::string("The file storage settings must be an object"));
  const Fields fields(part, "The file storage");
  FileStorage out;
  auto url = fields.text("url", "folder address", true);
  if (!url) return std::unexpected(url.error());
  const bool https = url->starts_with("https://");
  const bool http = url->starts_with("http://");
  const std::string host = https || http ? url_host(*url) : std::string();
  if (host.empty() || (!https && !(http && is_loopback_host(host)))) {
    return std::unexpected("The file storage's folder address must start with https:// (http:// only for a server on "
                           "this computer), not " + *url);
  }
  out.url = std::move(*url);
  auto username = fields.text("username", "user name", false);
  if (!username) return std::unexpected(username.error());
  out.username = std::move(*username);
  auto ca = readable_ca_file(fields);
  if (!ca) return std::unexpected(ca.error());
  out.caFile = std::move(*ca);
  return out;
}

// The host an address names, lower-cased: what tells one storage's operator from another.
std::string host_of(std::string_view url) { return ascii_lower(url_host(url)); }

// A stored password belongs to the host and user it was stored for (another port or folder
// there is the same operator's): it is never sent to another host.
bool same_account(const MailServer& stored, const MailServer& now) {
  // Host names ignore case, user names do not: "Mail.example.org" and "mail.example.org" match,
  // "Ann" and "ann" do not.
  return ascii_lower(stored.host) == ascii_lower(now.host) && stored.username == now.username;
}
bool same_account(const FileStorage& stored, const FileStorage& now) {
  return host_of(stored.url) == host_of(now.url) && stored.username == now.username;
}

// No password at all passes. This has to run before the value is read as a string, in check_target
// as well as in checked_change.
std::expected<void, std::string> require_password_text(const json::Value* password, std::string_view owner) {
  if (password != nullptr && !password->is_string()) return std::unexpected(std::string(owner) + "'s password must be text");
  return {};
}

}  // namespace

// Builds what a check should connect with, from the typed values or, when none are given, from the
// stored settings. A part that is not set up is no error: the result then carries a text in
// `nothing`. Any part name other than "mail" is taken as the file storage.
std::expected<CheckTarget, std::string> check_target(const std::string& root, const SecretStore& secrets,
                                                     std::string_view part, const json::Value& values) {
  auto stored = read_delivery_settings(root);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Null and an empty object both mean "check what is stored"; an array, text or number is refused
  // below.
  const bool given = values.is_object() && !values.empty();
  if (!values.is_null() && !values.is_object()) return std::unexpected(std::string("The settings to check must be an object"));
  CheckTarget out;
  // The Fields object is a temporary, but the pointer leads into `values` and stays valid after
  // it.
  const json::Value* password = given ? Fields(values, "The settings to check").password() : nullptr;
  if (auto ok = require_password_text(password, part == "mail" ? "The mail server" : "The file storage"); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string typed = password != nullptr ? password->get<std::string>() : std::string();
  if (part == "mail") {
    if (!given && !stored->mail) {
      out.nothing = "No mail server is set up";
      return out;
    }
    // The stored settings are dereferenced only when nothing was given, and the return above has
    // then made sure that they exist.
    auto mail = given ? mail_from_input(values) : std::expected<MailServer, std::string>(*stored->mail);
    if (!mail) return std::unexpected(mail.error());
    // Stored settings checked as they are match themselves, so here only the passwordStored flag
    // decides; typed settings must also name the same host and user.
    const bool same = stored->mail && stored->mail->passwordStored && same_account(*stored->mail, *mail);
    // A typed password wins. With none typed, the stored one is used for the same account only,
    // and an empty one otherwise. An empty password here falls back to the stored one, whereas on
    // saving it clears it.
    out.password = !typed.empty() ? typed : same ? secrets.lookup(std::string(kMailPasswordItem)).value_or("") : std::string();
    out.mail = std::move(*mail);
  } else {
    if (!given && !stored->files) {
      out.nothing = "No file storage is set up";
      return out;
    }
    auto files = given ? files_from_input(values) : std::expected<FileStorage, std::string>(*stored->files);
    if (!files) return std::unexpected(files.error());
    const bool same = stored->files && stored->files->passwordStored && same_account(*stored->files, *files);
    out.password = !typed.empty() ? typed : same ? secrets.lookup(std::string(kFilesPasswordItem)).value_or("") : std::string();
    // What a pass found out about the stored folder holds for the same folder typed again.
    if (given && stored->files && stored->files->url == files->url) files->ifNoneMatch = stored->files->ifNoneMatch;
    out.files = std::move(*files);
  }
  return out;
}

// Both keys are present even when a part is not set up; its value is then null, which
// read_delivery_settings takes as absent.
json::Record to_record(const DeliverySettings& settings) {
  json::Record out;
  out["mail"] = settings.mail ? mail_record(*settings.mail) : json::Record(nullptr);
  out["files"] = settings.files ? files_record(*settings.files) : json::Record(nullptr);
  return out;
}

std::string delivery_file_text(const DeliverySettings& settings) {
  json::Record record = to_record(settings);
  // Added only to the file's text, so to_record's result does not show this finding to its
  // callers.
  if (settings.files && !settings.files->ifNoneMatch.empty()) record["files"]["ifNoneMatch"] = settings.files->ifNoneMatch;
  return json::pretty(record);
}

std::expected<void, std::string> remember_if_none_match(const std::string& root, const std::string& url,
                                                        const std::string& found) {
  auto settings = read_delivery_settings(root);
  if (!settings) return std::unexpected(settings.error());
  // The finding belongs to one folder address. If the settings have since been removed or point
  // elsewhere, it is dropped and the call still succeeds.
  if (!settings->files || settings->files->url != url) return {};
  settings->files->ifNoneMatch = found;
  // The whole file is rewritten from the settings just read, so the other fields keep their
  // values.
  return fs::write_file_replace(fs::join(root, kDeliverySettingsFile), delivery_file_text(*settings));
}

bool is_loopback_host(std::string_view host) {
  // The IPv6 loopback address is matched by its spelling, with or without brackets; a longer form
  // such as "0:0:0:0:0:0:0:1" is not recognised.
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr address{};
  return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::expected<DeliverySettings, std::string> read_delivery_settings(const std::string& root) {
  const std::string path = fs::join(root, kDeliverySettingsFile);
  DeliverySettings out;
  // No file means that nothing is set up yet: empty settings, not an error.
  if (!fs::exists(path)) return out;
  auto text = fs::read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = json::parse(*text);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) return std::unexpected(std::string("The delivery settings file holds no object"));
  if (const auto mail = value->find("mail"); mail != value->end() && !mail->is_null()) {
    // The checks for typed input run again here, including the one that opens the certificate
    // file.
    auto read = mail_from_input(*mail);
    if (!read) return std::unexpected("The stored delivery settings are not valid: " + read.error());
    const auto flag = mail->find("passwordStored");
    // A missing flag, or one that is not a boolean, reads as false, so no stored password is
    // looked up for it.
    read->passwordStored = flag != mail->end() && flag->is_boolean() && flag->get<bool>();
    out.mail = std::move(*read);
  }
  if (const auto files = value->find("files"); files != value->end() && !files->is_null()) {
    auto read = files_from_input(*files);
    if (!read) return std::unexpected("The stored delivery settings are not valid: " + read.error());
    const auto flag = files->find("passwordStored");
    read->passwordStored = flag != files->end() && flag->is_boolean() && flag->get<bool>();
    const auto inm = files->find("ifNoneMatch");
    // A value of another type is ignored and the field stays empty; it does not make the file
    // invalid.
    if (inm != files->end() && inm->is_string()) read->ifNoneMatch = inm->get<std::string>();
    out.files = std::move(*read);
  }
  return out;
}

namespace {

// A change of one password item: stored anew, or cleared when there is no secret.
struct SecretChange {
  std::string item;
  // The text shown with the item in the store; left empty for a removed part, as clearing does not
  // use it.
  std::string what;
  std::optional<std::string> secret;
};

// What saving `input` comes to once every field is checked: the settings to write, after the
// password items are changed in this order.
struct SettingsChange {
  DeliverySettings settings;
  std::vector<SecretChange> secrets;
};

// Stands in for a password typed empty. It is static, so a pointer to it can take the place of one
// into the input.
const json::Value kClearPassword = "";

// Works out the change without touching the file or the secret store. A part missing from the
// input stays as stored, a null removes it, and an object replaces it.
std::expected<SettingsChange, std::string> checked_change(const std::string& root, const json::Value& input) {
  if (!input.is_object()) return std::unexpected(std::string("The delivery settings must be an object"));
  auto stored = read_delivery_settings(root);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Starting from a copy carries over the parts that the input leaves out, while `stored` remains
  // for comparing accounts.
  DeliverySettings out = *stored;
  // Every field is checked before anything is stored.
  const json::Value* mail_password = nullptr;
  const json::Value* files_password = nullptr;
  bool remove_mail = false, remove_files = false;
  if (const auto mail = input.find("mail"); mail != input.end()) {
    if (mail->is_null()) {
      remove_mail = true;
      out.mail.reset();
    } else {
      auto read = mail_from_input(*mail);
      if (!read) return std::unexpected(read.error());
      mail_password = Fields(*mail, "The mail server").password();
      // Must come before the password is read as a string, both for the flag below and in
      // keep_password.
      if (auto ok = require_password_text(mail_password, "The mail server"); !ok) return std::unexpected(ok.error());
      // Without a password given, the stored one stays only for its own server and user; for
      // another it is cleared, as it would otherwise go to a server the user has just typed.
      if (mail_password == nullptr && stored->mail && stored->mail->passwordStored && !same_account(*stored->mail, *read)) {
        mail_password = &kClearPassword;
      }
      // The flag foretells the state after the secrets are changed: a typed password gives true,
      // an empty one or kClearPassword gives false. With none given, the account is unchanged or
      // had no stored password, so the old flag holds.
      read->passwordStored = mail_password != nullptr ? !mail_password->get<std::string>().empty()
                                                      : (stored->mail && stored->mail->passwordStored);
      out.mail = std::move(*read);
    }
  }
  if (const auto files = input.find("files"); files != input.end()) {
    if (files->is_null()) {
      remove_files = true;
      out.files.reset();
    } else {
      auto read = files_from_input(*files);
      if (!read) return std::unexpected(read.error());
      files_password = Fields(*files, "The file storage").password();
      if (auto ok = require_password_text(files_password, "The file storage"); !ok) return std::unexpected(ok.error());
      // For example, moving the folder from files.example.org to files.example.net without typing
      // a password clears the stored one, while a new path on the same host keeps it.
      if (files_password == nullptr && stored->files && stored->files->passwordStored && !same_account(*stored->files, *read)) {
        files_password = &kClearPassword;
      }
      read->passwordStored = files_password != nullptr ? !files_password->get<std::string>().empty()
                                                        : (stored->files && stored->files->passwordStored);
      // What the server does with If-None-Match is known again only for the same folder.
      if (stored->files && stored->files->url == read->url) read->ifNoneMatch = stored->files->ifNoneMatch;
      out.files = std::move(*read);
    }
  }
  SettingsChange change{std::move(out), {}};
  // A part's password given empty clears the stored one.
  const auto keep_password = [&](const json::Value* password, std::string_view item, const char* what) {
    // Null leaves the item in the store alone, so a save that does not mention the password causes
    // no secret change.
    if (password == nullptr) return;
    const std::string& secret = password->get_ref<const std::string&>();
    change.secrets.push_back({std::string(item), what, secret.empty() ? std::nullopt : std::optional(secret)});
  };
  keep_password(mail_password, kMailPasswordItem, "mail server password");
  keep_password(files_password, kFilesPasswordItem, "file storage password");
  // A removed part has no password pointer, so keep_password added nothing for it and each item is
  // changed at most once. The clear is queued even if no password was flagged as stored.
  if (remove_mail) change.secrets.push_back({std::string(kMailPasswordItem), "", std::nullopt});
  if (remove_files) change.secrets.push_back({std::string(kFilesPasswordItem), "", std::nullopt});
  return change;
}

// Hands the settings back on success, so the caller receives exactly what was written.
std::expected<DeliverySettings, std::string> write_settings(const std::string& root, DeliverySettings settings) {
  if (auto written = fs::write_file_replace(fs::join(root, kDeliverySettingsFile), delivery_file_text(settings)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return settings;
}

// Makes the password changes from `next` on, one after another; the first store that fails
// ends the save, else the settings are written. (Each next step is begun from the store's own
// answer, so the store is there for it.)
void change_secrets_async(std::string root, const SecretStore* secrets, std::shared_ptr<SettingsChange> change,
                          std::size_t next, std::function<void(SavedDeliverySettings)> done) {
  // Reached once each change has succeeded. With a new mail password and the file storage removed
  // there are two changes: steps 0 and 1 handle them and step 2 writes the file.
  if (next == change->secrets.size()) return done(write_settings(root, std::move(change->settings)));
  const SecretChange& secret = change->secrets[next];
  if (!secret.secret) {
    // The shared pointer captured here keeps the change list alive until the store answers. The
    // callback receives no result, so clearing an item cannot end the save.
    return secrets->clear_async(secret.item, [root, secrets, change, next, done = std::move(done)]() mutable {
      change_secrets_async(std::move(root), secrets, std::move(change), next + 1, std::move(done));
    });
  }
  secrets->store_async(secret.item, secret.what, secret.what, *secret.secret,
                       [root, secrets, change, next, done = std::move(done)](SecretStore::Stored stored) mutable {
                         // Ending here leaves the settings file as it was, so it does not claim a
                         // password that the store has refused.
                         if (!stored) return done(std::unexpected(std::move(stored.error())));
                         change_secrets_async(std::move(root), secrets, std::move(change), next + 1, std::move(done));
                       });
}

}  // namespace

// The blocking form, with the same checks and the same order as the asynchronous one: secrets
// first, the file last.
SavedDeliverySettings save_delivery_settings(const std::string& root, const SecretStore& secrets,
                                             const json::Value& input) {
  auto change = checked_change(root, input);
  if (!change) return std::unexpected(std::move(change.error()));
  for (const SecretChange& secret : change->secrets) {
    if (!secret.secret) {
      secrets.clear(secret.item);
    } else if (auto stored = secrets.store(secret.item, secret.what, secret.what, *secret.secret); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  }
  return write_settings(root, std::move(change->settings));
}

// `done` can run before this returns: when a check fails, or when no password changes and the file
// is written at once. `input` is not needed after the checks, but `secrets` is kept by address for
// the later steps.
void save_delivery_settings_async(const std::string& root, const SecretStore& secrets, const json::Value& input,
                                  std::function<void(SavedDeliverySettings)> done) {
  auto change = checked_change(root, input);
  if (!change) return done(std::unexpected(std::move(change.error())));
  change_secrets_async(root, &secrets, std::make_shared<SettingsChange>(std::move(*change)), 0, std::move(done));
}

}  // namespace mirovane
