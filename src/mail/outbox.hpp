// Outgoing messages in "Mail/Outbox" and the welcome draft in "Mail/Drafts".
#pragma once

#include <expected>
#include <string>

#include "workspace/sync_queue.hpp"

namespace mirovane {

/// Stores the message in the outbox under a free name and queues a "mail_send" job.
std::expected<SyncJob, std::string> queue_outbox_message(const std::string& to, const std::string& subject,
                                                         const std::string& body);

}  // namespace mirovane
