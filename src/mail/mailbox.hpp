// The messages of "Mail/Drafts" and "Mail/Outbox" as the Mail view lists and edits them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

struct MailMessage {
  std::string path;
  std::string mailbox;  // "Drafts" or "Outbox"
  std::string to;
  std::string subject;
  std::string preview;  // the body's first line that is not empty, at most 120 characters
  std::uint64_t modified_at = 0;
  std::string state;    // "draft"; for the outbox, the state of its job ("queued" without one)
  std::string body;     // only when read whole
  std::string job;      // for the outbox, the id of the message's job (empty without one)
};

json::Record to_record(const MailMessage& message);

/// Every message of the two mailboxes, drafts first, newest first within each.
std::vector<MailMessage> list_mail_messages(const std::string& root);

/// One message of Drafts or Outbox with its body. Refused unless the path names a message file
/// there (after every link).
std::expected<MailMessage, std::string> read_mail_message(const std::string& root, std::string_view path);

/// Writes a draft in the form of the welcome draft: a new file under a free name, or, given the
/// path of a draft, that draft replaced whole. Returns the draft.
std::expected<MailMessage, std::string> save_draft(const std::string& root, std::string_view path,
                                                   const std::string& to, const std::string& subject,
                                                   const std::string& body);

/// Queues the message as queue_outbox_message does and then removes the draft it came from
/// (when `path` names one). Returns the job.
std::expected<SyncJob, std::string> queue_draft(const std::string& root, std::string_view path, const std::string& to,
                                                const std::string& subject, const std::string& body);

/// A queued message back to Drafts, its job removed so nothing sends it. Refused while its job
/// is being sent, or after it was sent. The caller keeps passes away meanwhile.
std::expected<MailMessage, std::string> unqueue_message(const std::string& root, std::string_view path);

}  // namespace mirovane
