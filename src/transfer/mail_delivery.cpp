#include "transfer/mail_delivery.hpp"

#include "base/fs.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/mail_jobs.hpp"
#include "sync/outgoing_message.hpp"
#include "transfer/answers.hpp"
#include "transfer/files_upload.hpp"
#include "workspace/job_targets.hpp"

namespace mirovane {
namespace {

// The mail server of the settings, with its password from the keyring.
SmtpServer smtp_server(const MailServer& mail, const SecretStore& secrets) {
  SmtpServer server{mail.host, static_cast<unsigned>(mail.port), mail.security, mail.username, {}, mail.caFile};
  if (mail.passwordStored) server.password = secrets.lookup(std::string(kMailPasswordItem)).value_or("");
  return server;
}

// Retried in this pass or the next, without waiting: nothing of it went out.
Outcome retry_now(std::string detail) {
  Outcome out = retry_later(std::move(detail));
  out.stage = JobStage::queued;
  out.again_now = true;
  return out;
}

// The outcome of a message that could not be made from its file.
Outcome unbuilt(const std::string& why) {
  return why == kOutsideWorkspace ? failed(FailureKind::workspace, why) : failed(FailureKind::message, why);
}

// What a pass stopped while sending left: what it had reached decides.
bool resume(Pass& pass, SyncJob& job, const std::string& sender) {
  if (job.state == JobState::sent && job.stage == JobStage::filed) {
    remove_filed_message(pass.root, job);
    return true;
  }
  if (job.state != JobState::sending) return true;
  // A job that names something outside the outbox (a link in it included) is taken at its word
  // for nothing.
  if (auto opened = open_job_message(pass.root, job.message); !opened && opened.error() == kOutsideWorkspace) {
    return finish(pass, job, failed(FailureKind::workspace, kOutsideWorkspace));
  }
  if (job.stage == JobStage::accepted) {
    // The server took it. Only a job that recorded its file before the send is taken at its word.
    if (!job.message_file) {
      return finish(pass, job, unconfirmed("The message may have been sent; which file went out was not recorded."));
    }
    const auto built = build_job_message(pass.root, job, sender);
    return file_sent_message(pass, job, built ? &built->message.bytes : nullptr, true);
  }
  if (job.stage == JobStage::body_sent) {
    return finish(pass, job, unconfirmed("The message was sent but the mail server never confirmed it; it may have been delivered."));
  }
  return requeue(pass, job, retry_now("Sending was interrupted before the message went out; it will be sent again."));
}

// Why a job waiting to be sent cannot be: its message gone or outside the outbox. None while
// its file is there.
std::optional<Outcome> missing_message(const std::string& root, const SyncJob& job) {
  if (job.message.empty()) return failed(FailureKind::message, kMessageGone);
  auto opened = open_job_message(root, job.message);
  if (!opened) return unbuilt(opened.error());
  if (!*opened) return failed(FailureKind::message, kMessageGone);
  return std::nullopt;
}

}  // namespace

void deliver_mail(Pass& pass, const SecretStore& secrets, const PassOptions& options, std::vector<SyncJob>& jobs) {
  auto settings = read_delivery_settings(pass.root);
  const std::string sender = mail_sender(pass.root, settings ? settings->mail : std::nullopt);
  for (auto& job : jobs) {
    if (job.kind == kMailSendKind && !resume(pass, job, sender)) return;
  }
  if (!queue_unclaimed_messages(pass, jobs)) return;

  // Jobs whose message is gone, or names something outside the outbox, end here.
  std::vector<SyncJob*> due;
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {  // oldest first
    SyncJob& job = *it;
    if (job.kind != kMailSendKind || !is_waiting(job.state)) continue;
    if (auto missing = missing_message(pass.root, job)) {
      if (!finish(pass, job, *missing)) return;
      continue;
    }
    if (job.state == JobState::queued || options.due_now || job.next_attempt_at <= now_of(pass)) due.push_back(&job);
  }
  if (due.empty()) return;

  if (!settings || !settings->mail) {
    const std::string why = settings ? std::string("No mail server is set up: add one in Settings, Delivery.") : settings.error();
    for (SyncJob* job : due) {
      if (!finish(pass, *job, failed(FailureKind::settings, why))) return;
    }
    return;
  }
  if (sender.empty()) {
    for (SyncJob* job : due) {
      if (!finish(pass, *job, failed(FailureKind::settings, "No sender address: set one in Settings, Delivery."))) return;
    }
    return;
  }
  SmtpSession session(smtp_server(*settings->mail, secrets), options.smtp);

  std::optional<Outcome> rest;  // once the server cannot be reached or refuses us, the others end the same
  for (SyncJob* job_ptr : due) {
    SyncJob& job = *job_ptr;
    if (rest) {
      if (!finish(pass, job, *rest)) return;
      continue;
    }
    if (job.message_id.empty()) job.message_id = new_message_id(sender);
    auto built = build_job_message(pass.root, job, sender);
    if (!built) {
      if (!finish(pass, job, unbuilt(built.error()))) return;
      continue;
    }
    // What is sent is recorded before a byte goes out: the file (so that only it is ever removed
    // for this job), the Message-ID (so that the message is the same if it goes again).
    job.format = kJobFormat;
    job.state = JobState::sending;
    job.stage = JobStage::connecting;
    job.detail = "Sending through your mail server.";
    job.changed_at = now_of(pass);
    job.message_file = built->file;
    if (!store(pass, job)) return;
    const OutgoingMessage& message = built->message;
    const SmtpEnd end = session.send(message.sender, message.recipients, message.bytes, [&] {
      job.stage = JobStage::body_sent;
      return store(pass, job);
    });
    if (stopped(pass)) return;
    const Outcome outcome = smtp_outcome(end);
    if (outcome.kind == Outcome::Kind::done) {
      job.stage = JobStage::accepted;
      if (!store(pass, job)) return;
      if (!file_sent_message(pass, job, &message.bytes, false)) return;
      continue;
    }
    if (!finish(pass, job, outcome)) return;
    if (outcome.stops_the_rest) rest = outcome;
  }
  session.end();
}

std::expected<std::optional<std::string>, std::string> check_delivery(const std::string& root, const SecretStore& secrets,
                                                                       const json::Value& args) {
  const std::string part = args.is_object() ? args.value("part", std::string()) : std::string();
  const json::Value settings = args.is_object() ? args.value("settings", json::Value()) : json::Value();
  auto target = check_target(root, secrets, part, settings);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!target->nothing.empty()) return target->nothing;
  if (target->mail) {
    const MailServer& m = *target->mail;
    return check_smtp_server(SmtpServer{m.host, static_cast<unsigned>(m.port), m.security, m.username, target->password, m.caFile});
  }
  return check_file_storage(*target->files, target->password);
}

}  // namespace mirovane
