// Delivery passes against a real SMTP submission server on loopback (the aiosmtpd fixture of
// tests/fixtures/smtp): what arrives, how each job ends, and what a stopped pass leaves.
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>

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
#include "sync/delivery_settings.hpp"
#include "sync/job_files.hpp"
#include "sync/runner.hpp"
#include "transfer/pass.hpp"
#include "test_support.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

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
    requeue_after_settings_change(root_);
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
    for (const auto& job : read_job_files(root_, "mail_send")) out[job.text("title")] = job.text("state");
    return out;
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
  for (const auto& job : read_job_files(root_, "mail_send")) {
    EXPECT_EQ(job.text("state"), "sent") << job.text("title");
    const std::string copy = test::read_bytes(root_ + "/Mail/Sent/" + job.text("sent_copy"));
    const bool found = std::any_of(arrived.begin(), arrived.end(), [&](const auto& m) { return m.bytes == copy; });
    EXPECT_TRUE(found) << "the Sent copy of " << job.text("title") << " is what the server got";
    EXPECT_NE(copy.find("<" + job.text("message_id") + ">"), std::string::npos);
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
  for (const auto& job : read_job_files(root_, "mail_send")) {
    EXPECT_GT(job.number("next_attempt_at"), 0u);
    EXPECT_TRUE(job.text("detail").starts_with("Could not reach the mail server")) << job.text("detail");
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
  for (const auto& job : read_job_files(root_, "mail_send")) {
    if (job.text("title") == "Send Two") {
      EXPECT_TRUE(job.text("detail").find("(550)") != std::string::npos) << job.text("detail");
    }
    if (job.text("title") == "Send Six") {
      EXPECT_EQ(job.text("detail"), "No valid recipient in \u201Cnobody at all\u201D");
    }
  }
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
  const auto job = read_job_files(root_, "mail_send").front();
  ASSERT_TRUE(retry_sync_job(root_, job.text("id")).has_value());
  EXPECT_EQ(pass().unconfirmed, 1u);
  const auto arrived = server_->messages();
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0].envelope["message_id"], arrived[1].envelope["message_id"]);
  // "Mark as sent": the message moves to Sent.
  ASSERT_TRUE(mark_sync_job_sent(root_, job.text("id")).has_value());
  EXPECT_EQ(states()["Send Dropped"], "sent");
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(sent(), std::vector<std::string>{"Dropped.eml"});
  EXPECT_EQ(mark_sync_job_sent(root_, job.text("id")).error(), "The sync job Send Dropped is sent, not unconfirmed");
}

TEST_F(SyncPass, AServerThatNeverAnswersIsTriedAgainLater) {
  serve({.hang = true});
  configure();
  queue("bob@example.org", "Hello", "Hi\n");
  SmtpLimits limits;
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
  queue("bob@example.org", "Hello", "Hi\n");
  EXPECT_EQ(pass().first_failure, "No mail server is set up: add one in Settings, Delivery.");
  serve({.untrusted = true});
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
  queue("bob@example.org", "Same", "second\n");
  test::write_bytes(root_ + "/Mail/Outbox/Orphan.eml", "To: carol@example.org\nSubject: Orphan\nX-Mirovane-Offline: queued\n\nalone\n");
  test::write_bytes(root_ + "/Mail/Outbox/Draft-like.eml", "To: carol@example.org\nSubject: D\nX-Mirovane-Offline: draft\n\nnot queued\n");
  ASSERT_TRUE(append_sync_job(root_, "mail_send", "Send Vanished", "queued").has_value());
  const auto report = pass();
  EXPECT_EQ(report.sent, 3u);
  EXPECT_EQ(report.failed, 1u);
  EXPECT_EQ(report.first_failure, "The message is no longer in the outbox.");
  std::vector<std::string> bodies;
  for (const auto& m : server_->messages()) bodies.push_back(test::read_back(m.bytes).body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"first\r\n", "second\r\n", "alone\r\n"}));
  EXPECT_EQ(outbox(), std::vector<std::string>{"Draft-like.eml"});
}

TEST_F(SyncPass, ASecondPassAtTheSameTimeTouchesNothing) {
  serve();
  configure();
  queue("bob@example.org", "Hello", "Hi\n");
  const std::string before = test::read_bytes(read_job_files(root_, "mail_send").front().path);
  fs::Fd held(::open((root_ + "/Metadata/sync.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  const auto refused = run_sync_pass(root_, secrets_, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kSyncRunning);
  EXPECT_EQ(test::read_bytes(read_job_files(root_, "mail_send").front().path), before);
  EXPECT_TRUE(server_->messages().empty());
}

// --- The executable's sync command ------------------------------------------------------------

struct SyncRun {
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
  if (pid == 0) return run;
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);  // a random moment of the pass, on purpose
    ::kill(pid, SIGKILL);
  }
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
  EXPECT_NE(run.out.find("failed Send Refused: The mail server refused the message (550)"), std::string::npos) << run.out;
  const auto summary = run.out.substr(run.out.rfind("summary "));
  const auto value = json::parse(summary.substr(8)).value();
  EXPECT_EQ(value["sent"], 1);
  EXPECT_EQ(value["failed"], 1);
  EXPECT_TRUE(value["firstFailure"].get<std::string>().starts_with("The mail server refused the message (550)"));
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
  for (const auto& job : read_job_files(root_, "mail_send")) {
    const std::string state = job.text("state");
    EXPECT_TRUE(state == "sent" || state == "unconfirmed") << job.text("title") << " is " << state;
    const std::string subject = job.text("title").substr(5);
    if (state == "sent") {
      ++sent_jobs;
      EXPECT_EQ(ids_by_subject[subject].size(), 1u) << subject << " reached the server under one Message-ID";
      EXPECT_TRUE(fs::exists(root_ + "/Mail/Sent/" + job.text("sent_copy"))) << subject;
      EXPECT_FALSE(fs::exists(root_ + "/Mail/Outbox/" + job.text("message"))) << subject;
    } else {
      EXPECT_TRUE(fs::exists(root_ + "/Mail/Outbox/" + job.text("message"))) << subject << " is kept until the user decides";
    }
  }
  EXPECT_EQ(read_job_files(root_, "mail_send").size(), static_cast<std::size_t>(count));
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
SyncRunner::CheckAnswer check_in_child(const std::string& part) {
  GMainContext* own = g_main_context_new();
  g_main_context_push_thread_default(own);
  std::optional<SyncRunner::CheckAnswer> answer;
  {
    SyncRunner runner;
    runner.set_program(MIROVANE_APP);
    runner.check(part, [&answer](SyncRunner::CheckAnswer found) { answer = std::move(found); });
    while (!answer) g_main_context_iteration(own, TRUE);
  }
  g_main_context_pop_thread_default(own);
  g_main_context_unref(own);
  return std::move(*answer);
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
  EXPECT_EQ(refused, check_mail_server(root_, secrets_));
  // Settings that cannot be read: the command's error, as the child said it.
  test::write_bytes(root_ + "/Metadata/delivery.json", "{not json");
  const auto unreadable = read_delivery_settings(root_);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(check_in_child("mail"), Answer(std::unexpected(unreadable.error())));
}

TEST(CheckOutput, TheReplyOnSuccessTheLastLineOfErrorsOtherwise) {
  using Answer = SyncRunner::CheckAnswer;
  const struct {
    int status;
    const char* out;
    const char* err;
    Answer expected;
  } cases[] = {
      {0, "null\n", "", Answer(std::nullopt)},
      {0, "\"The storage refused the user name or password\"\n", "(warning)\n",
       Answer(std::string("The storage refused the user name or password"))},
      {1, "", "(process:1): GLib-WARNING: noise\nDelivery settings: unexpected end at line 1 column 10\n\n",
       Answer(std::unexpected(std::string("Delivery settings: unexpected end at line 1 column 10")))},
      {0, "{\"half", "", Answer(std::unexpected(std::string("The check ended without an answer")))},
      {-1, "", "", Answer(std::unexpected(std::string("The check ended without an answer")))},
  };
  for (const auto& c : cases) EXPECT_EQ(check_from_output(c.status, c.out, c.err), c.expected) << c.out << c.err;
}

}  // namespace
}  // namespace mirovane
