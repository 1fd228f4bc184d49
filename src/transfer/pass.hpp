// One delivery pass over the workspace: queued mail to the submission server, then documents to
// the storage, one pass at a time per workspace. What passes leave behind for the window (the
// report, the jobs' states) is the sync room's.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "account/secret_store.hpp"
#include "sync/pass.hpp"
#include "transfer/smtp.hpp"

namespace mirovane {

struct PassOptions {
  bool due_now = false;  // jobs waiting to retry are due now ("Sync now", the connection back)
  SmtpLimits smtp;
  std::function<std::uint64_t()> now;  // seconds since 1970; the system clock when empty
};

/// Runs one pass over the workspace at `root` under the pass's lock (`hold_sync_lock`); fails
/// with kSyncRunning when another pass holds it.
std::expected<PassReport, std::string> run_sync_pass(const std::string& root, const SecretStore& secrets,
                                                     const PassOptions& options);

/// Delivers the due mail jobs; part of a pass (the caller holds the lock).
void deliver_mail(const std::string& root, const SecretStore& secrets, const PassOptions& options, PassReport& report);

/// Checks the stored mail server: connects, greets, secures the connection and authenticates
/// (`check_smtp_server`). None when all is well, else the failure in words; fails with the
/// settings' reading failure.
std::expected<std::optional<std::string>, std::string> check_mail_server(const std::string& root,
                                                                          const SecretStore& secrets);

}  // namespace mirovane
