/*
 * Gives outbox messages their jobs, builds a job's message for the wire and files it once it has
 * been sent. Jobs carry the identity of their outbox file as well as its name, so a later file
 * under the same name is not mistaken for the one that was sent. Filing runs in a fixed order: the
 * copy, the journal, the job, and last the removal from the outbox. A stop in between therefore
 * leaves a message in two places rather than in none.
 */
#include "sync/mail_jobs.hpp"

#include <algorithm>

#include "account/cloud_session.hpp"
#include "base/fs.hpp"
#include "journal/activity.hpp"
#include "journal/outgoing.hpp"
#include "mail/message_file.hpp"
#include "workspace/file_naming.hpp"
#include "workspace/job_targets.hpp"

namespace mirovane {
namespace {

constexpr char kSentFolder[] = "Mail/Sent";
constexpr char kQueuedDetail[] = "Queued in the offline outbox for delivery through your mail server.";
// Outbox messages are small; one past this is none of ours.
constexpr std::size_t kMaxMessageBytes = 64u << 20;

// The session's first mail account address, read from the stored session (no token needed).
std::string session_sender(const std::string& root) {
  // Any gap on the way, from a missing session file to an address that is not a string, gives an
  // empty sender instead of an error; build_job_message is where that is refused.
  auto text = fs::read_text_file(fs::join(root, kCloudSessionFile));
  if (!text) return {};
  auto stored = parse_session_file(*text);
  if (!stored) return {};
  const auto& accounts = stored->session.mailAccounts;
  if (!accounts.is_array() || accounts.empty() || !accounts[0].is_object()) return {};
  const auto address = accounts[0].find("address");
  return address != accounts[0].end() && address->is_string() ? address->get<std::string>() : std::string();
}

// The file stem a message's copies are named after: its outbox name without ".eml".
std::string stem_of(std::string_view name) {
  // "Lunch.eml" gives "Lunch", and a file named just ".eml" gives "Untitled message".
  if (name.ends_with(".eml")) name.remove_suffix(4);
  return name.empty() ? std::string("Untitled message") : std::string(name);
}

// A copy in "Mail/Sent" holding this Message-ID, already written by an earlier pass that was
// stopped before it could record it.
std::optional<std::string> sent_copy_with(const std::string& root, const std::string& message_id) {
  auto dir = fs::Dir::open(fs::join(root, kSentFolder));
  // With an empty ID the text searched for would be "<>", which could turn up in an unrelated
  // message.
  if (!dir || message_id.empty()) return std::nullopt;
  const std::string header = "<" + message_id + ">";  // in its Message-Id header
  for (const auto& entry : dir->entries_lenient()) {
    if (!entry.name.ends_with(".eml") || fs::is_temp_name(entry.name)) continue;
    auto text = dir->read(entry.name, kMaxMessageBytes);
    if (text && text->find(header) != std::string::npos) return entry.name;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> queued_outbox_messages(const std::string& root) {
  std::vector<std::string> out;
  auto dir = fs::Dir::open(fs::join(root, kOutboxFolder));
  if (!dir) return out;
  for (const auto& entry : dir->entries_lenient()) {
    // Taking the first character is sound because a name that passed the suffix test has at least
    // four.
    if (!entry.name.ends_with(".eml") || entry.name.front() == '.') continue;
    auto opened = open_job_message(root, entry.name);
    if (!opened || !*opened) continue;
    auto text = fs::read_all((*opened)->fd, kMaxMessageBytes);
    if (!text) continue;
    auto message = parse_message_file(*text);
    // Messages with another marker, and files that cannot be opened, read or parsed, are left out
    // without an error.
    if (message && message->marker == "queued") out.push_back(entry.name);
  }
  // Directory order is arbitrary; sorting makes the jobs come out in the same order for the same
  // files.
  std::sort(out.begin(), out.end());
  return out;
}

bool queue_unclaimed_messages(Pass& pass, std::vector<SyncJob>& jobs) {
  for (const std::string& name : queued_outbox_messages(pass.root)) {
    const auto identity = message_identity(pass.root, name);
    // Name and identity are both given, and the identity is then stored in the new job, where
    // remove_filed_message later needs it.
    if (job_of_outbox_file(jobs, name, identity) != nullptr) continue;
    SyncJob job;
    job.kind = std::string(kMailSendKind);
    job.title = "Send " + stem_of(name);
    job.detail = kQueuedDetail;
    job.message = name;
    job.message_file = identity;
    auto added = append_sync_job(pass.root, std::move(job));
    if (!added) {
      pass.report.stopped = "The sync state could not be stored: " + added.error();
      return false;
    }
    jobs.insert(jobs.begin(), std::move(*added));
  }
  return true;
}

std::string mail_sender(const std::string& root, const std::optional<MailServer>& mail) {
  return mail && !mail->from.empty() ? mail->from : session_sender(root);
}

std::expected<BuiltMessage, std::string> build_job_message(const std::string& root, const SyncJob& job,
                                                           const std::string& sender) {
  auto opened = open_job_message(root, job.message);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Two levels of result: an error means the file could not be opened or was refused, an empty
  // value that there is no such file.
  if (!*opened) return std::unexpected(std::string(kMessageGone));
  auto text = fs::read_all((*opened)->fd, kMaxMessageBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  auto stored = parse_message_file(*text);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (sender.empty()) return std::unexpected(std::string("No sender address: set one in Settings, Delivery."));
  // The ID and the date come from the job, not from the clock, so building again after a stop
  // yields the same message for the same sender.
  auto built = build_outgoing_message(*stored, sender, job.message_id, job.created_at);
  if (!built) return std::unexpected(std::move(built.error()));
  // Taken from the open file that was read, so it describes these bytes even if the name has been
  // given to another file meanwhile.
  return BuiltMessage{std::move(*built), identity_of((*opened)->status)};
}

// The order of the steps matters: each leaves enough behind for a resumed call to go on without
// filing a second copy. Null bytes are allowed; if no earlier copy is found either, the message is
// recorded with an empty copy name.
bool file_sent_message(Pass& pass, SyncJob& job, const std::string* bytes, bool resuming) {
  if (!journal_ready(pass)) return false;
  const std::uint64_t now = now_of(pass);
  if (job.sent_copy.empty()) {
    std::string copy;
    if (resuming) {
      // An earlier pass may have written the copy: the journal says where, else the folder.
      if (auto known = delivered_message(*pass.journal, job.message_id); known && *known) copy = (*known)->sent_copy;
      else if (auto found = sent_copy_with(pass.root, job.message_id)) copy = *found;
    }
    if (copy.empty() && bytes != nullptr) {
      auto written = write_unique_file(fs::join(pass.root, kSentFolder), stem_of(job.message), "eml", *bytes);
      if (!written) {
        pass.report.stopped = "The sent message could not be filed in Sent: " + written.error();
        return false;
      }
      // The name is taken from the path actually written, since a name already in use makes it
      // differ from the stem.
      copy = std::string(fs::file_name(*written));
    }
    job.sent_copy = copy;
  }
  const bool recorded = record(pass, [&]() -> std::expected<void, std::string> {
    // A job without a Message-ID has no key for a delivery record, so only the activity entry is
    // added.
    if (!job.message_id.empty()) {
      if (auto kept = record_delivered_message(*pass.journal, {job.message_id, job.id, job.sent_copy, now}); !kept) return kept;
    }
    return add_activity(*pass.journal, {now, "mail", "out", "sent", job.title, job.id});
  });
  if (!recorded) return false;
  job.sent_at = now;
  Outcome sent = done("Sent through your mail server.");
  // Filed is the stage remove_filed_message insists on. The job is finished before the file goes,
  // so a stop between the two leaves a sent job whose file can still be removed later.
  sent.stage = JobStage::filed;
  if (!finish(pass, job, sent)) return false;
  remove_filed_message(pass.root, job);
  return true;
}

void remove_filed_message(const std::string& root, const SyncJob& job) {
  // Only the very file that was sent goes, and only when the job recorded it before the send.
  if (job.state != JobState::sent || job.stage != JobStage::filed || !job.message_file) return;
  (void)remove_job_message(root, job.message, *job.message_file);
}

}  // namespace mirovane
