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

/// Checks the stored mail server: connects, greets, secures the connection and authenticates
/// (`check_smtp_server`). None when all is well, else the failure in words; fails with the
/// settings' reading failure.
std::expected<std::optional<std::string>, std::string> check_mail_server(const std::string& root,
                                                                          const SecretStore& secrets);

}  // namespace mirovane
