// The desktop's Secret Service (libsecret): the session's bearer token under fixed attributes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirovane {

/// The items the app keeps, each under its own "item" attribute beside the application's.
inline constexpr std::string_view kSessionTokenItem = "cloud-session-token";

/// A handle on the Secret Service of the session bus; the command context keeps one for every
/// command of the process.
class SecretStore {
 public:
  /// How long a token lookup waits for the store before it gives up.
  static constexpr std::chrono::milliseconds kLookupLimit{2000};

  explicit SecretStore(std::chrono::milliseconds lookup_limit = kLookupLimit) : lookup_limit_(lookup_limit) {}

  /// Stores a secret as the item `item` of the default collection, replacing the earlier one,
  /// labelled "{product} {label}". The error text ("Could not store the {what} in the desktop
  /// secret store: ...") says that storing failed and why, never what the secret is.
  std::expected<void, std::string> store(const std::string& item, const std::string& label, const std::string& what,
                                         const std::string& secret) const;
  /// The stored secret; none when no item exists, the store cannot be reached, or it does not
  /// answer within the lookup limit (a store that is stopped must not hold the window). While an
  /// earlier lookup still waits for the store, a new one gives up at once.
  std::optional<std::string> lookup(const std::string& item) const;
  /// Deletes the item; a store that cannot be reached counts as holding none.
  void clear(const std::string& item) const;

  /// The session's bearer token, by the calls above.
  std::expected<void, std::string> store_token(const std::string& token) const;

  std::optional<std::string> lookup_token() const;
  void clear_token() const;

  /// How many lookups gave up because the store did not answer in time.
  std::uint64_t lookups_unanswered() const { return waits_->unanswered.load(); }

 private:
  struct Waits {
    std::atomic<bool> in_flight{false};  // a lookup still waits for the store
    std::atomic<std::uint64_t> unanswered{0};
  };
  std::chrono::milliseconds lookup_limit_;
  std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();
};

}  // namespace mirovane
