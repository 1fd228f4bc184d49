// What every delivery pass shares and what the user does with its jobs between passes: the
// pass's lock and report, the retry schedule, the filing of a message the server took, Retry
// and "Mark as sent". The passes themselves, over the network, are the transfer room's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/job_files.hpp"

namespace mirovane {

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

/// The pass's lock, held by a pass and while the caller changes what a pass would read (a
/// queued message taken back or discarded); fails with kSyncRunning while a pass runs.
std::expected<fs::Fd, std::string> hold_sync_lock(const std::string& root);

/// The earliest time (seconds since 1970) a waiting job falls due: now for queued jobs, the
/// next attempt for retrying ones; none when nothing waits.
std::optional<std::uint64_t> next_due_at(const std::string& root);

/// A failed or unconfirmed job is made due now ("Retry", "Send again"; the same Message-ID is
/// kept). Fails naming the job when there is none, or when it is in another state.
std::expected<void, std::string> retry_sync_job(const std::string& root, const std::string& id);

/// An unconfirmed job is taken as sent: its message moves to "Mail/Sent".
std::expected<void, std::string> mark_sync_job_sent(const std::string& root, const std::string& id);

/// A pending upload of a renamed document follows it: its job names the new name.
void follow_rename(const std::string& root, const std::string& old_name, const std::string& new_name);

/// Mail jobs that failed for a reason the settings decide (authentication, certificate, TLS,
/// no server) are queued again; called when the settings change.
void requeue_after_settings_change(const std::string& root);

// --- The mail jobs and their files of "Mail/Outbox", for the mail pass ------------------------

/// Pairs each mail job without a file with the oldest free queued file of its name's stem
/// (recorded in the job before any attempt), and gives a queued message without a job one.
void pair_jobs_with_messages(const std::string& root, std::vector<JobFile>& jobs);

/// The path of the job's file in "Mail/Outbox".
std::string outbox_message_path(const std::string& root, const JobFile& job);

/// Who the messages come from: the settings' sender, else the stored session's first mail
/// account; empty when neither names one.
std::string mail_sender(const std::string& root, const std::optional<MailServer>& mail);

/// The message as it went out, made again from the job's outbox file: the same sender, date
/// and Message-ID give the same bytes. None when the file or the sender is gone.
std::optional<std::string> rebuilt_message(const std::string& root, const JobFile& job, const std::string& sender);

/// What identifies the outbox file a job sends: a new message given the same name later has
/// another inode, size or time, and is never taken for it. Null when there is no such file.
json::Value outbox_file_identity(const std::string& path);

/// Removes the job's outbox file at `path` when it is still the file the job sent.
std::expected<void, std::string> remove_sent_message(const std::string& path, const JobFile& job);

/// The rest of a message the server took, each step durable: a copy of `bytes` (the message as
/// sent) in "Mail/Sent", the job "sent", then the outbox file removed. Stopped at any point, the
/// next pass finishes it; at worst the message sits in both folders for a while. `resuming`: an
/// earlier pass was stopped after the server took the message, and may have written its copy
/// in Sent already (looked for by its Message-ID, then, and only then).
std::expected<void, std::string> file_sent_message(const std::string& root, JobFile& job, const std::string* bytes,
                                                   std::uint64_t now, bool resuming);

}  // namespace mirovane
