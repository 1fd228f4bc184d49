#include "transfer/pass.hpp"

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "mail/message_file.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/job_files.hpp"
#include "sync/outgoing_message.hpp"
#include "transfer/files_upload.hpp"

namespace mirovane {
namespace {

constexpr char kGone[] = "The message is no longer in the outbox.";

std::uint64_t now_of(const PassOptions& options) { return options.now ? options.now() : unix_seconds_now(); }

// The mail server of the settings, with its password from the keyring.
SmtpServer smtp_server(const MailServer& mail, const SecretStore& secrets) {
  SmtpServer server{mail.host, static_cast<unsigned>(mail.port), mail.security, mail.username, {}, mail.caFile};
  if (mail.passwordStored) server.password = secrets.lookup(std::string(kMailPasswordItem)).value_or("");
  return server;
}

}  // namespace

void deliver_mail(const std::string& root, const SecretStore& secrets, const PassOptions& options, PassReport& report) {
  std::uint64_t now = now_of(options);
  auto jobs = read_job_files(root, "mail_send");
  auto settings = read_delivery_settings(root);
  const std::string sender = mail_sender(root, settings ? settings->mail : std::nullopt);

  // A pass stopped while sending: what it had reached decides.
  for (auto& job : jobs) {
    if (job.text("state") == job_state::kSent && job.text("stage") == "filed") {
      (void)remove_sent_message(outbox_message_path(root, job), job);
      continue;
    }
    if (job.text("state") != job_state::kSending) continue;
    const std::string stage = job.text("stage");
    if (stage == "accepted") {
      const auto bytes = rebuilt_message(root, job, sender);
      (void)file_sent_message(root, job, bytes ? &*bytes : nullptr, now, true);
    } else if (stage == "body_sent") {
      job.set_state(job_state::kUnconfirmed,
                "The message was sent but the mail server never confirmed it; it may have been delivered.");
      (void)write_job_file(job);
    } else {
      job.set_state(job_state::kRetrying, "Sending was interrupted before the message went out; it will be sent again.");
      job.set("next_attempt_at", std::uint64_t{0});
      (void)write_job_file(job);
    }
  }

  pair_jobs_with_messages(root, jobs);

  // Jobs whose message is gone end here.
  for (auto& job : jobs) {
    const std::string state = job.text("state");
    if (job_state::done(state) || state == job_state::kFailed || state == job_state::kUnconfirmed) continue;
    const std::string message = job.text("message");
    if (message.empty() || !fs::exists(outbox_message_path(root, job))) {
      job.set_state(job_state::kFailed, kGone);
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
    if (state == job_state::kQueued || (state == job_state::kRetrying &&
                                        (options.due_now || job.number("next_attempt_at") <= now))) {
      if (!job.text("message").empty()) due.push_back(&job);
    }
  }
  if (due.empty()) return;

  const auto fail = [&](JobFile& job, const std::string& detail, const char* failure) {
    job.set_state(job_state::kFailed, detail);
    job.set("failure", failure);
    (void)write_job_file(job);
    report.failed += 1;
    if (report.first_failure.empty()) report.first_failure = detail;
    report.lines.push_back("failed " + job.text("title") + ": " + detail);
  };
  const auto retry_later = [&](JobFile& job, const std::string& detail) {
    const std::uint64_t attempts = job.number("attempts") + 1;
    job.set_state(job_state::kRetrying, detail);
    job.set("attempts", attempts);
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
  SmtpSession session(smtp_server(mail, secrets), options.smtp);

  std::optional<SmtpResult> unreachable;  // once the server cannot be reached, the rest wait too
  for (JobFile* job_ptr : due) {
    JobFile& job = *job_ptr;
    now = now_of(options);
    const std::string path = outbox_message_path(root, job);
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
    if (message_id.empty()) {
      message_id = new_message_id(sender);
      job.set("message_id", message_id);
    }
    auto built = build_outgoing_message(*stored, sender, message_id, job.number("created_at"));
    if (!built) {
      fail(job, built.error(), "message");
      continue;
    }
    if (unreachable) {
      if (unreachable->outcome == SmtpResult::Outcome::failed) fail(job, unreachable->detail, "settings");
      else retry_later(job, unreachable->detail);
      continue;
    }
    job.set_state(job_state::kSending, "Sending through your mail server.");
    job.set("stage", "connecting");
    job.set("message_file", outbox_file_identity(path));
    if (auto written = write_job_file(job); !written) {
      retry_later(job, "The job could not be recorded: " + written.error());
      continue;
    }
    const auto result = session.send(built->sender, built->recipients, built->bytes, [&] {
      job.set("stage", "body_sent");
      (void)write_job_file(job);
    });
    switch (result.outcome) {
      case SmtpResult::Outcome::accepted: {
        job.set("stage", "accepted");
        (void)write_job_file(job);
        if (auto finished = file_sent_message(root, job, &built->bytes, now, false); !finished) {
          report.lines.push_back("sent " + job.text("title") + " (not yet filed in Sent: " + finished.error() + ")");
        } else {
          report.lines.push_back("sent " + job.text("title"));
        }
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
        job.set_state(job_state::kUnconfirmed, result.detail);
        (void)write_job_file(job);
        report.unconfirmed += 1;
        report.lines.push_back("unconfirmed " + job.text("title") + ": " + result.detail);
        break;
    }
  }
}

std::expected<PassReport, std::string> run_sync_pass(const std::string& root, const SecretStore& secrets,
                                                     const PassOptions& options) {
  auto lock = hold_sync_lock(root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  PassReport report;
  deliver_mail(root, secrets, options, report);
  upload_files(root, secrets, options, report);
  return report;  // the lock goes with the descriptor
}

std::expected<std::optional<std::string>, std::string> check_mail_server(const std::string& root,
                                                                          const SecretStore& secrets) {
  auto settings = read_delivery_settings(root);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (!settings->mail) return std::string("No mail server is set up");
  return check_smtp_server(smtp_server(*settings->mail, secrets));
}

}  // namespace mirovane
