/*
 * Runs one sync pass under a lock file: outbox mail first, then document uploads, both adding to
 * one report. Mail delivery settles jobs an earlier pass left in "sending", pairs jobs with outbox
 * files, fails those whose file is gone, and sends what is due. Progress lives in the job files:
 * "state" is the outcome, while "stage" tells how far an attempt got and decides what an
 * interrupted job becomes. The remaining functions change the same job files between passes:
 * retrying, marking as sent, renaming and requeueing.
 */
#include "sync/pass.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "account/cloud_session.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "mail/message_file.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/files_upload.hpp"
#include "sync/job_files.hpp"
#include "sync/outgoing_message.hpp"
#include "workspace/file_naming.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {
namespace {

constexpr char kOutbox[] = "Mail/Outbox";
constexpr char kSent[] = "Mail/Sent";
constexpr char kGone[] = "The message is no longer in the outbox.";
constexpr char kQueuedDetail[] = "Queued in the offline outbox for delivery through your mail server.";

bool is_done(const std::string& state) { return state == job_state::kSent || state == job_state::kUploaded; }

// A message file of the outbox that is queued, by name.
struct OutboxFile {
  std::string name;
  std::uint64_t count = 1;  // its place among the names of one stem: "s.eml" 1, "s 2.eml" 2
};

// The stem a name counts under for the given stem, and its count; none when it is not one of
// that stem's names.
std::optional<std::uint64_t> count_for_stem(std::string_view name, std::string_view stem) {
  if (!name.ends_with(".eml")) return std::nullopt;
  name.remove_suffix(4);
  if (name == stem) return 1;
  // Asking for two characters beyond the stem guarantees a space and at least one more character,
  // so `digits` below is not empty when its front is read.
  if (!name.starts_with(stem) || name.size() < stem.size() + 2 || name[stem.size()] != ' ') return std::nullopt;
  const std::string_view digits = name.substr(stem.size() + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) || digits.front() == '0') {
    return std::nullopt;
  }
  const std::uint64_t n = std::stoull(std::string(digits));
  return n >= 2 ? std::optional<std::uint64_t>(n) : std::nullopt;
}

std::vector<std::string> queued_outbox_names(const std::string& root) {
  std::vector<std::string> out;
  auto dir = fs::Dir::open(fs::join(root, kOutbox));
  if (!dir) return out;
  for (const auto& entry : dir->entries_lenient()) {
    if (!entry.name.ends_with(".eml") || fs::is_temp_name(entry.name) || entry.name.front() == '.') continue;
    auto text = dir->read(entry.name, 64u << 20);
    if (!text) continue;
    auto message = parse_message_file(*text);
    // Only the marker inside the file makes a message queued; other mail lying in the outbox is
    // neither paired nor sent.
    if (message && message->marker == "queued") out.push_back(entry.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string job_stem(const JobFile& job) {
  // The title doubles as the link to the file name: "Send Plan" gives the stem "Plan", and a title
  // without the prefix is used whole.
  const std::string title = job.text("title");
  return title.starts_with("Send ") ? title.substr(5) : title;
}

std::uint64_t now_of(const PassOptions& options) { return options.now ? options.now() : unix_seconds_now(); }

void set_state(JobFile& job, const char* state, const std::string& detail) {
  job.set("state", state);
  job.set("detail", detail);
}

// The session's first mail account address, read from the stored session (no token needed).
std::string session_sender(const std::string& root) {
  auto text = fs::read_text_file(fs::join(root, kCloudSessionFile));
  if (!text) return {};
  auto stored = parse_session_file(*text);
  if (!stored) return {};
  const auto& accounts = stored->session.mailAccounts;
  if (!accounts.is_array() || accounts.empty() || !accounts[0].is_object()) return {};
  const auto address = accounts[0].find("address");
  return address != accounts[0].end() && address->is_string() ? address->get<std::string>() : std::string();
}

// Who the messages come from: the settings' sender, else the session's first mail account.
std::string sender_of(const std::string& root, const std::optional<MailServer>& mail) {
  return mail && !mail->from.empty() ? mail->from : session_sender(root);
}

// The message as it went out, made again from its outbox file: the same sender, date and
// Message-ID give the same bytes.
std::optional<std::string> rebuilt_bytes(const std::string& root, const JobFile& job, const std::string& sender) {
  auto text = fs::read_text_file(fs::join(fs::join(root, kOutbox), job.text("message")));
  if (!text || sender.empty()) return std::nullopt;
  auto stored = parse_message_file(*text);
  if (!stored) return std::nullopt;
  auto built = build_outgoing_message(*stored, sender, job.text("message_id"), job.number("created_at"));
  if (!built) return std::nullopt;
  return std::move(built->bytes);
}

// A copy in "Mail/Sent" holding this Message-ID, already written by an earlier pass that was
// stopped before it could record it.
std::optional<std::string> sent_copy_with(const std::string& root, const std::string& message_id) {
  auto dir = fs::Dir::open(fs::join(root, kSent));
  if (!dir || message_id.empty()) return std::nullopt;
  const std::string header = "<" + message_id + ">";  // in its Message-Id header
  for (const auto& entry : dir->entries_lenient()) {
    if (!entry.name.ends_with(".eml") || fs::is_temp_name(entry.name)) continue;
    auto text = dir->read(entry.name, 64u << 20);
    if (text && text->find(header) != std::string::npos) return entry.name;
  }
  return std::nullopt;
}

// What identifies the outbox file a job sends: a new message given the same name later has
// another inode, size or time, and is never taken for it.
json::Value file_identity(const std::string& path) {
  struct stat st {};
  // A file that can't be examined gets a null identity.
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  return json::Value{{"inode", static_cast<std::uint64_t>(st.st_ino)},
                     {"size", static_cast<std::uint64_t>(st.st_size)},
                     {"modified_ns", static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec)}};
}

// Removes the job's outbox file when it is still the file the job sent.
std::expected<void, std::string> remove_sent_message(const std::string& path, const JobFile& job) {
  if (!fs::exists(path)) return {};
  const auto recorded = job.value.find("message_file");
  // With no recorded identity, or a different one, the file stays and the call still succeeds:
  // keeping a message is preferred to deleting one that was not sent.
  if (recorded == job.value.end() || *recorded != file_identity(path)) return {};
  return fs::remove_file(path);
}

// The rest of a message the server took, each step durable: a copy in "Mail/Sent" (the
// message as sent), the job "sent", then the outbox file removed. Stopped at any point, the
// next pass finishes it; at worst the message sits in both folders for a while.
// `resuming`: an earlier pass was stopped after the server took the message, and may have
// written its copy in Sent already (looked for by its Message-ID, then, and only then).
std::expected<void, std::string> finish_sent(const std::string& root, JobFile& job, const std::string* bytes,
                                             std::uint64_t now, bool resuming) {
  const std::string name = job.text("message");
  const std::string outbox_path = fs::join(fs::join(root, kOutbox), name);
  // A `sent_copy` already in the job means the filing was done, so no second copy is made.
  if (job.text("sent_copy").empty()) {
    std::string copy;
    if (auto earlier = resuming ? sent_copy_with(root, job.text("message_id")) : std::nullopt) {
      // Reusing the copy found keeps an interrupted pass from leaving the same message in
      // "Mail/Sent" twice.
      copy = *earlier;
    } else if (bytes != nullptr) {
      auto written = write_unique_file(fs::join(root, kSent), job_stem(job), "eml", *bytes);
      if (!written) return std::unexpected(written.error());
      copy = std::string(fs::file_name(*written));
    }
    // Without an earlier copy or bytes to write, the job still becomes "sent", just with no
    // `sent_copy`.
    if (!copy.empty()) job.set("sent_copy", copy);
  }
  // Filled in only when no attempt recorded it. An existing identity must not be refreshed here,
  // or a message that has since taken the same name would match and be removed.
  if (job.value.find("message_file") == job.value.end() && !name.empty()) job.set("message_file", file_identity(outbox_path));
  set_state(job, job_state::kSent, "Sent through your mail server.");
  job.set("stage", "filed");
  job.set("sent_at", now);
  // The outbox file goes only after this write succeeds. On failure the message is still there,
  // and a job stored as "accepted" can be finished from it by the next pass.
  if (auto written = write_job_file(job); !written) return written;
  if (name.empty()) return {};
  return remove_sent_message(outbox_path, job);
}

// Pairs jobs with outbox files: each job's file is recorded in the job before any attempt.
void pair_jobs_with_messages(const std::string& root, std::vector<JobFile>& jobs) {
  const auto names = queued_outbox_names(root);
  std::vector<bool> taken(names.size(), false);
  for (const auto& job : jobs) {
    const std::string message = job.text("message");
    if (message.empty()) continue;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == message) taken[i] = true;
    }
  }
  for (auto& job : jobs) {
    if (!job.text("message").empty() || is_done(job.text("state"))) continue;
    // The oldest job of a stem takes the oldest free file of that stem.
    const std::string stem = job_stem(job);
    // The lowest count wins, not the first name: sorted as text, "Plan 2.eml" comes before
    // "Plan.eml" because a space sorts before a dot. With both free, the oldest "Send Plan" job
    // takes count 1 and the next one takes count 2.
    std::optional<std::size_t> best;
    std::uint64_t best_count = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (taken[i]) continue;
      const auto count = count_for_stem(names[i], stem);
      if (count && (!best || *count < best_count)) {
        best = i;
        best_count = *count;
      }
    }
    if (!best) continue;
    taken[*best] = true;
    job.set("message", names[*best]);
    job.set("stage", "queued");
    (void)write_job_file(job);
  }
  // A queued message without a job gets one.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (taken[i]) continue;
    // The whole name without ".eml" becomes the stem, so "Plan 2.eml" yields the title "Send Plan
    // 2" and counts as 1 under it.
    const std::string stem = names[i].substr(0, names[i].size() - 4);
    auto added = append_sync_job(root, "mail_send", "Send " + stem, kQueuedDetail);
    if (!added) continue;
    // The new job is read back from disk so that the keys added below join everything the queue
    // wrote, instead of replacing it.
    auto job = find_job_file(root, added->id);
    if (!job) continue;
    job->set("message", names[i]);
    job->set("stage", "queued");
    (void)write_job_file(*job);
    // This can reallocate the vector, so pointers to its jobs may be taken only after pairing, as
    // `deliver_mail` does with `due`.
    jobs.push_back(std::move(*job));
  }
}

}  // namespace

// The wait doubles from one minute and stops at an hour: attempts 1, 2, 3 and 6 give 1, 2, 4 and
// 32 minutes, and 7 or more give 60. Zero counts as one. The test for 7 also keeps the shift small
// however large the stored count is.
std::uint64_t retry_delay_seconds(std::uint64_t attempts) {
  const std::uint64_t minutes = attempts >= 7 ? 60 : std::min<std::uint64_t>(60, 1ull << (attempts == 0 ? 0 : attempts - 1));
  return minutes * 60;
}

json::Record to_record(const PassReport& report) {
  json::Record out;
  out["sent"] = report.sent;
  out["uploaded"] = report.uploaded;
  out["failed"] = report.failed;
  out["retrying"] = report.retrying;
  out["unconfirmed"] = report.unconfirmed;
  out["firstFailure"] = report.first_failure;
  return out;
}

void deliver_mail(const std::string& root, const SecretStore& secrets, const PassOptions& options, PassReport& report) {
  std::uint64_t now = now_of(options);
  auto jobs = read_job_files(root, "mail_send");
  auto settings = read_delivery_settings(root);
  const std::string sender = sender_of(root, settings ? settings->mail : std::nullopt);

  // A pass stopped while sending: what it had reached decides.
  for (auto& job : jobs) {
    // The job was recorded as sent, but the pass may have stopped before removing the outbox file.
    // Trying again is harmless, since an absent or different file is left alone.
    if (job.text("state") == job_state::kSent && job.text("stage") == "filed") {
      (void)remove_sent_message(fs::join(fs::join(root, kOutbox), job.text("message")), job);
      continue;
    }
    if (job.text("state") != job_state::kSending) continue;
    const std::string stage = job.text("stage");
    // The server has the message, so only the filing remains; sending again would deliver it
    // twice.
    if (stage == "accepted") {
      const auto bytes = rebuilt_bytes(root, job, sender);
      (void)finish_sent(root, job, bytes ? &*bytes : nullptr, now, true);
    } else if (stage == "body_sent") {
      set_state(job, job_state::kUnconfirmed,
                "The message was sent but the mail server never confirmed it; it may have been delivered.");
      (void)write_job_file(job);
    } else {
      set_state(job, job_state::kRetrying, "Sending was interrupted before the message went out; it will be sent again.");
      // Zero makes the job due in this same pass, and `attempts` is not raised for the
      // interruption.
      job.set("next_attempt_at", std::uint64_t{0});
      (void)write_job_file(job);
    }
  }

  pair_jobs_with_messages(root, jobs);

  // Jobs whose message is gone end here.
  for (auto& job : jobs) {
    const std::string state = job.text("state");
    // Failed and unconfirmed jobs are skipped, so a missing message is counted and reported once,
    // not on every pass.
    if (is_done(state) || state == job_state::kFailed || state == job_state::kUnconfirmed) continue;
    const std::string message = job.text("message");
    if (message.empty() || !fs::exists(fs::join(fs::join(root, kOutbox), message))) {
      set_state(job, job_state::kFailed, kGone);
      job.set("failure", "message");
      (void)write_job_file(job);
      report.failed += 1;
      if (report.first_failure.empty()) report.first_failure = kGone;
      report.lines.push_back("failed " + job.text("title") + ": " + kGone);
    }
  }

  std::vector<JobFile*> due;
  for (auto& job : jobs) {
    const std::string state = job.text("state");
    // A queued job is due whatever its `next_attempt_at` says; only retrying jobs wait for theirs,
    // unless `due_now` is set.
    if (state == job_state::kQueued || (state == job_state::kRetrying &&
                                        (options.due_now || job.number("next_attempt_at") <= now))) {
      if (!job.text("message").empty()) due.push_back(&job);
    }
  }
  // With nothing due, the pass ends before missing settings can fail anything and before the
  // password is looked up.
  if (due.empty()) return;

  // The `failure` word matters later: "settings" lets `requeue_after_settings_change` revive the
  // job, while "message" leaves it to the user.
  const auto fail = [&](JobFile& job, const std::string& detail, const char* failure) {
    set_state(job, job_state::kFailed, detail);
    job.set("failure", failure);
    (void)write_job_file(job);
    report.failed += 1;
    if (report.first_failure.empty()) report.first_failure = detail;
    report.lines.push_back("failed " + job.text("title") + ": " + detail);
  };
  const auto retry_later = [&](JobFile& job, const std::string& detail) {
    const std::uint64_t attempts = job.number("attempts") + 1;
    set_state(job, job_state::kRetrying, detail);
    job.set("attempts", attempts);
    // The delay uses the count including this attempt: a job with 2 earlier attempts stores 3 and
    // waits 240 seconds from `now`.
    job.set("next_attempt_at", now + retry_delay_seconds(attempts));
    job.set("stage", "queued");
    (void)write_job_file(job);
    report.retrying += 1;
    report.lines.push_back("retrying " + job.text("title") + ": " + detail);
  };

  if (!settings || !settings->mail) {
    const std::string why = settings ? std::string("No mail server is set up: add one in Settings, Delivery.")
                                     : settings.error();
    for (JobFile* job : due) fail(*job, why, "settings");
    return;
  }
  const MailServer& mail = *settings->mail;
  if (sender.empty()) {
    for (JobFile* job : due) fail(*job, "No sender address: set one in Settings, Delivery.", "settings");
    return;
  }
  SmtpServer server{mail.host, static_cast<unsigned>(mail.port), mail.security, mail.username, {}, mail.caFile};
  // A password that is marked as stored but not found becomes an empty one, and the attempt still
  // goes ahead.
  if (mail.passwordStored) server.password = secrets.lookup(std::string(kMailPasswordItem)).value_or("");
  SmtpSession session(std::move(server), options.smtp);

  std::optional<SmtpResult> unreachable;  // once the server cannot be reached, the rest wait too
  for (JobFile* job_ptr : due) {
    JobFile& job = *job_ptr;
    // Earlier sends may have taken a while, so the clock is read again for each job; retry times
    // and `sent_at` then count from this job's own turn.
    now = now_of(options);
    const std::string path = fs::join(fs::join(root, kOutbox), job.text("message"));
    auto text = fs::read_text_file(path);
    if (!text) {
      fail(job, kGone, "message");
      continue;
    }
    auto stored = parse_message_file(*text);
    if (!stored) {
      fail(job, stored.error(), "message");
      continue;
    }
    std::string message_id = job.text("message_id");
    // The ID is made once and kept in the job, so later attempts and a rebuilt Sent copy carry the
    // same one.
    if (message_id.empty()) {
      message_id = new_message_id(sender);
      job.set("message_id", message_id);
    }
    auto built = build_outgoing_message(*stored, sender, message_id, job.number("created_at"));
    if (!built) {
      fail(job, built.error(), "message");
      continue;
    }
    // This comes after reading and building, so a message with a fault of its own gets its own
    // failure even while the server is unreachable. The others share the first connection
    // problem's outcome: failed as "settings", or retried later.
    if (unreachable) {
      if (unreachable->outcome == SmtpResult::Outcome::failed) fail(job, unreachable->detail, "settings");
      else retry_later(job, unreachable->detail);
      continue;
    }
    set_state(job, job_state::kSending, "Sending through your mail server.");
    job.set("stage", "connecting");
    job.set("message_file", file_identity(path));
    // Nothing is sent unless the attempt is on disk first; otherwise a stop midway would leave a
    // job that looks untouched and would be sent again.
    if (auto written = write_job_file(job); !written) {
      retry_later(job, "The job could not be recorded: " + written.error());
      continue;
    }
    // The callback stores "body_sent" while the send is still running. That record separates an
    // attempt that can be repeated from one that may have been delivered.
    const auto result = session.send(built->sender, built->recipients, built->bytes, [&] {
      job.set("stage", "body_sent");
      (void)write_job_file(job);
    });
    switch (result.outcome) {
      case SmtpResult::Outcome::accepted: {
        // Stored before filing starts, so a stop during filing is resumed as accepted rather than
        // reported as unconfirmed.
        job.set("stage", "accepted");
        (void)write_job_file(job);
        if (auto finished = finish_sent(root, job, &built->bytes, now, false); !finished) {
          report.lines.push_back("sent " + job.text("title") + " (not yet filed in Sent: " + finished.error() + ")");
        } else {
          report.lines.push_back("sent " + job.text("title"));
        }
        // Counted even when filing failed, because the server has taken the message.
        report.sent += 1;
        break;
      }
      case SmtpResult::Outcome::retry:
        retry_later(job, result.detail);
        if (result.connection_problem) unreachable = result;
        break;
      case SmtpResult::Outcome::failed:
        fail(job, result.detail, result.settings_problem ? "settings" : "message");
        if (result.connection_problem) unreachable = result;
        break;
      case SmtpResult::Outcome::unconfirmed:
        set_state(job, job_state::kUnconfirmed, result.detail);
        (void)write_job_file(job);
        report.unconfirmed += 1;
        report.lines.push_back("unconfirmed " + job.text("title") + ": " + result.detail);
        break;
    }
  }
}

std::expected<fs::Fd, std::string> hold_sync_lock(const std::string& root) {
  const std::string lock_path = fs::join(root, "Metadata/sync.lock");
  fs::Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(fs::os_error_text(errno));
  // The lock is not waited for: a second pass gets `kSyncRunning` at once. It belongs to the open
  // descriptor, so closing that releases it, and the file itself stays behind.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(std::string(kSyncRunning));
    return std::unexpected(fs::os_error_text(errno));
  }
  return lock;
}

// Upload jobs are tied to a document by title, so a rename has to rewrite it. Jobs being uploaded
// or already uploaded keep the old name.
void follow_rename(const std::string& root, const std::string& old_name, const std::string& new_name) {
  for (auto& job : read_job_files(root, "file_upload")) {
    const std::string state = job.text("state");
    if (job.text("title") != "Upload " + old_name) continue;
    if (state != job_state::kQueued && state != job_state::kRetrying && state != job_state::kFailed) continue;
    job.set("title", "Upload " + new_name);
    (void)write_job_file(job);
  }
}

std::expected<PassReport, std::string> run_sync_pass(const std::string& root, const SecretStore& secrets,
                                                     const PassOptions& options) {
  auto lock = hold_sync_lock(root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  PassReport report;
  // Mail problems go into the report instead of being returned, so uploads run either way, still
  // under the same lock.
  deliver_mail(root, secrets, options, report);
  upload_files(root, secrets, options, report);
  return report;  // the lock goes with the descriptor
}

std::optional<std::uint64_t> next_due_at(const std::string& root) {
  std::optional<std::uint64_t> earliest;
  for (const auto& job : read_job_files(root)) {
    if (job.text("kind") != "mail_send" && job.text("kind") != "file_upload") continue;
    const std::string state = job.text("state");
    std::optional<std::uint64_t> due;
    // Zero lies before any clock time, so one queued job makes the answer "now". Failed and
    // unconfirmed jobs add nothing, and with no waiting job the result is none.
    if (state == job_state::kQueued) due = 0;
    else if (state == job_state::kRetrying) due = job.number("next_attempt_at");
    if (due && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

std::expected<void, std::string> retry_sync_job(const std::string& root, const std::string& id) {
  auto job = find_job_file(root, id);
  if (!job) return std::unexpected("No sync job " + id);
  const std::string state = job->text("state");
  if (state != job_state::kFailed && state != job_state::kUnconfirmed) {
    return std::unexpected("The sync job " + job->text("title") + " is " + state + ", not failed or unconfirmed");
  }
  // `attempts` and `message_id` are left in the job: a repeated message keeps its Message-ID, and
  // another temporary failure continues the growing delay instead of starting over at one minute.
  set_state(*job, job_state::kQueued,
            job->text("kind") == "file_upload" ? "Waiting to be uploaded again." : "Waiting to be sent again.");
  job->set("stage", "queued");
  job->set("next_attempt_at", 0);
  job->value.erase("failure");
  return write_job_file(*job);
}

std::expected<void, std::string> mark_sync_job_sent(const std::string& root, const std::string& id) {
  auto job = find_job_file(root, id);
  if (!job) return std::unexpected("No sync job " + id);
  if (job->text("state") != job_state::kUnconfirmed) {
    return std::unexpected("The sync job " + job->text("title") + " is " + job->text("state") + ", not unconfirmed");
  }
  auto settings = read_delivery_settings(root);
  const auto bytes = rebuilt_bytes(root, *job, sender_of(root, settings ? settings->mail : std::nullopt));
  // Filing follows the same path as a confirmed send. If the message can't be rebuilt, the job is
  // still marked sent, but without a copy in "Mail/Sent".
  return finish_sent(root, *job, bytes ? &*bytes : nullptr, unix_seconds_now(), false);
}

void requeue_after_settings_change(const std::string& root) {
  for (auto& job : read_job_files(root)) {
    // Jobs that failed because of their own message are left out, since new settings would not
    // change their result.
    if (job.text("state") != job_state::kFailed || job.text("failure") != "settings") continue;
    set_state(job, job_state::kQueued, job.text("kind") == "file_upload" ? "Waiting to be uploaded with the new settings."
                                                                           : "Waiting to be sent with the new settings.");
    job.value.erase("failure");
    (void)write_job_file(job);
  }
}

}  // namespace mirovane
