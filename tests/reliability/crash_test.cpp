// Crash consistency: the crash writer is started again and again on one workspace and killed
// with SIGKILL at a random moment. After every kill each file must be absent or complete, no
// interrupted write may show in the snapshot, everything the writer was told is written must
// be there, and the next start must work without any repair.
//
// MIROVANE_LONG_TESTS=1 raises the number of kills from a few dozen to several hundred.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "account/device_identity.hpp"
#include "base/fs.hpp"
#include "shell/commands/commands.hpp"
#include "test_support.hpp"
#include "workspace_check.hpp"

extern char** environ;

namespace mirovane {
namespace {

using reliability::check_workspace;

bool long_run() {
  const char* v = std::getenv("MIROVANE_LONG_TESTS");
  return v != nullptr && std::string_view(v) == "1";
}

// One run of the writer: its pid and the read end of its standard output.
struct Writer {
  pid_t pid = -1;
  int out = -1;
};

Writer start_writer(std::uint64_t seed) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const std::string seed_text = std::to_string(seed);
  char* argv[] = {const_cast<char*>(MIROVANE_CRASH_WRITER), const_cast<char*>(seed_text.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, MIROVANE_CRASH_WRITER, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

// Reads lines until `stop` is seen (or end of file); false when the time runs out first.
bool read_lines(int fd, std::string& buffer, std::vector<std::string>& lines, std::string_view stop, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      lines.push_back(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
      if (!stop.empty() && lines.back() == stop) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return stop.empty();
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// What the disk must show, from the lines of the writers so far.
struct Expectation {
  // The identity file: holds this id, or (when empty) may be absent or hold any identity.
  std::string device;
  // The session file's baseUrl ("" for no file); while a save or clear was under way, the
  // file may show the target of that step instead.
  std::string session;
  std::optional<std::string> session_pending;
  // Whether the keyring is known to hold the token of `session`.
  bool token_known = true;
  // Whether a seed may be missing: until the first start-up, and while one is written again.
  bool seeds_pending = true;
  std::set<std::string> documents, messages, jobs;
};

void apply(Expectation& e, const std::string& line) {
  const auto space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "device-delete") e.device.clear();
  else if (verb == "device") e.device = arg;
  else if (verb == "save-begin") e.session_pending = arg;
  else if (verb == "saved") e.session = arg, e.session_pending.reset(), e.token_known = true;
  else if (verb == "clear-begin") e.session_pending = "";
  else if (verb == "cleared") e.session.clear(), e.session_pending.reset(), e.token_known = true;
  else if (verb == "doc") e.documents.insert("Documents/" + arg);
  else if (verb == "mail") e.messages.insert("Mail/Outbox/" + arg);
  else if (verb == "job") e.jobs.insert("SyncQueue/" + arg + ".json");
  else if (verb == "seed-delete") e.seeds_pending = true;
  else if (verb == "seeded") e.seeds_pending = false;
}

std::string session_base_url(const std::string& root) {
  const std::string path = root + "/Metadata/cloud-session.json";
  if (!fs::exists(path)) return "";
  auto value = json::parse(test::read_bytes(path));
  return value && value->is_object() && value->contains("baseUrl") ? (*value)["baseUrl"].get<std::string>() : "?";
}

// A command's reply read back as a JSON value, or its error text.
using CommandReply = std::expected<json::Value, std::string>;

CommandReply run_command(std::string_view name, const CommandPayload& payload) {
  static CommandContext context;
  auto text = invoke_command(context, name, payload);
  if (!text) return std::unexpected(text.error());
  return json::parse(*text).value();
}

CommandReply call(std::string_view name) { return run_command(name, CommandPayload{}); }

class CrashConsistency : public test::TempHome {
 protected:
  void TearDown() override {
    (void)call("clear_cloud_session");
    TempHome::TearDown();
  }
};

TEST_F(CrashConsistency, EveryFileIsAbsentOrCompleteAfterEachKill) {
  const int kills = long_run() ? 600 : 60;
  std::mt19937_64 random(std::random_device{}());
  const std::uint64_t base_seed = random();
  std::printf("crash run: %d kills, seed %llu\n", kills, static_cast<unsigned long long>(base_seed));

  Expectation expect;
  std::set<std::string> checked;
  std::set<std::string> temps_seen;
  std::uint64_t files_checked = 0, lines_seen = 0, kills_leaving_temp = 0, out_of_step = 0;
  int survived = 0;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    Writer writer = start_writer(base_seed + static_cast<std::uint64_t>(kill));
    ASSERT_GT(writer.pid, 0) << "cannot start " << MIROVANE_CRASH_WRITER;
    std::string buffer;
    std::vector<std::string> lines;
    // A writer prints "start" within milliseconds of its exec; a minute only tells a writer
    // that never starts from a loaded two-core machine, which is slower by far less.
    const bool started = read_lines(writer.out, buffer, lines, "start", 60'000);
    // Kill at a random moment of the run: between 0 and 40 ms of writing.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40'000));
    ::kill(writer.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer.pid, &status, 0), writer.pid);
    read_lines(writer.out, buffer, lines, "", 5'000);
    ::close(writer.out);
    ASSERT_TRUE(started) << "the writer did not start";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended by itself (status " << status << ")";
    lines_seen += lines.size();
    for (const auto& line : lines) apply(expect, line);

    // 1. Every file is complete in its format; nothing else lies in the tree.
    auto result = check_workspace(root_, checked);
    files_checked += result.files_checked;
    for (const auto& failure : result.failures) ADD_FAILURE() << failure;
    std::size_t new_temps = 0;
    for (const auto& t : result.tree.temps) new_temps += temps_seen.insert(t).second;
    kills_leaving_temp += new_temps > 0;

    // 2. What the writer reported done is there.
    const std::set<std::string> on_disk_docs(result.tree.documents.begin(), result.tree.documents.end());
    const std::set<std::string> on_disk_mail(result.tree.outbox.begin(), result.tree.outbox.end());
    const std::set<std::string> on_disk_jobs(result.tree.jobs.begin(), result.tree.jobs.end());
    for (const auto& d : expect.documents) EXPECT_TRUE(on_disk_docs.contains(d)) << d << " is lost";
    for (const auto& m : expect.messages) {
      ASSERT_TRUE(on_disk_mail.contains(m)) << m << " is lost";
      const std::string tag = m.substr(m.find("Note ") + 5, m.size() - m.find("Note ") - 9);
      EXPECT_EQ(test::read_bytes(root_ + "/" + m), "To: ana@mirovane.example\nSubject: Note " + tag +
                                                       "\nX-Mirovane-Offline: queued\n\nBody " + tag);
    }
    for (const auto& j : expect.jobs) EXPECT_TRUE(on_disk_jobs.contains(j)) << j << " is lost";
    const std::string device_file = root_ + "/Metadata/device.json";
    if (!expect.device.empty()) {
      ASSERT_TRUE(fs::exists(device_file)) << "the identity is lost";
      EXPECT_EQ(parse_device_file(test::read_bytes(device_file))->deviceId, expect.device);
    }
    const std::string session = session_base_url(root_);
    if (expect.session_pending) {
      EXPECT_TRUE(session == expect.session || session == *expect.session_pending) << session;
    } else {
      EXPECT_EQ(session, expect.session);
    }
    if (!expect.seeds_pending) {
      for (const char* seed : {"/Documents/Welcome to Mirovane Offline.odt", "/Mail/Drafts/Welcome draft.eml",
                               "/Metadata/README.txt"}) {
        EXPECT_TRUE(fs::exists(root_ + seed)) << seed << " is lost";
      }
    }

    // 3. The snapshot lists every complete document and job and nothing else.
    const auto snap = call("get_workspace_snapshot");
    ASSERT_TRUE(snap.has_value()) << snap.error();
    std::set<std::string> listed_docs, listed_jobs;
    for (const auto& d : (*snap)["documents"]) listed_docs.insert("Documents/" + d["name"].get<std::string>());
    for (const auto& j : (*snap)["sync_queue"]) listed_jobs.insert("SyncQueue/" + j["id"].get<std::string>() + ".json");
    EXPECT_EQ(listed_docs, on_disk_docs);
    EXPECT_EQ(listed_jobs, on_disk_jobs);
    EXPECT_EQ((*snap)["sync_queue"].size(), on_disk_jobs.size());

    // 4. The next start: the interface's start-up commands all succeed as they are.
    const auto identity = call("get_device_identity");
    ASSERT_TRUE(identity.has_value()) << identity.error();
    const auto loaded = call("load_cloud_session");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->is_null(), session.empty());
    if (!loaded->is_null()) {
      EXPECT_EQ((*loaded)["baseUrl"], session);
      const std::string tag = session.substr(session.rfind('/') + 1);
      // The token is stored before the file: a kill between the two leaves the keyring one
      // save ahead of the file, and only then.
      if ((*loaded)["offlineToken"] != "crash-token-" + tag) {
        EXPECT_TRUE(expect.session_pending || !expect.token_known) << "token of another session";
        out_of_step += expect.session_pending.has_value();
      }
    }
    if (expect.session_pending) expect.token_known = false;
    const auto init = call("initialize_workspace");
    ASSERT_TRUE(init.has_value()) << init.error();
    if (HasFailure()) break;
    ++survived;

    // The start-up wrote what was missing: that is the state the next writer builds on.
    expect.device = (*identity)["deviceId"].get<std::string>();
    expect.session = session;
    expect.session_pending.reset();
    expect.seeds_pending = false;
  }

  // A last full pass over every file, each read again.
  std::set<std::string> fresh;
  const auto last = check_workspace(root_, fresh);
  for (const auto& failure : last.failures) ADD_FAILURE() << failure;
  files_checked += last.files_checked;
  std::map<std::string, int> temps_by_folder;
  for (const auto& t : last.tree.temps) ++temps_by_folder[t.substr(0, t.rfind('/'))];
  std::string where;
  for (const auto& [folder, n] : temps_by_folder) where += (where.empty() ? "" : ", ") + std::to_string(n) + " in " + folder;
  EXPECT_EQ(last.tree.temps.size(), temps_seen.size());
  std::printf(
      "crash run: %d of %d kills survived, %llu writer lines, %llu file checks (%zu files at the end: %zu documents, "
      "%zu messages, %zu jobs, %zu metadata), %zu temporary files left (%s) by %llu kills, none listed; "
      "session file behind the keyring after %llu kills\n",
      survived, kills, static_cast<unsigned long long>(lines_seen), static_cast<unsigned long long>(files_checked),
      last.tree.documents.size() + last.tree.outbox.size() + last.tree.drafts.size() + last.tree.jobs.size() +
          last.tree.metadata.size(),
      last.tree.documents.size(), last.tree.outbox.size(), last.tree.jobs.size(), last.tree.metadata.size(),
      last.tree.temps.size(), where.c_str(), static_cast<unsigned long long>(kills_leaving_temp),
      static_cast<unsigned long long>(out_of_step));
  EXPECT_EQ(survived, kills);
  RecordProperty("kills", survived);
  RecordProperty("temporary_files", static_cast<int>(last.tree.temps.size()));
}

// The checks themselves must catch what a torn write would leave.
TEST_F(CrashConsistency, TheChecksCatchIncompleteFiles) {
  ASSERT_TRUE(call("initialize_workspace").has_value());
  ASSERT_TRUE(call("get_device_identity").has_value());
  ASSERT_TRUE(run_command("create_office_document", CommandPayload{json::parse(R"({"kind":"ods","title":"Plan"})").value(), false}));
  std::set<std::string> checked;
  ASSERT_TRUE(check_workspace(root_, checked).failures.empty());

  const std::string package = test::read_bytes(root_ + "/Documents/Plan.ods");
  const std::string job = test::read_bytes(root_ + "/SyncQueue/" + test::names_in(root_ + "/SyncQueue").at(0));
  const std::string device = test::read_bytes(root_ + "/Metadata/device.json");
  test::write_bytes(root_ + "/Documents/Cut.ods", package.substr(0, package.size() / 2));
  std::string flipped = package;
  flipped[flipped.size() / 3] ^= 0x55;  // inside the compressed content
  test::write_bytes(root_ + "/Documents/Flipped.ods", flipped);
  test::write_bytes(root_ + "/Documents/Renamed.odt", package);  // a spreadsheet under a text name
  test::write_bytes(root_ + "/SyncQueue/mail_send-1.json", job.substr(0, job.size() - 1));
  test::write_bytes(root_ + "/Mail/Outbox/Half.eml", "To: a\nSubject: b\n");
  test::write_bytes(root_ + "/Metadata/cloud-session.json", "{\"baseUrl\":\"u\"");
  test::write_bytes(root_ + "/Metadata/device.json", device.substr(0, 20));
  test::write_bytes(root_ + "/Shared/stray", "x");
  const auto result = check_workspace(root_, checked);
  std::set<std::string> failed;
  for (const auto& f : result.failures) failed.insert(f.substr(0, f.find(':')));
  EXPECT_EQ(failed, (std::set<std::string>{"Documents/Cut.ods", "Documents/Flipped.ods", "Documents/Renamed.odt",
                                           "SyncQueue/mail_send-1.json", "Mail/Outbox/Half.eml",
                                           "Metadata/cloud-session.json", "Metadata/device.json",
                                           "unexpected entry Shared/stray"}));
  EXPECT_FALSE(reliability::is_temp_name("Plan.ods"));
  EXPECT_TRUE(reliability::is_temp_name(".Plan.ods.tmp-0123456789ab"));
  EXPECT_FALSE(reliability::is_temp_name(".Plan.ods.tmp-0123456789"));
}

}  // namespace
}  // namespace mirovane
