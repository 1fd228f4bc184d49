#include "account/desktop_secret_store.hpp"

// The lookup goes by the items' D-Bus paths, which libsecret counts among its unstable parts.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "base/glib.hpp"
#include "mirovane/settings.hpp"

namespace mirovane {

namespace detail {

// What outlives the store's calls: the desktop's prompt to unlock an item, which is the user's
// to answer, so no call's time limit cancels it; only the store's going does.
struct SecretUnlocks {
  glib::Object<GCancellable> cancellable = glib::adopt(g_cancellable_new());
  bool running = false;
  struct Lookup* waiting = nullptr;  // the lookup that waits for the unlock, until it gives up
};

}  // namespace detail

namespace {

using detail::SecretUnlocks;

constexpr char kApplicationAttribute[] = "application";
constexpr char kItemAttribute[] = "item";

const SecretSchema* schema() {
  static const std::string name = std::string(settings::kAppId).append(".CloudSession");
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

template <typename Done>
struct Pending {
  Done done;
};

// --- Lookups ------------------------------------------------------------------------------
//
// libsecret 0.20's own lookups (secret_password_lookup, secret_service_lookup,
// secret_service_get_secret_for_dbus_path) keep the D-Bus reply of every GetSecrets call,
// about 1.3 KB per lookup; the token is looked up by every snapshot. The same steps are taken
// here with the service's session, and every reply is freed: the service, the item's D-Bus
// path (unlocking it when only a locked one exists), then GetSecrets.

}  // namespace

namespace detail {

struct Lookup {
  std::shared_ptr<SecretUnlocks> unlocks;
  glib::Object<GCancellable> cancellable;  // the call's, cancelled at its limit
  std::string item;
  SecretStore::LookupDone done;
  glib::Object<SecretService> service;
  std::string path;
  glib::Signal cancelled;  // while it waits for an unlock
};

}  // namespace detail

namespace {

using detail::Lookup;

// Ends the lookup with its answer.
void finish(Lookup* lookup, SecretLookup found) {
  auto done = std::move(lookup->done);
  delete lookup;
  done(std::move(found));
}

void on_secrets(GObject* source, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  GError* raw = nullptr;
  const glib::Variant reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &raw));
  const glib::Error error(raw);
  if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(a{o(oayays)})"))) return finish(lookup, {});
  const glib::Variant secrets(g_variant_get_child_value(reply.get(), 0));
  const glib::Variant secret(g_variant_lookup_value(secrets.get(), lookup->path.c_str(), G_VARIANT_TYPE("(oayays)")));
  if (!secret) return finish(lookup, {});
  const ValuePtr value(secret_service_decode_dbus_secret(lookup->service.get(), secret.get()));
  if (!value) return finish(lookup, {});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  finish(lookup, {std::string(bytes, length)});
}

void get_secret(Lookup* lookup) {
  const char* session = secret_service_get_session_dbus_path(lookup->service.get());
  if (g_cancellable_is_cancelled(lookup->cancellable.get()) || session == nullptr) return finish(lookup, {});
  const gchar* items[] = {lookup->path.c_str(), nullptr};
  g_dbus_proxy_call(G_DBUS_PROXY(lookup->service.get()), "GetSecrets", g_variant_new("(^aoo)", items, session),
                    G_DBUS_CALL_FLAGS_NONE, -1, lookup->cancellable.get(), on_secrets, lookup);
}

// The lookup that waited for an unlock reached its limit: it ends, the unlock goes on.
void on_wait_cancelled(GCancellable*, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  lookup->unlocks->waiting = nullptr;
  lookup->cancelled.reset();
  finish(lookup, {});
}

struct Unlock {
  std::shared_ptr<SecretUnlocks> unlocks;
};

void on_unlocked(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Unlock> unlock(static_cast<Unlock*>(data));
  gchar** now_raw = nullptr;
  GError* raw = nullptr;
  const gint count = secret_service_unlock_dbus_paths_finish(SECRET_SERVICE(source), result, &now_raw, &raw);
  const glib::Error error(raw);
  const glib::Strv now_unlocked(now_raw);
  SecretUnlocks& unlocks = *unlock->unlocks;
  unlocks.running = false;
  Lookup* lookup = std::exchange(unlocks.waiting, nullptr);
  // A lookup that gave up meanwhile: the item stays unlocked for the next one.
  if (lookup == nullptr) return;
  lookup->cancelled.reset();
  if (count <= 0 || !now_unlocked || now_unlocked.get()[0] == nullptr) return finish(lookup, {});
  lookup->path = now_unlocked.get()[0];
  get_secret(lookup);
}

void unlock_then_get_secret(Lookup* lookup, const char* path) {
  SecretUnlocks& unlocks = *lookup->unlocks;
  if (g_cancellable_is_cancelled(lookup->cancellable.get())) return finish(lookup, {});
  // The desktop is asking the user already; asking again would not answer sooner.
  if (unlocks.running) return finish(lookup, {std::nullopt, true});
  unlocks.running = true;
  unlocks.waiting = lookup;
  lookup->cancelled = glib::Signal(lookup->cancellable.get(), "cancelled", G_CALLBACK(on_wait_cancelled), lookup);
  const gchar* paths[] = {path, nullptr};
  secret_service_unlock_dbus_paths(lookup->service.get(), paths, unlocks.cancellable.get(), on_unlocked,
                                   new Unlock{lookup->unlocks});
}

void on_found(GObject*, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  gchar** unlocked_raw = nullptr;
  gchar** locked_raw = nullptr;
  GError* raw = nullptr;
  const gboolean found = secret_service_search_for_dbus_paths_finish(lookup->service.get(), result, &unlocked_raw,
                                                                     &locked_raw, &raw);
  const glib::Error error(raw);
  const glib::Strv unlocked(unlocked_raw);
  const glib::Strv locked(locked_raw);
  if (!found) return finish(lookup, {});
  if (unlocked && unlocked.get()[0] != nullptr) {
    lookup->path = unlocked.get()[0];
    return get_secret(lookup);
  }
  if (!locked || locked.get()[0] == nullptr) return finish(lookup, {});
  unlock_then_get_secret(lookup, locked.get()[0]);
}

void on_service(GObject*, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  GError* raw = nullptr;
  lookup->service = glib::adopt(secret_service_get_finish(result, &raw));
  const glib::Error error(raw);
  if (!lookup->service || secret_service_get_session_dbus_path(lookup->service.get()) == nullptr) {
    return finish(lookup, {});
  }
  const glib::HashTable attributes(secret_attributes_build(schema(), kApplicationAttribute, settings::kPackageName,
                                                           kItemAttribute, lookup->item.c_str(), nullptr));
  secret_service_search_for_dbus_paths(lookup->service.get(), schema(), attributes.get(), lookup->cancellable.get(),
                                       on_found, lookup);
}

// --- Stores and clears --------------------------------------------------------------------

void on_stored(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending<SecretStore::StoreDone>> pending(static_cast<Pending<SecretStore::StoreDone>*>(data));
  GError* raw = nullptr;
  const gboolean ok = secret_password_store_finish(result, &raw);
  const glib::Error error(raw);
  if (ok) return pending->done({});
  pending->done(std::unexpected(std::string(error && error->message != nullptr ? error->message : "")));
}

void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending<SecretStore::ClearDone>> pending(static_cast<Pending<SecretStore::ClearDone>*>(data));
  GError* raw = nullptr;
  secret_password_clear_finish(result, &raw);
  const glib::Error error(raw);
  pending->done();
}

}  // namespace

DesktopSecretStore::DesktopSecretStore(SecretLimits limits)
    : SecretStore(limits), unlocks_(std::make_shared<SecretUnlocks>()) {}

// A prompt still up is dismissed. The lookup waiting for it is let go first: it ends when the
// calls are cancelled, after this, and its answer must not come while the store is going.
DesktopSecretStore::~DesktopSecretStore() {
  unlocks_->waiting = nullptr;
  g_cancellable_cancel(unlocks_->cancellable.get());
}

void DesktopSecretStore::begin_store(const SecretWrite& write, GCancellable* cancellable, StoreDone done) const {
  const std::string label = std::string(settings::kProductName).append(" ").append(write.label);
  // The binary form keeps every byte of the secret, a NUL included.
  const ValuePtr value(secret_value_new(write.secret.data(), static_cast<gssize>(write.secret.size()), "text/plain"));
  secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), cancellable, on_stored,
                               new Pending<StoreDone>{std::move(done)}, kApplicationAttribute, settings::kPackageName,
                               kItemAttribute, write.item.c_str(), nullptr);
}

void DesktopSecretStore::begin_lookup(const std::string& item, GCancellable* cancellable, LookupDone done) const {
  auto* lookup = new Lookup{unlocks_, glib::retain(cancellable), item, std::move(done), {}, {}, {}};
  secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, on_service, lookup);
}

void DesktopSecretStore::begin_clear(const std::string& item, GCancellable* cancellable, ClearDone done) const {
  secret_password_clear(schema(), cancellable, on_cleared, new Pending<ClearDone>{std::move(done)}, kApplicationAttribute,
                        settings::kPackageName, kItemAttribute, item.c_str(), nullptr);
}

}  // namespace mirovane
