// The desktop's Secret Service (libsecret): the session's bearer token under fixed attributes.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace mirovane {

/// A handle on the Secret Service of the session bus; the command context keeps one for every
/// command of the process.
class SecretStore {
 public:
  /// Stores the token in the default collection, replacing the earlier item. The error text
  /// says that storing failed and why, never what the token is.
  std::expected<void, std::string> store_token(const std::string& token) const;

  /// The stored token; none when no item exists or the store cannot be reached.
  std::optional<std::string> lookup_token() const;

  /// Deletes the item; a store that cannot be reached counts as holding none.
  void clear_token() const;
};

}  // namespace mirovane
