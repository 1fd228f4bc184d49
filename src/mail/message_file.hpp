// Reading back the message files the workspace writes (outbox messages and drafts).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mirovane {

/// A message file's parts: its header values (long lines unfolded) and its body as stored.
struct MessageFile {
  std::string to;
  std::string subject;
  std::string marker;  // X-Mirovane-Offline: "queued" for the outbox, "draft" for drafts
  std::string body;
};

/// Reads a message file as queued_message_text writes it: header lines up to the first empty
/// line (a line that starts with white space continues the one before), then the body, byte
/// for byte. Unknown header lines are skipped. Fails when there is no empty line after the
/// headers or the text is not UTF-8.
std::expected<MessageFile, std::string> parse_message_file(std::string_view text);

}  // namespace mirovane
