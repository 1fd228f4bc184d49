// The bearer token in the desktop's Secret Service (libsecret), under fixed attributes.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace mirovane::secret_store {

/// Stores the token in the default collection, replacing the earlier item. The error text
/// says that storing failed and why, never what the token is.
std::expected<void, std::string> store_token(const std::string& token);

/// The stored token; none when no item exists or the store cannot be reached.
std::optional<std::string> lookup_token();

/// Deletes the item; a store that cannot be reached counts as holding none.
void clear_token();

}  // namespace mirovane::secret_store
