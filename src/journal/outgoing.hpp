// The journal's outgoing mail area: each message delivered, by its Message-ID, and where its
// copy was filed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.hpp"

namespace mirovane {

struct DeliveredMessage {
  std::string message_id;  // without angle brackets
  std::string job;         // the id of the job that sent it
  std::string sent_copy;   // its file in "Mail/Sent"
  std::uint64_t sent_at = 0;
};

JournalArea outgoing_mail_area();

/// Records a delivered message (the caller's transaction holds it).
std::expected<void, std::string> record_delivered_message(const Journal& journal, const DeliveredMessage& message);
/// The delivered message with this Message-ID, or none.
std::expected<std::optional<DeliveredMessage>, std::string> delivered_message(const Journal& journal,
                                                                           std::string_view message_id);

}  // namespace mirovane
