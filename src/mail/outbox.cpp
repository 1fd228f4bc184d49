/*
 * Builds the text of queued messages and drafts, and puts an outgoing message in the outbox
 * together with a sync job that names it. The file is written before the job, because the job
 * records the name the file was given and its identity.
 */
#include "mail/outbox.hpp"

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "mail/message_header.hpp"
#include "mirovane/settings.hpp"
#include "workspace/file_naming.hpp"
#include "workspace/job_targets.hpp"

namespace mirovane {
namespace {

constexpr std::string_view kSendDetail = "Queued in the offline outbox for Stalwart JMAP/SMTP delivery.";

// Takes the values as they come, so callers clean them first: a line feed left in a subject would
// start a header of its own, and two in a row would end the headers early.
std::string message_text(std::string_view to, std::string_view subject, std::string_view marker,
                         std::string_view body) {
  std::string text;
  // The fixed parts of a queued message take 43 bytes, so 64 leaves 21 for the breaks of folded
  // lines.
  text.reserve(64 + to.size() + subject.size() + body.size());
  text.append(header_line("To", to)).append("\n");
  text.append(header_line("Subject", subject)).append("\n");
  // The second line feed makes the empty line at which parse_message_file splits headers from
  // body.
  text.append(header_line("X-Mirovane-Offline", marker)).append("\n\n");
  text.append(body);
  return text;
}

}  // namespace

std::string queued_message_text(std::string_view to, std::string_view subject, std::string_view body) {
  return message_text(header_value(to), header_value(subject), "queued", body);
}

std::string draft_message_text(std::string_view to, std::string_view subject, std::string_view body) {
  return message_text(header_value(to), header_value(subject), "draft", body);
}

std::string welcome_draft_text() {
  return message_text(settings::kTeamAddress, "Draft from Mirovane Offline", "draft",
                      "This draft is stored locally and will remain available while offline.");
}

std::expected<SyncJob, std::string> queue_outbox_message(const std::string& root, const std::string& to,
                                                         const std::string& subject, const std::string& body) {
  const std::string id = "mail-" + std::to_string(unix_seconds_now());
  const std::string stem = safe_file_stem(subject, "Untitled message");

  auto written = write_unique_file(fs::join(root, "Mail/Outbox"), stem, "eml", queued_message_text(to, subject, body));
  if (!written) return std::unexpected(std::move(written.error()));

  const std::string title = "Send " + stem;
  // The job names its file and records the file's identity now: a message given the same name
  // later is never taken for this one.
  SyncJob job;
  job.kind = std::string(kMailSendKind);
  job.title = title;
  job.detail = std::string(kSendDetail);
  // The bare file name, not the path: list_mail_messages looks jobs up by it.
  job.message = std::string(fs::file_name(*written));
  job.message_file = message_identity(root, job.message);
  // The job is moved away here, so the answer is filled from locals and constants.
  auto stored = append_sync_job(root, std::move(job));
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Built here rather than read back: the id comes from the clock reading before the write.
  SyncJob answer;
  answer.id = id;
  answer.kind = std::string(kMailSendKind);
  answer.title = title;
  answer.detail = std::string(kSendDetail);
  answer.created_at = unix_seconds_now();
  return answer;
}

}  // namespace mirovane
