// One delivery pass over the workspace: queued mail to the submission server (and, in time,
// documents to the storage), one pass at a time per workspace.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "account/secret_store.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "sync/smtp.hpp"

namespace mirovane {

struct PassOptions {
  bool due_now = false;  // jobs waiting to retry are due now ("Sync now", the connection back)
  SmtpLimits smtp;
  std::function<std::uint64_t()> now;  // seconds since 1970; the system clock when empty
};

/// What a pass did: counts of the jobs it tried by how they ended, the first failure in words,
/// and one line per job ("sent Send Plan", "failed Send Plan: ...").
struct PassReport {
  std::uint64_t sent = 0;
  std::uint64_t uploaded = 0;
  std::uint64_t failed = 0;
  std::uint64_t retrying = 0;
  std::uint64_t unconfirmed = 0;
  std::string first_failure;
  std::vector<std::string> lines;

  /// True when nothing it tried is left failed, retrying or unconfirmed.
  bool clean() const { return failed == 0 && retrying == 0 && unconfirmed == 0; }
};

/// How long a job waits after its n-th failed attempt: 1, 2, 4 ... minutes, at most an hour.
std::uint64_t retry_delay_seconds(std::uint64_t attempts);

/// {"sent":..,"uploaded":..,"failed":..,"retrying":..,"unconfirmed":..,"firstFailure":".."}.
json::Record to_record(const PassReport& report);

/// The text that says a pass is already running (the second pass touches nothing).
inline constexpr char kSyncRunning[] = "A sync is already running for this workspace";

/// Runs one pass over the workspace at `root` under an exclusive lock in "Metadata"; fails with
/// kSyncRunning when another pass holds it, or with the settings' reading failure.
std::expected<PassReport, std::string> run_sync_pass(const std::string& root, const SecretStore& secrets,
                                                     const PassOptions& options);

/// Delivers the due mail jobs; part of a pass (the caller holds the lock).
void deliver_mail(const std::string& root, const SecretStore& secrets, const PassOptions& options, PassReport& report);

/// The earliest time (seconds since 1970) a waiting job falls due: now for queued jobs, the
/// next attempt for retrying ones; none when nothing waits.
std::optional<std::uint64_t> next_due_at(const std::string& root);

/// A failed or unconfirmed job is made due now ("Retry", "Send again"; the same Message-ID is
/// kept). Fails naming the job when there is none, or when it is in another state.
std::expected<void, std::string> retry_sync_job(const std::string& root, const std::string& id);

/// An unconfirmed job is taken as sent: its message moves to "Mail/Sent".
std::expected<void, std::string> mark_sync_job_sent(const std::string& root, const std::string& id);

/// The pass's lock, held while the caller changes what a pass would read (a queued message
/// taken back or discarded); fails with kSyncRunning while a pass runs.
std::expected<fs::Fd, std::string> hold_sync_lock(const std::string& root);

/// A pending upload of a renamed document follows it: its job names the new name.
void follow_rename(const std::string& root, const std::string& old_name, const std::string& new_name);

/// Mail jobs that failed for a reason the settings decide (authentication, certificate, TLS,
/// no server) are queued again; called when the settings change.
void requeue_after_settings_change(const std::string& root);

}  // namespace mirovane
