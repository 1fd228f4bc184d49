// The mail adapter's pass: queued messages delivered through the user's submission server, each
// once, and filed in "Mail/Sent".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "account/secret_store.hpp"
#include "transfer/pass.hpp"

namespace mirovane {

/// Delivers the due mail jobs of `jobs` (the queue's, newest first), after finishing what a
/// stopped pass left and giving queued messages without a job one; part of a pass (the caller
/// holds the lock).
void deliver_mail(Pass& pass, const SecretStore& secrets, const PassOptions& options, std::vector<SyncJob>& jobs);

/// Checks the delivery settings with the check command's arguments (`part`: "mail" or "files";
/// `settings`: the part's values, or empty for the stored part; see check_target): the mail
/// server is connected to, greeted, secured and signed in to (`check_smtp_server`), the storage
/// checked by check_file_storage. Stores nothing. None when all is well, else the failure in
/// words; fails as check_target does.
std::expected<std::optional<std::string>, std::string> check_delivery(const std::string& root, const SecretStore& secrets,
                                                                       const json::Value& args);

}  // namespace mirovane
