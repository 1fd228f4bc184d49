/*
 * Changes stored jobs at the user's request or after a rename or a change of settings, by
 * rewriting or removing their queue files. Marking a job as sent and removing a failed one also
 * touch the journal and the message files, so they go through hold_pass first and read the job
 * only once the lock is held. The other actions only rewrite job files. A job in a state the
 * action does not apply to is refused when named by id, and passed over when the whole queue is
 * walked.
 */
#include "sync/job_actions.hpp"

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "journal/documents.hpp"
#include "mail/mailbox.hpp"
#include "mail/message_file.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/mail_jobs.hpp"
#include "sync/pass.hpp"
#include "workspace/job_targets.hpp"

namespace mirovane {
namespace {

std::expected<SyncJob, std::string> job_in(const std::string& root, const std::string& id) {
  auto job = find_sync_job(root, id);
  if (!job) return std::unexpected("No sync job " + id);
  return std::move(*job);
}

std::string not_in_state(const SyncJob& job, const char* wanted) {
  return "The sync job " + job.title + " is " + state_text(job) + ", not " + wanted;
}

// The pass's lock and the journal, for a change of what passes keep.
struct HeldPass {
  // Members are destroyed in reverse order, so the journal goes before the lock does.
  fs::Fd lock;
  OpenedJournal opened;
};

// The lock comes first: the journal is opened for writing only when no pass holds it.
std::expected<HeldPass, std::string> hold_pass(const std::string& root) {
  auto lock = hold_sync_lock(root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto opened = open_journal_for_pass(root);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return HeldPass{std::move(*lock), std::move(*opened)};
}

}  // namespace

// Only the fields that describe progress and failure are reset. The Message-ID, the recorded
// outbox file and the upload's ETag are written back as they were read, so the retry is of the
// same message or the same change.
std::expected<void, std::string> retry_sync_job(const std::string& root, const std::string& id) {
  auto job = job_in(root, id);
  if (!job) return std::unexpected(job.error());
  if (job->state != JobState::failed && job->state != JobState::unconfirmed && job->state != JobState::retrying) {
    return std::unexpected(not_in_state(*job, "failed, unconfirmed or waiting to retry"));
  }
  job->format = kJobFormat;
  job->state = JobState::queued;
  job->detail = job->kind == kFileUploadKind ? "Waiting to be uploaded again." : "Waiting to be sent again.";
  job->stage = JobStage::queued;
  // Clears the delay a retrying job was waiting out.
  job->next_attempt_at = 0;
  job->failure = FailureKind::none;
  job->failure_text.clear();
  job->changed_at = unix_seconds_now();
  return write_sync_job(root, *job);
}

std::expected<void, std::string> mark_sync_job_sent(const std::string& root, const std::string& id) {
  auto held = hold_pass(root);
  if (!held) return std::unexpected(held.error());
  auto job = job_in(root, id);
  if (!job) return std::unexpected(job.error());
  if (job->state != JobState::unconfirmed) return std::unexpected(not_in_state(*job, "unconfirmed"));
  Pass pass{root, &held->opened.journal, {}, {}, {}, {}, false};
  // The user says this message went out: the file in the outbox now is the one it means.
  if (!job->message_file) job->message_file = message_identity(root, job->message);
  // Settings that cannot be read are treated like settings without a mail server: the sender then
  // comes from the stored session.
  auto settings = read_delivery_settings(root);
  // When the message cannot be built, for instance because its file is gone, null bytes are passed
  // on and the job is still recorded as sent, only without a new copy in the sent folder.
  const auto built = build_job_message(root, *job, mail_sender(root, settings ? settings->mail : std::nullopt));
  if (!file_sent_message(pass, *job, built ? &built->message.bytes : nullptr, false)) {
    return std::unexpected(pass.report.stopped);
  }
  return {};
}

std::expected<void, std::string> remove_failed_sync_job(const std::string& root, const std::string& id) {
  auto held = hold_pass(root);
  if (!held) return std::unexpected(held.error());
  auto job = job_in(root, id);
  if (!job) return std::unexpected(job.error());
  if (job->state != JobState::failed) return std::unexpected(not_in_state(*job, "failed"));
  if (job->kind == kMailSendKind) {
    // The message back among the drafts first, durable; then the queued file (so that no pass
    // gives it a job again); then the job.
    auto opened = open_job_message(root, job->message);
    // A message that is gone or cannot be opened leaves nothing to save, and the job is simply
    // removed.
    if (opened && *opened) {
      // The limit is 64 * 2^20 = 67,108,864 bytes. A failed read ends the call with both the file
      // and the job still in place.
      auto text = fs::read_all((*opened)->fd, 64u << 20);
      if (!text) return std::unexpected(text.error());
      // A file that does not parse stays in the outbox. It gets no new job, since
      // queued_outbox_messages leaves such files out as well.
      if (auto stored = parse_message_file(*text)) {
        if (auto draft = save_draft(root, "", stored->to, stored->subject, stored->body); !draft) {
          return std::unexpected(draft.error());
        }
        // The identity is that of the file just read and saved as a draft, not of whatever holds
        // the name by now.
        if (auto removed = remove_job_message(root, job->message, identity_of((*opened)->status)); !removed) {
          return std::unexpected(removed.error());
        }
      }
    }
  } else if (job->kind == kFileUploadKind) {
    auto opened = open_job_document(root, job->document);
    if (opened && *opened) {
      const FileIdentity now = identity_of((*opened)->status);
      // Stored before the job goes: with neither a pending job nor a dismissal, the next scan
      // would queue the unchanged document again.
      auto kept = held->opened.journal.transaction(
          [&] { return dismiss_document(held->opened.journal, job->document, now.size, now.modified_ns); });
      if (!kept) return kept;
    }
  }
  // Last, so that an error in any step above leaves the failed job in the queue to be removed
  // again.
  return remove_sync_job_file(root, job->id);
}

std::expected<void, std::string> follow_rename(const std::string& root, const std::string& old_path,
                                               const std::string& new_path) {
  for (auto& job : read_sync_queue(root)) {
    if (job.kind != kFileUploadKind || job.document != old_path) continue;
    // An upload under way or finished keeps the name it was started with.
    if (job.state != JobState::queued && job.state != JobState::retrying && job.state != JobState::failed) continue;
    job.format = kJobFormat;
    // Scans match pending jobs by document name, so a job left on the old path would not keep a
    // second one from being queued for the new path. The remote name and the ETag stay as they
    // were.
    job.document = new_path;
    job.title = "Upload " + new_path;
    job.changed_at = unix_seconds_now();
    if (auto written = write_sync_job(root, job); !written) return written;
  }
  return {};
}

std::expected<void, std::string> requeue_after_settings_change(const std::string& root) {
  for (auto& job : read_sync_queue(root)) {
    // Jobs already requeued no longer match here, so after a failed write the call can be repeated
    // and takes up the remaining ones.
    if (job.state != JobState::failed || job.failure != FailureKind::settings) continue;
    job.format = kJobFormat;
    job.state = JobState::queued;
    job.detail = job.kind == kFileUploadKind ? "Waiting to be uploaded with the new settings."
                                             : "Waiting to be sent with the new settings.";
    job.failure = FailureKind::none;
    job.failure_text.clear();
    job.stage = JobStage::queued;
    job.changed_at = unix_seconds_now();
    if (auto written = write_sync_job(root, job); !written) return written;
  }
  return {};
}

}  // namespace mirovane
