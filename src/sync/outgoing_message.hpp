// A stored outbox message made a proper Internet message for the wire (GMime).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/message_file.hpp"

namespace mirovane {

struct OutgoingMessage {
  std::string bytes;                    // the whole message, CRLF line ends, 7-bit
  std::vector<std::string> recipients;  // the address of each mailbox of the To line
  std::string sender;                   // the address of the From mailbox
};

/// The address of the one mailbox a text names ("ana@x.example" or "Ana <ana@x.example>"),
/// or none.
std::optional<std::string> mailbox_address(const std::string& text);

/// A new Message-ID ("random@domain", without angle brackets) in the sender's domain.
std::string new_message_id(std::string_view from);

/// The message: From `from`, To the stored To line parsed into addresses, Subject (encoded
/// when not ASCII), Date `date` (seconds since 1970, UTC), Message-ID `message_id`,
/// MIME-Version, and the body as text/plain UTF-8 in quoted-printable, with CRLF line ends.
/// The workspace's own marker header is not sent. Fails naming the text when the sender is no
/// address or the To line holds no valid address.
std::expected<OutgoingMessage, std::string> build_outgoing_message(const MessageFile& stored, const std::string& from,
                                                                  const std::string& message_id, std::uint64_t date);

}  // namespace mirovane
