#include "account/secret_store.hpp"

// The lookup goes by the items' D-Bus paths, which libsecret counts among its unstable parts.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/glib.hpp"
#include "mirovane/settings.hpp"

namespace mirovane {
namespace {

constexpr char kApplicationAttribute[] = "application";
constexpr char kItemAttribute[] = "item";

const SecretSchema* schema() {
  static const std::string name = std::string(settings::kAppId) + ".CloudSession";
  static const SecretSchema value = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {
          {kApplicationAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {kItemAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The D-Bus path of the item, unlocking it when only a locked one exists (the desktop may ask
// the user; the call waits for the answer), or "" when there is none.
std::string item_path(SecretService* service, const char* item) {
  const glib::HashTable attributes(secret_attributes_build(
      schema(), kApplicationAttribute, settings::kPackageName, kItemAttribute, item, nullptr));
  gchar** unlocked_raw = nullptr;
  gchar** locked_raw = nullptr;
  GError* search_raw = nullptr;
  const gboolean found = secret_service_search_for_dbus_paths_sync(service, schema(), attributes.get(), nullptr,
                                                                   &unlocked_raw, &locked_raw, &search_raw);
  const glib::Error search_error(search_raw);
  const glib::Strv unlocked(unlocked_raw);
  const glib::Strv locked(locked_raw);
  if (!found) return {};
  if (unlocked && unlocked.get()[0] != nullptr) return unlocked.get()[0];
  if (!locked || locked.get()[0] == nullptr) return {};
  const gchar* paths[] = {locked.get()[0], nullptr};
  gchar** now_raw = nullptr;
  GError* unlock_raw = nullptr;
  const gint count = secret_service_unlock_dbus_paths_sync(service, paths, nullptr, &now_raw, &unlock_raw);
  const glib::Error unlock_error(unlock_raw);
  const glib::Strv now_unlocked(now_raw);
  if (count <= 0 || !now_unlocked || now_unlocked.get()[0] == nullptr) return {};
  return now_unlocked.get()[0];
}

// libsecret 0.20's own lookups (secret_password_lookup_*, secret_service_lookup,
// secret_service_get_secret_for_dbus_path) keep the D-Bus reply of every GetSecrets call,
// about 1.3 KB per lookup; the token is looked up by every snapshot. The same steps are taken
// here with the service's session, and every reply is freed.
std::optional<std::string> lookup_waiting(const std::string& item) {
  GError* service_raw = nullptr;
  const glib::Object<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &service_raw));
  const glib::Error service_error(service_raw);
  if (!service) return std::nullopt;
  const char* session = secret_service_get_session_dbus_path(service.get());
  if (session == nullptr) return std::nullopt;
  const std::string path = item_path(service.get(), item.c_str());
  if (path.empty()) return std::nullopt;

  const gchar* items[] = {path.c_str(), nullptr};
  GError* call_raw = nullptr;
  const glib::Variant reply(g_dbus_proxy_call_sync(G_DBUS_PROXY(service.get()), "GetSecrets",
                                                g_variant_new("(^aoo)", items, session), G_DBUS_CALL_FLAGS_NONE, -1,
                                                nullptr, &call_raw));
  const glib::Error call_error(call_raw);
  if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(a{o(oayays)})"))) return std::nullopt;
  const glib::Variant secrets(g_variant_get_child_value(reply.get(), 0));
  const glib::Variant secret(g_variant_lookup_value(secrets.get(), path.c_str(), G_VARIANT_TYPE("(oayays)")));
  if (!secret) return std::nullopt;
  const ValuePtr value(secret_service_decode_dbus_secret(service.get(), secret.get()));
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

}  // namespace

std::expected<void, std::string> SecretStore::store(const std::string& item, const std::string& label_tail,
                                                   const std::string& what, const std::string& secret) const {
  const std::string& token = secret;
  GError* raw = nullptr;
  const std::string label = std::string(settings::kProductName) + " " + label_tail;
  // The binary form keeps every byte of the token, a NUL included.
  const ValuePtr value(secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                        value.get(), nullptr, &raw, kApplicationAttribute, settings::kPackageName,
                                                 kItemAttribute, item.c_str(), nullptr);
  const glib::Error error(raw);
  if (ok) return {};
  std::string text = "Could not store the " + what + " in the desktop secret store";
  if (error && error->message != nullptr) text += std::string(": ") + error->message;
  return std::unexpected(text);
}

std::optional<std::string> SecretStore::lookup(const std::string& item) const {
  if (waits_->in_flight.exchange(true)) {
    ++waits_->unanswered;
    return std::nullopt;
  }
  // The lookup runs on a thread of its own, so that the caller can stop waiting for a store
  // that does not answer (libsecret's calls wait up to D-Bus's 25 seconds); the thread ends
  // when the store answers or the call times out, and keeps what it needs with it.
  struct Answer {
    std::mutex lock;
    std::condition_variable ready;
    bool done = false;
    std::optional<std::string> token;
  };
  auto answer = std::make_shared<Answer>();
  std::thread([answer, waits = waits_, item] {
    auto token = lookup_waiting(item);
    {
      std::lock_guard held(answer->lock);
      answer->token = std::move(token);
      answer->done = true;
    }
    waits->in_flight = false;
    answer->ready.notify_all();
  }).detach();
  std::unique_lock held(answer->lock);
  if (!answer->ready.wait_for(held, lookup_limit_, [&] { return answer->done; })) {
    ++waits_->unanswered;
    return std::nullopt;
  }
  return std::move(answer->token);
}

void SecretStore::clear(const std::string& item) const {
  GError* raw = nullptr;
  secret_password_clear_sync(schema(), nullptr, &raw, kApplicationAttribute, settings::kPackageName, kItemAttribute,
                             item.c_str(), nullptr);
  const glib::Error error(raw);
}

std::expected<void, std::string> SecretStore::store_token(const std::string& token) const {
  return store(std::string(kSessionTokenItem), "cloud session", "sign-in token", token);
}

std::optional<std::string> SecretStore::lookup_token() const { return lookup(std::string(kSessionTokenItem)); }

void SecretStore::clear_token() const { clear(std::string(kSessionTokenItem)); }

}  // namespace mirovane
