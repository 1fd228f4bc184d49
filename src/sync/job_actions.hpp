// What the user and the commands do with jobs between passes: Retry, "Mark as sent", removing a
// failed job, a pending upload following its document's new name, and jobs queued again when
// the settings change.
#pragma once

#include <expected>
#include <string>

#include "workspace/sync_queue.hpp"

namespace mirovane {

/// A failed, unconfirmed or retrying job is made due now ("Retry", "Send again", "Retry now"; the
/// same Message-ID is kept). Fails naming the job when there is none, or when it is in another
/// state.
std::expected<void, std::string> retry_sync_job(const std::string& root, const std::string& id);

/// An unconfirmed job is taken as sent, on the user's word: its message is filed in
/// "Mail/Sent" and leaves the outbox. Takes the pass's lock (fails with kSyncRunning while a
/// pass runs).
std::expected<void, std::string> mark_sync_job_sent(const std::string& root, const std::string& id);

/// A failed job leaves the queue. A message goes back to "Mail/Drafts" (nothing is lost, and
/// no pass sends it again); a document stays where it is and is not queued again until it
/// changes. Takes the pass's lock. Fails naming the job when there is none or it has not failed.
std::expected<void, std::string> remove_failed_sync_job(const std::string& root, const std::string& id);

/// The upload waiting for a document renamed from `old_path` to `new_path` (both relative to
/// "Documents") follows it: its job names the new path.
std::expected<void, std::string> follow_rename(const std::string& root, const std::string& old_path,
                                               const std::string& new_path);

/// Jobs that failed for a reason the settings decide (sign-in, certificate, TLS, the sender,
/// no server) are queued again; called when the settings change.
[[nodiscard]] std::expected<void, std::string> requeue_after_settings_change(const std::string& root);

}  // namespace mirovane
