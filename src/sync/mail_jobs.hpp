// The mail jobs and their files in "Mail/Outbox": which file is whose, who the messages come
// from, a message made again as it went out, and the filing of a message the server took. The
// sending itself, over the network, is the transfer room's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/delivery_settings.hpp"
#include "sync/outgoing_message.hpp"
#include "sync/pass.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

/// The words a job shows when its message is gone from the outbox.
inline constexpr char kMessageGone[] = "The message is no longer in the outbox.";

/// The queued messages of "Mail/Outbox" (marked "queued" by the workspace), by name in order.
std::vector<std::string> queued_outbox_messages(const std::string& root);

/// Gives every queued message of "Mail/Outbox" that no job claims a job of its own (one put there
/// from outside, or whose job was removed), naming its file and the file's identity; the new
/// jobs are added to `jobs`. False when a job could not be stored (the pass is stopped).
bool queue_unclaimed_messages(Pass& pass, std::vector<SyncJob>& jobs);

/// Who the messages come from: the settings' sender, else the stored session's first mail
/// account; empty when neither names one.
std::string mail_sender(const std::string& root, const std::optional<MailServer>& mail);

/// A job's message made for the wire, and the identity of the outbox file it was made from.
struct BuiltMessage {
  OutgoingMessage message;
  FileIdentity file;
};

/// The job's message read from its outbox file and made for the wire: the same sender, date
/// and Message-ID give the same bytes. Fails with the reason: kOutsideWorkspace, kMessageGone,
/// a file that is no message, no sender, no valid recipient.
std::expected<BuiltMessage, std::string> build_job_message(const std::string& root, const SyncJob& job,
                                                           const std::string& sender);

/// The rest of a message the server took, each step durable: a copy of `bytes` (the message as
/// sent) in "Mail/Sent", the journal's record of it, the job "sent" and "filed", then the outbox
/// file removed when it is still the file recorded before the send (never on the word of a job
/// that recorded none). Stopped at any point, the next pass finishes it; at worst the message
/// sits in both folders for a while. `resuming`: an earlier pass was stopped after the server
/// took the message, and may have filed its copy already (looked for by its Message-ID). False
/// when a write failed (the pass is stopped). The job's outcome is counted in the report.
bool file_sent_message(Pass& pass, SyncJob& job, const std::string* bytes, bool resuming);

/// Removes the outbox file of a job that is sent and filed, when it is still the file the job
/// recorded before the send; a file given that name later is left alone.
void remove_filed_message(const std::string& root, const SyncJob& job);

}  // namespace mirovane
