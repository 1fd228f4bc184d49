// Outgoing messages in "Mail/Outbox" and the welcome draft in "Mail/Drafts".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "workspace/sync_queue.hpp"

namespace mirovane {

/// "To: {to}", "Subject: {subject}", "X-Mirovane-Offline: queued", an empty line and the body
/// as given, joined by line feeds; `to` and `subject` cleaned by header_value (control
/// characters become spaces, White_Space trimmed) and folded past 998 bytes by header_line.
std::string queued_message_text(std::string_view to, std::string_view subject, std::string_view body);

/// The welcome draft addressed to the team address, marked "X-Mirovane-Offline: draft".
std::string welcome_draft_text();

/// A draft in the same form: the values cleaned and folded as queued_message_text does them,
/// marked "X-Mirovane-Offline: draft".
std::string draft_message_text(std::string_view to, std::string_view subject, std::string_view body);

/// Stores the message in root/"Mail/Outbox" under a free name and queues a "mail_send" job.
std::expected<SyncJob, std::string> queue_outbox_message(const std::string& root, const std::string& to,
                                                         const std::string& subject, const std::string& body);

}  // namespace mirovane
