#include "account/secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "mirovane/settings.hpp"

namespace mirovane::secret_store {
namespace {

constexpr char kApplicationAttribute[] = "application";
constexpr char kItemAttribute[] = "item";
constexpr char kItemValue[] = "cloud-session-token";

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

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

}  // namespace

std::expected<void, std::string> store_token(const std::string& token) {
  GError* raw = nullptr;
  const std::string label = std::string(settings::kProductName) + " cloud session";
  // The binary form keeps every byte of the token, a NUL included.
  const ValuePtr value(secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                        value.get(), nullptr, &raw, kApplicationAttribute, settings::kPackageName,
                                                 kItemAttribute, kItemValue, nullptr);
  ErrorPtr error(raw);
  if (ok) return {};
  std::string text = "Could not store the sign-in token in the desktop secret store";
  if (error && error->message != nullptr) text += std::string(": ") + error->message;
  return std::unexpected(text);
}

std::optional<std::string> lookup_token() {
  GError* raw = nullptr;
  const ValuePtr secret(secret_password_lookup_binary_sync(
      schema(), nullptr, &raw, kApplicationAttribute, settings::kPackageName, kItemAttribute, kItemValue, nullptr));
  ErrorPtr error(raw);
  if (error || !secret) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret.get(), &length);
  return std::string(bytes, length);
}

void clear_token() {
  GError* raw = nullptr;
  secret_password_clear_sync(schema(), nullptr, &raw, kApplicationAttribute, settings::kPackageName, kItemAttribute,
                             kItemValue, nullptr);
  ErrorPtr error(raw);
}

}  // namespace mirovane::secret_store
