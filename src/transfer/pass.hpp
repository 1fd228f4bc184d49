// One sync pass over the workspace: the queue looked after, queued mail to the submission
// server, then documents to the storage, one pass at a time per workspace. What passes leave
// behind for the window (the jobs' states, the journal, the report) is the sync room's.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "account/secret_store.hpp"
#include "sync/pass.hpp"
#include "transfer/smtp.hpp"

namespace mirovane {

struct PassOptions {
  bool due_now = false;  // jobs waiting to retry are due now ("Sync now", the connection back)
  SmtpLimits smtp;
  std::function<std::uint64_t()> now;  // seconds since 1970; the system clock when empty
  MessageSink tell;                    // the pass's messages, as it goes; none when empty
};

/// Runs one pass over the workspace at `root` under the pass's lock (`hold_sync_lock`): fails
/// with kSyncRunning when another pass holds it, and with the journal's text when no journal
/// can be used. A pass stopped by a write that failed reports why (`PassReport::stopped`).
std::expected<PassReport, std::string> run_sync_pass(const std::string& root, const SecretStore& secrets,
                                                     const PassOptions& options);

}  // namespace mirovane
