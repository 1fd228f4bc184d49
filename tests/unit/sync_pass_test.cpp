// Delivery passes against a real SMTP submission server on loopback (the aiosmtpd fixture of
// tests/fixtures/smtp): what arrives, how each job ends, and what a stopped pass leaves.
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "account/desktop_secret_store.hpp"
#include "base/fs.hpp"
#include "mail/outbox.hpp"
#include "mail_read_back.hpp"
#include "memory_secret_store.hpp"
#include "smtp_fixture.hpp"
#include "jobs.hpp"
#include "journal/activity.hpp"
#include "journal/outgoing.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/job_actions.hpp"
#include "sync/pass_messages.hpp"
#include "sync/runner.hpp"
#include "transfer/answers.hpp"
#include "transfer/mail_delivery.hpp"
#include "transfer/pass.hpp"
#include "test_support.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

// The tests queue messages in a throwaway workspace, run a delivery pass and compare three records
// of it: what the fixture server received, the job files, and the Outbox and Sent folders. A pass
// runs in this process through pass(), or as a child process through run_sync(), which finds the
// workspace by the HOME that the fixture has set. A test normally calls serve() before
// configure(), because the settings take the running server's port, and configure() before the
// pass that should deliver. The job files carry the state from one pass to the next, so several
// tests run passes in a row and check that the later ones leave finished or waiting jobs alone.
constexpr char kPassword[] = "fixture-pw-7";

template <typename Secrets>
class SyncPassWith : public test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    certs_ = home_ + "/certs";
    test::make_certificates(certs_);
    secrets_.clear(std::string(kMailPasswordItem));
  }
  void TearDown() override {
    server_.reset();
    secrets_.clear(std::string(kMailPasswordItem));
    TempHome::TearDown();
  }
  void serve(test::SmtpFixture::Options options = {}) {
    server_.reset();
    server_ = std::make_unique<test::SmtpFixture>(home_, certs_, std::move(options));
  }
  // The settings for the running server (or another port), with a password.
  void configure(const std::string& security = "starttls", const std::string& password = kPassword, int port = 0) {
    const json::Value input = {{"mail",
                                {{"host", "127.0.0.1"},
                                 {"port", port != 0 ? port : server_->port},
                                 {"security", security},
                                 {"username", "ana"},
                                 {"from", "Ana <ana@mirovane.example>"},
                                 {"caFile", certs_ + "/ca.pem"},
                                 {"password", password}}}};
    auto saved = save_delivery_settings(root_, secrets_, input);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    ASSERT_TRUE(requeue_after_settings_change(root_).has_value());
  }
  void queue(const std::string& to, const std::string& subject, const std::string& body) {
    ASSERT_TRUE(queue_outbox_message(root_, to, subject, body).has_value());
  }
  PassReport pass(bool due_now = false, SmtpLimits limits = {}) {
    PassOptions options;
    options.due_now = due_now;
    options.smtp = limits;
    auto report = run_sync_pass(root_, secrets_, options);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(PassReport{});
  }
  // Each mail job's state, by its title.
  std::map<std::string, std::string> states() {
    std::map<std::string, std::string> out;
    for (const auto& job : mail_jobs()) out[job.title] = state_text(job);
    return out;
  }
  std::vector<SyncJob> mail_jobs() const { return test::jobs_of(root_, kMailSendKind); }
  // A job by its title.
  SyncJob job_titled(const std::string& title) const {
    for (auto& job : mail_jobs()) {
      if (job.title == title) return job;
    }
    ADD_FAILURE() << "no job " << title;
    return {};
  }
  std::vector<std::string> outbox() { return test::names_in(root_ + "/Mail/Outbox"); }
  std::vector<std::string> sent() { return test::names_in(root_ + "/Mail/Sent"); }

  Secrets secrets_;
  std::string certs_;
  std::unique_ptr<test::SmtpFixture> server_;
};
// Passes in this process keep the password in memory; the executable's passes and checks read
// it from the keyring, where their tests store it.
using SyncPass = SyncPassWith<test::MemorySecretStore>;
using SyncCommand = SyncPassWith<DesktopSecretStore>;

TEST_F(SyncPass, MessagesArriveAsTypedAndMoveToSent) {
  serve();
  configure();
  const std::string dots = ".\n..\nFrom the start\n" + std::string(3000, 'L') + "\nend";
  const std::string unicode = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 caf\xC3\xA9 \xF0\x9F\x98\x80\n\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\n";
  queue("Bob <bob@example.org>", "Plain", "Hello Bob,\nsee you.\n");
  queue("carol@example.org", "K\xC3\xB6ln \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC", unicode);
  queue("dave@example.org", "Dots", dots);
  const auto report = pass();
  EXPECT_EQ(report.sent, 3u);
  EXPECT_TRUE(report.clean());
  const auto arrived = server_->messages();
  ASSERT_EQ(arrived.size(), 3u);
  std::map<std::string, std::string> bodies;
  for (const auto& message : arrived) {
    const auto back = test::read_back(message.bytes);
    bodies[back.subject] = back.body;
    EXPECT_EQ(message.envelope["mail_from"], "ana@mirovane.example");
    EXPECT_EQ(back.from, "Ana <ana@mirovane.example>");
    EXPECT_EQ(message.envelope["message_id"], "<" + back.message_id + ">");
  }
  EXPECT_EQ(bodies["Plain"], "Hello Bob,\r\nsee you.\r\n");
  EXPECT_EQ(bodies["K\xC3\xB6ln \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC"], test::lf_to_crlf(unicode));
  EXPECT_EQ(bodies["Dots"], test::lf_to_crlf(dots));
  EXPECT_EQ(arrived[0].envelope["rcpt_tos"], json::Value::array({"bob@example.org"}));
  // The outbox empties; Sent holds each message as it went out; the jobs say "sent" and keep
  // the Message-ID they were sent with.
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(sent().size(), 3u);
  for (const auto& job : mail_jobs()) {
    EXPECT_EQ(job.state, JobState::sent) << job.title;
    EXPECT_EQ(job.stage, JobStage::filed) << job.title;
    const std::string copy = test::read_bytes(root_ + "/Mail/Sent/" + job.sent_copy);
    const bool found = std::any_of(arrived.begin(), arrived.end(), [&](const auto& m) { return m.bytes == copy; });
    EXPECT_TRUE(found) << "the Sent copy of " << job.title << " is what the server got";
    EXPECT_NE(copy.find("<" + job.message_id + ">"), std::string::npos);
  }
  // The journal knows each delivered message and where its copy went.
  auto journal = open_journal_to_read(root_);
  ASSERT_TRUE(journal.has_value());
  for (const auto& job : mail_jobs()) {
    const auto delivered = delivered_message(*journal, job.message_id);
    ASSERT_TRUE(delivered.has_value() && delivered->has_value()) << job.title;
    EXPECT_EQ((*delivered)->sent_copy, job.sent_copy);
    EXPECT_EQ((*delivered)->job, job.id);
  }
  // Nothing is left to do: another pass sends nothing.
  EXPECT_EQ(pass().sent, 0u);
  EXPECT_EQ(server_->messages().size(), 3u);
}

TEST_F(SyncPass, ImplicitTlsAndTwoHundredMessagesOverOneConnection) {
  serve({.security = "tls"});
  configure("tls");
  for (int i = 0; i < 200; ++i) queue("bob@example.org", "Number " + std::to_string(i), "Body " + std::to_string(i) + "\n");
  const auto report = pass();
  EXPECT_EQ(report.sent, 200u);
  EXPECT_EQ(server_->messages().size(), 200u);
  std::set<double> connections;
  int mails = 0;
  // Each "mail" event carries the number of its connection. A reconnect halfway would still give
  // 200 mails but put two numbers in the set.
  for (const auto& event : server_->events()) {
    if (event["event"] == "mail") {
      ++mails;
      connections.insert(event["connection"].get<double>());
    }
  }
  EXPECT_EQ(mails, 200);
  EXPECT_EQ(connections.size(), 1u) << "every message went over one connection";
}

TEST_F(SyncPass, AServerThatIsDownIsTriedAgainAndThenSent) {
  const int port = test::free_port();
  serve();  // for the certificates' sake only: settings point at the port where nothing listens
  configure("starttls", kPassword, port);
  server_.reset();
  queue("bob@example.org", "First", "1\n");
  queue("bob@example.org", "Second", "2\n");
  const auto down = pass();
  EXPECT_EQ(down.retrying, 2u);
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"Send First", "retrying"}, {"Send Second", "retrying"}}));
  for (const auto& job : mail_jobs()) {
    EXPECT_GT(job.next_attempt_at, 0u);
    EXPECT_EQ(job.detail, "Could not reach the mail server");
    EXPECT_NE(job.failure_text, "") << "the library's own words are kept beside";
    EXPECT_EQ(job.attempts, 1u);
  }
  // Not due yet: a pass leaves them; "Sync now" tries them.
  EXPECT_EQ(pass().retrying, 0u);
  serve({.port = port});
  const auto up = pass(true);
  EXPECT_EQ(up.sent, 2u);
  EXPECT_EQ(server_->messages().size(), 2u);
}

TEST_F(SyncPass, AWrongPasswordFailsUntilTheSettingsChange) {
  serve();
  configure("starttls", "not-the-password");
  queue("bob@example.org", "Hello", "Hi\n");
  queue("carol@example.org", "Again", "Hi\n");
  const auto refused = pass();
  EXPECT_EQ(refused.failed, 2u);
  EXPECT_EQ(refused.first_failure, "The mail server refused the user name or password");
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"Send Again", "failed"}, {"Send Hello", "failed"}}));
  // Zero here means that the pass tried none of them; both job files still say "failed".
  EXPECT_EQ(pass().failed, 0u) << "failed jobs wait for the user";
  configure();  // the right password: the settings' failures are queued again
  EXPECT_EQ(pass().sent, 2u);
  EXPECT_EQ(server_->messages().size(), 2u);
}

TEST_F(SyncPass, ARefusedRecipientFailsOnlyItsOwnMessage) {
  serve();
  configure();
  queue("bob@example.org", "One", "1\n");
  queue("reject-me@example.org", "Two", "2\n");
  queue("later-please@example.org", "Three", "3\n");
  queue("after-body-451-x@example.org", "Four", "4\n");
  queue("carol@example.org", "Five", "5\n");
  queue("nobody at all", "Six", "6\n");
  const auto report = pass();
  EXPECT_EQ(report.sent, 2u);
  EXPECT_EQ(report.failed, 2u);
  EXPECT_EQ(report.retrying, 2u);
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"Send Five", "sent"},
                                                          {"Send Four", "retrying"},
                                                          {"Send One", "sent"},
                                                          {"Send Six", "failed"},
                                                          {"Send Three", "retrying"},
                                                          {"Send Two", "failed"}}));
  const SyncJob two = job_titled("Send Two");
  EXPECT_EQ(two.detail, "The mail server refused a recipient (550)");
  EXPECT_EQ(two.stage, JobStage::recipients) << "a failed job says where it failed";
  EXPECT_EQ(two.failure, FailureKind::message);
  EXPECT_EQ(job_titled("Send Six").detail, "No valid recipient in \u201Cnobody at all\u201D");
  EXPECT_EQ(job_titled("Send Four").stage, JobStage::body_sent);
  EXPECT_EQ(server_->messages().size(), 2u);
  EXPECT_EQ(outbox().size(), 4u);
}

TEST_F(SyncPass, ABodyWithoutAFinalReplyIsUnconfirmedAndNeverSentAgainByItself) {
  serve();
  configure();
  queue("drop-after-body-x@example.org", "Dropped", "Maybe\n");
  const auto report = pass();
  EXPECT_EQ(report.unconfirmed, 1u);
  EXPECT_EQ(states()["Send Dropped"], "unconfirmed");
  ASSERT_EQ(server_->messages().size(), 1u) << "the server has it";
  EXPECT_EQ(pass(true).unconfirmed, 0u);
  EXPECT_EQ(server_->messages().size(), 1u) << "not sent again by itself";
  // "Send again": once, with the same Message-ID.
  const auto job = mail_jobs().front();
  ASSERT_TRUE(retry_sync_job(root_, job.id).has_value());
  EXPECT_EQ(pass().unconfirmed, 1u);
  const auto arrived = server_->messages();
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0].envelope["message_id"], arrived[1].envelope["message_id"]);
  // "Mark as sent": the message moves to Sent.
  ASSERT_TRUE(mark_sync_job_sent(root_, job.id).has_value());
  EXPECT_EQ(states()["Send Dropped"], "sent");
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(sent(), std::vector<std::string>{"Dropped.eml"});
  EXPECT_EQ(mark_sync_job_sent(root_, job.id).error(), "The sync job Send Dropped is sent, not unconfirmed");
}

TEST_F(SyncPass, AServerThatNeverAnswersIsTriedAgainLater) {
  serve({.hang = true});
  configure();
  queue("bob@example.org", "Hello", "Hi\n");
  SmtpLimits limits;
  // The limits shortened are those that apply before the body is sent. A server silent at that
  // stage cannot have taken the message, which is why the job ends as "retrying" and not as
  // "unconfirmed".
  limits.before_body = std::chrono::seconds(2);
  limits.connect = std::chrono::seconds(2);
  const auto start = std::chrono::steady_clock::now();
  const auto report = pass(false, limits);
  // 2 s asked for; a minute is far above any delay of a loaded machine and far below the
  // 5 minutes the final reply may take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(report.retrying, 1u);
  EXPECT_EQ(states()["Send Hello"], "retrying");
}

TEST_F(SyncPass, AnUntrustedCertificateOrNoSettingsWaitForTheUser) {
  // The message is queued once and serves both halves: the first pass fails it for want of
  // settings, and configure() below puts it back in the queue for the untrusted server.
  queue("bob@example.org", "Hello", "Hi\n");
  EXPECT_EQ(pass().first_failure, "No mail server is set up: add one in Settings, Delivery.");
  serve({.untrusted = true});
  // The settings name the CA file from SetUp(), which does not vouch for the certificate this
  // server shows.
  configure();
  const auto report = pass();
  EXPECT_EQ(report.failed, 1u);
  EXPECT_TRUE(report.first_failure.starts_with("The mail server's certificate is not trusted")) << report.first_failure;
  EXPECT_TRUE(server_->messages().empty());
}

TEST_F(SyncPass, JobsAndMessagesArePairedAndWhatIsGoneIsSaid) {
  serve();
  configure();
  // Two messages of one stem and their jobs; a queued message without a job; a job without
  // its message.
  queue("bob@example.org", "Same", "first\n");
  // Both jobs are titled "Send Same", so states() could not tell them apart; the order of the
  // bodies below shows that each job found its own message.
  queue("bob@example.org", "Same", "second\n");
  // This file is written straight into the outbox, so no job exists for it. Its header says
  // "queued", which is enough for the pass to send it; the next file differs in saying "draft" and
  // must stay.
  test::write_bytes(root_ + "/Mail/Outbox/Orphan.eml", "To: carol@example.org\nSubject: Orphan\nX-Mirovane-Offline: queued\n\nalone\n");
  test::write_bytes(root_ + "/Mail/Outbox/Draft-like.eml", "To: carol@example.org\nSubject: D\nX-Mirovane-Offline: draft\n\nnot queued\n");
  ASSERT_TRUE(append_sync_job(root_, "mail_send", "Send Vanished", "queued").has_value());
  const auto report = pass();
  // Three are sent, the two "Same" messages and the orphan; the one failure is the job titled
  // "Send Vanished", which has no message.
  EXPECT_EQ(report.sent, 3u);
  EXPECT_EQ(report.failed, 1u);
  EXPECT_EQ(report.first_failure, "The message is no longer in the outbox.");
  std::vector<std::string> bodies;
  for (const auto& m : server_->messages()) bodies.push_back(test::read_back(m.bytes).body);
  // Messages with jobs go first, in the order they were queued, and the one found without a job
  // follows.
  EXPECT_EQ(bodies, (std::vector<std::string>{"first\r\n", "second\r\n", "alone\r\n"}));
  EXPECT_EQ(outbox(), std::vector<std::string>{"Draft-like.eml"});
}

// Job files that name something outside the outbox, whatever state they claim: nothing is
// sent, filed or removed for them, and they fail saying so.
TEST_F(SyncPass, AJobNamingAFileOutsideTheOutboxTouchesNothing) {
  serve();
  configure();
  const std::string outside = home_ + "/outside";
  test::make_dirs(outside);
  test::write_bytes(outside + "/precious.txt", "To: bob@example.org\nSubject: x\nX-Mirovane-Offline: queued\n\nmine\n");
  ASSERT_EQ(::symlink((outside + "/precious.txt").c_str(), (root_ + "/Mail/Outbox/Link.eml").c_str()), 0);
  test::write_bytes(root_ + "/Mail/Drafts/Welcome draft.eml", "To: team@mirovane.example\nSubject: Draft\nX-Mirovane-Offline: draft\n\nkept\n");
  const std::string welcome = test::read_bytes(root_ + "/Mail/Drafts/Welcome draft.eml");
  const struct {
    const char* message;
    const char* state;
    const char* stage;
  } hostile[] = {
      {"../../../../../../../../../../../../tmp/../", "sending", "accepted"},
      {"../../outside/precious.txt", "sending", "accepted"},
      {"../Drafts/Welcome draft.eml", "sending", "accepted"},
      {"../Drafts/Welcome draft.eml", "sent", "filed"},
      {"", "sending", "accepted"},
      {"Link.eml", "queued", "queued"},
      {"Link.eml", "sending", "accepted"},
  };
  int n = 0;
  for (const auto& h : hostile) {
    const std::string id = "mail_send-" + std::to_string(100 + n++);
    json::Value job = {{"id", id}, {"kind", "mail_send"}, {"title", "Send " + id}, {"detail", ""},
                       {"created_at", 100 + n}, {"state", h.state}, {"stage", h.stage}, {"format", 2},
                       {"message", h.message}};
    // Even with an identity that matches what is there.
    struct stat st {};
    if (::stat((outside + "/precious.txt").c_str(), &st) == 0) {
      job["message_file"] = {{"inode", st.st_ino}, {"size", st.st_size},
                             {"modified_ns", st.st_mtim.tv_sec * 1'000'000'000ull + st.st_mtim.tv_nsec}};
    }
    test::write_bytes(root_ + "/SyncQueue/" + id + ".json", json::pretty(job));
  }
  const auto report = pass();
  EXPECT_EQ(report.sent, 0u) << ::testing::PrintToString(report.lines);
  EXPECT_TRUE(server_->messages().empty());
  EXPECT_TRUE(fs::exists(outside + "/precious.txt"));
  EXPECT_EQ(test::read_bytes(root_ + "/Mail/Drafts/Welcome draft.eml"), welcome);
  EXPECT_TRUE(sent().empty());
  for (const auto& job : mail_jobs()) {
    if (job.state == JobState::sent) continue;  // the one that claimed to be filed stays as it was
    EXPECT_EQ(job.state, JobState::failed) << job.id << " " << job.message;
    if (job.message.empty()) continue;
    EXPECT_EQ(job.detail, "This job names a file outside the workspace") << job.id << " " << job.message;
    EXPECT_EQ(job.failure, FailureKind::workspace) << job.id;
  }
}

// The same subject twice: the second message gets the first one's name once it has left the
// outbox, and is sent too. A job done with a file of that name claims no later one.
TEST_F(SyncPass, TheSameSubjectQueuedAgainIsSentAgain) {
  serve();
  configure();
  queue("bob@example.org", "Hello", "first\n");
  EXPECT_EQ(pass().sent, 1u);
  queue("bob@example.org", "Hello", "second\n");
  EXPECT_EQ(outbox(), std::vector<std::string>{"Hello.eml"});
  const auto report = pass();
  EXPECT_EQ(report.sent, 1u) << report.first_failure;
  EXPECT_TRUE(report.clean()) << report.first_failure;
  std::vector<std::string> bodies;
  for (const auto& m : server_->messages()) bodies.push_back(test::read_back(m.bytes).body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"first\r\n", "second\r\n"}));
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(sent(), (std::vector<std::string>{"Hello 2.eml", "Hello.eml"}));
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"Send Hello", "sent"}}));
  EXPECT_EQ(mail_jobs().size(), 2u);
}

// A sender the server refuses fails as the settings' (the same for every message, so the rest
// are not tried), at the sender's stage; new settings send them.
TEST_F(SyncPass, ARefusedSenderFailsAsTheSettingsAndIsSentWithNewOnes) {
  serve();
  const json::Value input = {{"mail",
                              {{"host", "127.0.0.1"},
                               {"port", server_->port},
                               {"security", "starttls"},
                               {"username", "ana"},
                               {"from", "refused-sender-ana@mirovane.example"},
                               {"caFile", certs_ + "/ca.pem"},
                               {"password", kPassword}}}};
  ASSERT_TRUE(save_delivery_settings(root_, secrets_, input).has_value());
  queue("bob@example.org", "One", "1\n");
  queue("bob@example.org", "Two", "2\n");
  const auto refused = pass();
  EXPECT_EQ(refused.failed, 2u);
  EXPECT_EQ(refused.first_failure, "The mail server refused the sender address (553)");
  for (const auto& job : mail_jobs()) {
    EXPECT_EQ(job.failure, FailureKind::settings) << job.title;
    EXPECT_EQ(job.stage, JobStage::sender) << job.title;
  }
  int mails = 0;
  for (const auto& event : server_->events()) mails += event["event"] == "mail" ? 1 : 0;
  EXPECT_EQ(mails, 1) << "the second message was not tried";
  configure();  // a sender the server takes: the settings' failures are queued again
  EXPECT_EQ(pass().sent, 2u);
}

// A server that never answers QUIT holds nothing once every message is filed: the pass ends
// at once, not after the server's own time-out.
TEST_F(SyncPass, AServerThatStallsAtQuitDoesNotHoldThePass) {
  serve({.stall_quit = true});
  configure();
  queue("bob@example.org", "Hello", "Hi\n");
  SmtpLimits limits;
  limits.quit = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  const auto report = pass(false, limits);
  // 1 s asked for; 60 s is far above a loaded machine's delay and far below the two minutes
  // the transfer library would wait for the answer to QUIT by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(report.sent, 1u);
  EXPECT_EQ(states()["Send Hello"], "sent");
  bool quit = false;
  for (const auto& event : server_->events()) quit = quit || event["event"] == "quit";
  EXPECT_TRUE(quit) << "the pass said QUIT";
}

// A disk that fills up at any write of a pass: the pass stops there and says why; no job claims
// what did not happen; once there is room the next passes finish, and no message reached the
// server twice or was lost.
TEST_F(SyncPass, AFullDiskAtEachWriteStopsThePassAndLosesNothing) {
  serve();
  configure();
  const std::string base_root = root_;
  for (int failing = 1;; ++failing) {
    SCOPED_TRACE("the write that fails: " + std::to_string(failing));
    root_ = base_root + "-" + std::to_string(failing);
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    test::write_bytes(root_ + "/Metadata/delivery.json", test::read_bytes(base_root + "/Metadata/delivery.json"));
    queue("bob@example.org", "One " + std::to_string(failing), "1\n");
    queue("bob@example.org", "Two " + std::to_string(failing), "2\n");
    const std::size_t arrived_before = server_->messages().size();
    int writes = 0;
    fs::testing::set_fault_hook([&](std::string_view op, const std::string& path) {
      if (op != "write" || path.find(root_) != 0) return 0;
      return ++writes == failing ? ENOSPC : 0;
    });
    PassOptions options;
    auto stopped_pass = run_sync_pass(root_, secrets_, options);
    fs::testing::set_fault_hook(nullptr);
    ASSERT_TRUE(stopped_pass.has_value()) << stopped_pass.error();
    const bool failed_a_write = writes >= failing;
    if (failed_a_write) {
      EXPECT_EQ(stopped_pass->stopped.find("No space left on device (os error 28)") == std::string::npos, false)
          << stopped_pass->stopped;
      EXPECT_FALSE(stopped_pass->clean());
    }
    // No job says sent unless the server has its message.
    std::map<std::string, int> at_server;
    const auto arrived = server_->messages();
    for (std::size_t i = arrived_before; i < arrived.size(); ++i) at_server[test::read_back(arrived[i].bytes).subject] += 1;
    for (const auto& job : mail_jobs()) {
      if (job.state == JobState::sent) {
        EXPECT_EQ(at_server[job.title.substr(5)], 1) << job.title;
      }
    }
    // With room again, the next passes end every job; each message is at the server once, or
    // kept for the user when the server may have it.
    for (int i = 0; i < 3; ++i) (void)pass(true);
    std::map<std::string, int> after;
    const auto all = server_->messages();
    for (std::size_t i = arrived_before; i < all.size(); ++i) after[test::read_back(all[i].bytes).subject] += 1;
    for (const auto& job : mail_jobs()) {
      const std::string subject = job.title.substr(5);
      EXPECT_LE(after[subject], 1) << subject << " reached the server twice";
      if (job.state == JobState::sent) {
        EXPECT_EQ(after[subject], 1) << subject;
        EXPECT_FALSE(fs::exists(root_ + "/Mail/Outbox/" + job.message)) << subject;
      } else {
        EXPECT_EQ(job.state, JobState::unconfirmed) << subject << " is " << state_text(job);
        EXPECT_TRUE(fs::exists(root_ + "/Mail/Outbox/" + job.message)) << subject << " is kept";
      }
    }
    if (!failed_a_write) break;  // a pass with fewer writes than this: every write was tried
    ASSERT_LT(failing, 200) << "a pass of two messages makes a few dozen writes at most";
  }
}

// Job files of the program's first form, as a pass of that form left them, are completed by
// a pass of this one: a message no pass had paired yet, one the server had taken before the
// pass was stopped, and one sent and filed whose file was still in the outbox.
TEST_F(SyncPass, JobFilesOfTheFirstFormAreCompleted) {
  serve();
  configure();
  const std::string outbox_dir = root_ + "/Mail/Outbox";
  test::write_bytes(outbox_dir + "/Old.eml", "To: bob@example.org\nSubject: Old\nX-Mirovane-Offline: queued\n\nold\n");
  test::write_bytes(outbox_dir + "/Taken.eml", "To: bob@example.org\nSubject: Taken\nX-Mirovane-Offline: queued\n\ntaken\n");
  struct stat st {};
  ASSERT_EQ(::stat((outbox_dir + "/Taken.eml").c_str(), &st), 0);
  const json::Value identity = {{"inode", st.st_ino}, {"size", st.st_size},
                                {"modified_ns", st.st_mtim.tv_sec * 1'000'000'000ull + st.st_mtim.tv_nsec}};
  const auto first_form = [&](const std::string& id, json::Value extra) {
    json::Value job = {{"id", id}, {"kind", "mail_send"}, {"title", extra["title"]},
                       {"detail", "Queued in the offline outbox for Stalwart JMAP/SMTP delivery."},
                       {"created_at", 1000}, {"state", extra.value("state", "queued")}};
    for (const auto& [key, value] : extra.items()) {
      if (key != "title") job[key] = value;
    }
    test::write_bytes(root_ + "/SyncQueue/" + id + ".json", json::pretty(job));
  };
  first_form("mail_send-1000", {{"title", "Send Old"}});
  first_form("mail_send-1000-2", {{"title", "Send Taken"}, {"state", "sending"}, {"stage", "accepted"},
                                  {"message", "Taken.eml"}, {"message_file", identity},
                                  {"message_id", "taken-1@mirovane.example"}});
  const auto report = pass();
  EXPECT_TRUE(report.clean()) << report.first_failure << report.stopped;
  EXPECT_EQ(report.sent, 2u);
  // The old message went out once; the one the server had taken was not sent again, only filed.
  ASSERT_EQ(server_->messages().size(), 1u);
  EXPECT_EQ(test::read_back(server_->messages()[0].bytes).subject, "Old");
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(sent(), (std::vector<std::string>{"Old.eml", "Taken.eml"}));
  for (const auto& job : mail_jobs()) {
    EXPECT_EQ(job.state, JobState::sent) << job.title;
    EXPECT_EQ(job.format, kJobFormat) << job.title << " is written in this form now";
  }
  EXPECT_EQ(job_titled("Send Old").message, "Old.eml");
}

// Jobs done more than thirty days ago leave the queue; their lines stay in the journal's
// activity. A sent message's job stays while its file is still in the outbox.
TEST_F(SyncPass, JobsDoneLongAgoLeaveTheQueue) {
  serve();
  configure();
  queue("bob@example.org", "Old", "1\n");
  queue("bob@example.org", "Recent", "2\n");
  ASSERT_EQ(pass().sent, 2u);
  const std::uint64_t day = 24 * 3600;
  auto jobs = mail_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  const std::uint64_t sent_at = jobs[0].sent_at;
  PassOptions later;
  later.now = [=] { return sent_at + 30 * day + 1; };
  // "Recent" was changed since (a day later): it stays.
  SyncJob recent = job_titled("Send Recent");
  recent.changed_at = sent_at + day;
  ASSERT_TRUE(write_sync_job(root_, recent).has_value());
  auto report = run_sync_pass(root_, secrets_, later);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{"Send Recent", "sent"}}));
  auto journal = open_journal_to_read(root_);
  ASSERT_TRUE(journal.has_value());
  const auto lines = recent_activity(*journal, 10);
  ASSERT_TRUE(lines.has_value());
  std::vector<std::string> names;
  for (const auto& line : *lines) names.push_back(line.what + " " + line.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"sent Send Old", "sent Send Recent"}));
}

// A check of the mail server with the values the form holds: it stores nothing, a typed
// password is used as typed, and the stored one goes only to the server and user it was
// stored for.
TEST_F(SyncPass, ACheckStoresNothingAndSendsAStoredPasswordOnlyWhereItBelongs) {
  serve();
  const json::Value form = {{"host", "127.0.0.1"}, {"port", server_->port}, {"security", "starttls"},
                            {"username", "ana"}, {"from", ""}, {"caFile", certs_ + "/ca.pem"}};
  const auto check = [&](json::Value values) {
    auto answer = check_delivery(root_, secrets_, {{"part", "mail"}, {"settings", std::move(values)}});
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(std::optional<std::string>("the check failed"));
  };
  // Before anything is saved: the typed password checks, and nothing is stored.
  json::Value typed = form;
  typed["password"] = kPassword;
  EXPECT_EQ(check(typed), std::nullopt);
  EXPECT_FALSE(fs::exists(root_ + "/Metadata/delivery.json"));
  EXPECT_EQ(secrets_.lookup(std::string(kMailPasswordItem)), std::nullopt);
  configure();
  const std::string stored = test::read_bytes(root_ + "/Metadata/delivery.json");
  // A wrong password typed: refused, and the stored one stays.
  typed["password"] = "not-the-password";
  EXPECT_TRUE(check(typed).value_or("").starts_with("The mail server refused the user name or password"));
  EXPECT_EQ(secrets_.lookup(std::string(kMailPasswordItem)), kPassword);
  EXPECT_EQ(test::read_bytes(root_ + "/Metadata/delivery.json"), stored);
  // No password typed, the stored server: the stored password is used.
  EXPECT_EQ(check(form), std::nullopt);
  // No password typed, a server the user has just typed (the same machine under another name):
  // the stored password is not sent there.
  const auto signed_in = [&] {
    int ok = 0;
    for (const auto& event : server_->events()) ok += event["event"] == "auth" && event["ok"] == true ? 1 : 0;
    return ok;
  };
  const int before = signed_in();
  json::Value other = form;
  other["host"] = "localhost";
  other["caFile"] = certs_ + "/ca.pem";
  EXPECT_NE(check(other), std::nullopt);
  EXPECT_EQ(signed_in(), before) << "no sign-in with the stored password at a server just typed";
  EXPECT_EQ(test::read_bytes(root_ + "/Metadata/delivery.json"), stored);
}

TEST_F(SyncPass, ASecondPassAtTheSameTimeTouchesNothing) {
  serve();
  configure();
  queue("bob@example.org", "Hello", "Hi\n");
  const std::string job_file = root_ + "/SyncQueue/" + mail_jobs().front().id + ".json";
  const std::string before = test::read_bytes(job_file);
  fs::Fd held(::open((root_ + "/Metadata/sync.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  const auto refused = run_sync_pass(root_, secrets_, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kSyncRunning);
  EXPECT_EQ(test::read_bytes(job_file), before);
  EXPECT_TRUE(server_->messages().empty());
}

// --- The executable's sync command ------------------------------------------------------------

struct SyncRun {
  // The exit code if the process ended by itself, or the negated signal number if a signal ended
  // it: SIGKILL gives -9. It stays -1 when the process could not be started.
  int status = -1;
  std::string out;
};

// Runs `app sync ARGS` in the test's home; `kill_after` ends it with SIGKILL after that long.
SyncRun run_sync(const std::vector<std::string>& args, std::optional<std::chrono::milliseconds> kill_after = {}) {
  const std::string out_file = std::string(std::getenv("HOME")) + "/sync.out";
  std::vector<std::string> all = {MIROVANE_APP, "sync"};
  all.insert(all.end(), args.begin(), args.end());
  SyncRun run;
  const pid_t pid = test::spawn_writing_to(std::move(all), out_file, true);
  // Going on with 0 would be harmful: kill() and waitpid() take it to mean the caller's own
  // process group, so the SIGKILL would hit the test itself.
  if (pid == 0) return run;
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);  // a random moment of the pass, on purpose
    ::kill(pid, SIGKILL);
  }
  // A killed process is waited for too, so it is gone, and its lock with it, before the output is
  // read and the next run starts.
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  run.out = fs::read_file(out_file).value_or("");
  return run;
}

TEST_F(SyncCommand, TheCommandPrintsALinePerJobAndASummary) {
  serve();
  configure();
  queue("bob@example.org", "Hello", "Hi\n");
  queue("reject-x@example.org", "Refused", "No\n");
  const SyncRun run = run_sync({});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("sent Send Hello\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("failed Send Refused: The mail server refused a recipient (550)"), std::string::npos) << run.out;
  const auto summary = run.out.substr(run.out.rfind("summary "));
  const auto value = json::parse(summary.substr(8)).value();
  EXPECT_EQ(value["sent"], 1);
  EXPECT_EQ(value["failed"], 1);
  EXPECT_EQ(value["firstFailure"], "The mail server refused a recipient (550)");
  // Nothing it tries is left failed: status 0.
  queue("carol@example.org", "Fine", "Yes\n");
  const SyncRun clean = run_sync({});
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_NE(clean.out.find("sent Send Fine\n"), std::string::npos) << clean.out;
}

// Passes killed with SIGKILL at random moments, over and over: no message is lost, no job is
// left "sending", and a message that reached the server twice did so with one Message-ID.
TEST_F(SyncCommand, PassesKilledAtRandomLoseNothing) {
  serve();
  configure();
  const int count = 25;
  for (int i = 0; i < count; ++i) queue("bob@example.org", "Message " + std::to_string(i), "Body " + std::to_string(i) + "\n");
  std::mt19937 random(std::random_device{}());
  for (int kill = 0; kill < 40; ++kill) {
    (void)run_sync({"--now"}, std::chrono::milliseconds(random() % 400));
  }
  // Then passes that run to the end, until nothing waits (a few: each finishes what was cut).
  for (int i = 0; i < 5; ++i) (void)run_sync({"--now"});
  std::map<std::string, std::set<std::string>> ids_by_subject;
  for (const auto& m : server_->messages()) {
    const auto back = test::read_back(m.bytes);
    ids_by_subject[back.subject].insert(back.message_id);
  }
  int sent_jobs = 0;
  for (const auto& job : mail_jobs()) {
    EXPECT_TRUE(job.state == JobState::sent || job.state == JobState::unconfirmed) << job.title << " is " << state_text(job);
    const std::string subject = job.title.substr(5);
    if (job.state == JobState::sent) {
      ++sent_jobs;
      EXPECT_EQ(ids_by_subject[subject].size(), 1u) << subject << " reached the server under one Message-ID";
      EXPECT_TRUE(fs::exists(root_ + "/Mail/Sent/" + job.sent_copy)) << subject;
      EXPECT_FALSE(fs::exists(root_ + "/Mail/Outbox/" + job.message)) << subject;
    } else {
      EXPECT_TRUE(fs::exists(root_ + "/Mail/Outbox/" + job.message)) << subject << " is kept until the user decides";
    }
  }
  EXPECT_EQ(mail_jobs().size(), static_cast<std::size_t>(count));
  EXPECT_GT(sent_jobs, 0);
  // Every message reached the server or is kept for the user.
  for (int i = 0; i < count; ++i) {
    const std::string subject = "Message " + std::to_string(i);
    const bool kept = fs::exists(root_ + "/Mail/Outbox/" + subject + ".eml");
    EXPECT_TRUE(ids_by_subject.contains(subject) || kept) << subject << " was lost";
  }
}

TEST_F(SyncCommand, TwoPassesStartedAtOnceSendOnce) {
  serve();
  configure();
  queue("slow-after-body-x@example.org", "Slow", "Takes a while\n");
  std::optional<SyncRun> first;
  std::thread other([&] { first = run_sync({}); });
  // The second starts while the first holds the lock (the slow reply keeps it for seconds).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (states()["Send Slow"] != "sending" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const SyncRun second = run_sync({"--now"});
  other.join();
  EXPECT_NE(second.out.find(kSyncRunning), std::string::npos) << second.out;
  EXPECT_EQ(second.status, 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 0) << first->out;
  EXPECT_EQ(server_->messages().size(), 1u);
}

TEST_F(SyncCommand, ThePasswordIsInNoFileAndNoOutput) {
  serve();
  configure();
  queue("bob@example.org", "Hello", "Hi\n");
  queue("reject-x@example.org", "No", "No\n");
  const SyncRun run = run_sync({});
  EXPECT_EQ(run.out.find(kPassword), std::string::npos);
  std::vector<std::string> holding;
  const std::function<void(const std::string&)> search = [&](const std::string& folder) {
    auto dir = fs::Dir::open(folder);
    if (!dir) return;
    for (const auto& entry : dir->entries_lenient()) {
      const std::string path = folder + "/" + entry.name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) search(path);
      else if (S_ISREG(st.st_mode) && fs::read_file(path).value_or("").find(kPassword) != std::string::npos) {
        holding.push_back(path);
      }
    }
  };
  search(home_);
  // The fixture's own log of the session is the server's, not ours; nothing of ours holds it.
  std::erase_if(holding, [&](const std::string& p) { return p.starts_with(home_ + "/store") || p == home_ + "/log.jsonl" || p.find("/fixture-") != std::string::npos; });
  EXPECT_TRUE(holding.empty()) << holding.front();
}

// --- The window's checks: the executable's, in a child process ---------------------------------

// A check as the window makes it: the runner runs it in the executable and answers on this
// thread's main context.
SyncRunner::CheckAnswer check_in_child(const std::string& part, json::Value settings = json::Value::object()) {
  const json::Value args = {{"part", part}, {"settings", std::move(settings)}};
  GMainContext* own = g_main_context_new();
  g_main_context_push_thread_default(own);
  std::optional<SyncRunner::CheckAnswer> answer;
  {
    SyncRunner runner;
    runner.set_program(MIROVANE_APP);
    runner.check(args, [&answer](SyncRunner::CheckAnswer found) { answer = std::move(found); });
    while (!answer) g_main_context_iteration(own, TRUE);
  }
  g_main_context_pop_thread_default(own);
  g_main_context_unref(own);
  return std::move(*answer);
}

// A pass as the window runs it: the executable in a child process, its messages read as they
// come: each job's outcome with its whole record, then the summary.
TEST_F(SyncCommand, TheWindowsRunnerHearsEachJobAndTheSummary) {
  serve();
  configure();
  queue("bob@example.org", "Hello", "Hi\n");
  queue("reject-x@example.org", "Refused", "No\n");
  GMainContext* own = g_main_context_new();
  g_main_context_push_thread_default(own);
  std::vector<json::Value> heard;
  std::optional<PassReport> report;
  bool started = false;
  {
    SyncRunner runner;
    runner.set_program(MIROVANE_APP);
    runner.set_events({[&] { started = true; }, [&](const json::Value& job) { heard.push_back(job); },
                       [&](const PassReport& r) { report = r; }});
    runner.start(false);
    while (!report) g_main_context_iteration(own, TRUE);
    EXPECT_FALSE(runner.running());
  }
  g_main_context_pop_thread_default(own);
  g_main_context_unref(own);
  EXPECT_TRUE(started);
  EXPECT_EQ(report->sent, 1u);
  EXPECT_EQ(report->failed, 1u);
  EXPECT_EQ(report->first_failure, "The mail server refused a recipient (550)");
  std::map<std::string, std::string> states_heard;
  for (const auto& job : heard) states_heard[job["title"]] = job["state"];
  EXPECT_EQ(states_heard, (std::map<std::string, std::string>{{"Send Hello", "sent"}, {"Send Refused", "failed"}}));
}

TEST_F(SyncCommand, TheWindowsChecksInAChildAnswerAsTheCheckHere) {
  using Answer = SyncRunner::CheckAnswer;
  EXPECT_EQ(check_in_child("mail"), Answer(std::string("No mail server is set up")));
  EXPECT_EQ(check_in_child("files"), Answer(std::string("No file storage is set up")));
  serve();
  configure();
  EXPECT_EQ(check_in_child("mail"), Answer(std::nullopt));
  configure("starttls", "not-the-password");
  const Answer refused = check_in_child("mail");
  ASSERT_TRUE(refused.has_value() && refused->has_value()) << (refused ? "none" : refused.error());
  EXPECT_EQ(refused, check_delivery(root_, secrets_, {{"part", "mail"}, {"settings", json::Value::object()}}));
  // Settings that cannot be read: the command's error, as the child said it.
  test::write_bytes(root_ + "/Metadata/delivery.json", "{not json");
  const auto unreadable = read_delivery_settings(root_);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(check_in_child("mail"), Answer(std::unexpected(unreadable.error())));
}

// What each answer of a server means for its job, from one table.
TEST(Answers, SmtpRepliesByStage) {
  const struct {
    int code;
    long reply;
    JobStage stage;
    bool body_out;
    Outcome::Kind kind;
    FailureKind failure;
    bool stops_the_rest;
  } cases[] = {
      {CURLE_OK, 250, JobStage::data, true, Outcome::Kind::done, FailureKind::none, false},
      {CURLE_LOGIN_DENIED, 535, JobStage::connecting, false, Outcome::Kind::failed, FailureKind::settings, true},
      {CURLE_SEND_ERROR, 421, JobStage::connecting, false, Outcome::Kind::retry_later, FailureKind::none, true},
      {CURLE_SEND_ERROR, 553, JobStage::sender, false, Outcome::Kind::failed, FailureKind::settings, true},
      {CURLE_SEND_ERROR, 451, JobStage::sender, false, Outcome::Kind::retry_later, FailureKind::none, true},
      {CURLE_SEND_ERROR, 552, JobStage::sender, false, Outcome::Kind::failed, FailureKind::message, false},
      {CURLE_SEND_ERROR, 550, JobStage::recipients, false, Outcome::Kind::failed, FailureKind::message, false},
      {CURLE_SEND_ERROR, 450, JobStage::recipients, false, Outcome::Kind::retry_later, FailureKind::none, false},
      {CURLE_WEIRD_SERVER_REPLY, 451, JobStage::data, true, Outcome::Kind::retry_later, FailureKind::none, false},
      {CURLE_WEIRD_SERVER_REPLY, 554, JobStage::data, true, Outcome::Kind::failed, FailureKind::message, false},
      {CURLE_RECV_ERROR, 354, JobStage::data, true, Outcome::Kind::unconfirmed, FailureKind::none, false},
      {CURLE_COULDNT_CONNECT, 0, JobStage::connecting, false, Outcome::Kind::retry_later, FailureKind::none, true},
      {CURLE_PEER_FAILED_VERIFICATION, 0, JobStage::connecting, false, Outcome::Kind::failed, FailureKind::settings, true},
  };
  for (const auto& c : cases) {
    const Outcome o = smtp_outcome(SmtpEnd{c.code, c.reply, c.stage, c.body_out, false, "library words"});
    EXPECT_EQ(o.kind, c.kind) << c.code << " " << c.reply;
    if (c.kind == Outcome::Kind::failed) {
      EXPECT_EQ(o.failure, c.failure) << c.code << " " << c.reply;
    }
    EXPECT_EQ(o.stops_the_rest, c.stops_the_rest) << c.code << " " << c.reply;
    EXPECT_NE(o.stage, JobStage::none) << "every outcome says where it ended";
  }
}

TEST(Answers, HttpStatusesAndRetryAfter) {
  const struct {
    long status;
    Outcome::Kind kind;
    FailureKind failure;
    bool stops_the_rest;
  } cases[] = {
      {401, Outcome::Kind::failed, FailureKind::settings, true},   {403, Outcome::Kind::failed, FailureKind::settings, true},
      {413, Outcome::Kind::failed, FailureKind::file, false},      {507, Outcome::Kind::failed, FailureKind::file, false},
      {423, Outcome::Kind::retry_later, FailureKind::none, false}, {429, Outcome::Kind::retry_later, FailureKind::none, true},
      {503, Outcome::Kind::retry_later, FailureKind::none, true},  {409, Outcome::Kind::failed, FailureKind::file, false},
      {0, Outcome::Kind::retry_later, FailureKind::none, true},
  };
  for (const auto& c : cases) {
    const Outcome o = http_outcome(HttpEnd{c.status, c.status == 0 ? "Failed to connect" : "", false, 30}, "the upload");
    EXPECT_EQ(o.kind, c.kind) << c.status;
    if (c.kind == Outcome::Kind::failed) {
      EXPECT_EQ(o.failure, c.failure) << c.status;
    }
    EXPECT_EQ(o.stops_the_rest, c.stops_the_rest) << c.status;
  }
  EXPECT_EQ(http_outcome(HttpEnd{0, "bad certificate", true, {}}, "x").failure, FailureKind::settings);
  // Retry-After as seconds, as a date, as nonsense; a wait past the bound is the bound.
  EXPECT_EQ(retry_after_seconds("120", 0), 120u);
  EXPECT_EQ(retry_after_seconds("Wed, 21 Oct 2015 07:28:00 GMT", 1445412420), 60u);
  EXPECT_EQ(retry_after_seconds("Wed, 21 Oct 2015 07:28:00 GMT", 1445412540), 0u);
  EXPECT_EQ(retry_after_seconds("soon", 0), std::nullopt);
  SyncJob job;
  job.kind = "file_upload";
  Outcome later = retry_later("The storage asked to try later (HTTP 503)");
  later.retry_after = retry_after_seconds("99999999999999999999999", 0);
  apply_outcome(job, later, 1000);
  EXPECT_EQ(job.next_attempt_at, 1000 + kMaxRetryAfterSeconds);
  EXPECT_EQ(job.state, JobState::retrying);
}

// The window's messages: each type writes one line and reads back the same; a line of another
// format version, or that is no message, is refused.
TEST(PassMessages, EachTypeReadsBackAndOthersAreRefused) {
  SyncJob job;
  job.id = "mail_send-5";
  job.kind = "mail_send";
  job.title = "Send Plan";
  job.state = JobState::failed;
  job.stage = JobStage::recipients;
  job.failure = FailureKind::message;
  job.failure_text = "RCPT failed: 550";
  PassReport report;
  report.sent = 2;
  report.failed = 1;
  report.first_failure = "The mail server refused a recipient (550)";
  report.stopped = "The sync state could not be stored: No space left on device (os error 28)";
  const std::string progress = message_line(progress_message(job));
  EXPECT_TRUE(progress.ends_with("\n") && std::count(progress.begin(), progress.end(), '\n') == 1);
  auto read = read_message_line(std::string_view(progress).substr(0, progress.size() - 1));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->type, PassMessage::Type::progress);
  EXPECT_EQ(read->job_id, "mail_send-5");
  EXPECT_EQ(read->state, "failed");
  EXPECT_EQ(read->stage, "recipients");
  read = read_message_line(message_line(job_message(job)));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->job["failure_text"], "RCPT failed: 550");
  EXPECT_EQ(read->job["stage"], "recipients");
  read = read_message_line(message_line(summary_message(report)));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(json::compact(to_record(read->report)), json::compact(to_record(report)));
  read = read_message_line(message_line(reply_message(json::Value{{"a", 1}})));
  ASSERT_TRUE(read.has_value() && read->ok.has_value());
  EXPECT_EQ((*read->ok)["a"], 1);
  for (const char* line : {"summary {\"sent\":1}", "{\"format\":2,\"type\":\"summary\",\"report\":{}}",
                           "{\"type\":\"summary\",\"report\":{}}", "{\"format\":1,\"type\":\"gossip\"}",
                           "{\"format\":1,\"type\":\"summary\",\"report\":[]}", "[1]"}) {
    EXPECT_FALSE(read_message_line(line).has_value()) << line;
  }
}

TEST(CheckOutput, TheReplyMessageDecidesAndNothingElseIsRead) {
  using Answer = SyncRunner::CheckAnswer;
  const auto reply = [](std::expected<json::Value, std::string> answer) { return message_line(reply_message(std::move(answer))); };
  const struct {
    std::string out;
    Answer expected;
  } cases[] = {
      {reply(json::Value(nullptr)), Answer(std::nullopt)},
      {"noise that looks like \"null\"\n" + reply(json::Value("The storage refused the user name or password")),
       Answer(std::string("The storage refused the user name or password"))},
      {reply(std::unexpected(std::string("Delivery settings: unexpected end at line 1 column 10"))),
       Answer(std::unexpected(std::string("Delivery settings: unexpected end at line 1 column 10")))},
      {"null\n", Answer(std::unexpected(std::string("The check ended without an answer")))},
      {"{\"format\":2,\"type\":\"reply\",\"ok\":null}\n", Answer(std::unexpected(std::string("The check ended without an answer")))},
      {"", Answer(std::unexpected(std::string("The check ended without an answer")))},
  };
  for (const auto& c : cases) EXPECT_EQ(check_from_messages(c.out), c.expected) << c.out;
}

}  // namespace
}  // namespace mirovane
