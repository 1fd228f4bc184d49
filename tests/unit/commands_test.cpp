#include "shell/commands/commands.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "base/fs.hpp"
#include "memory_secret_store.hpp"
#include "shell/commands/snapshot_reply.hpp"
#include "workspace/sync_queue.hpp"
#include "test_support.hpp"
#include "workspace/folders.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

// The text must be valid JSON, since value() is called without a check. The false marks the
// payload as arguments and not raw bytes.
CommandPayload args(const std::string& text) { return CommandPayload{json::parse(text).value(), false}; }

// The commands as the bridge and the command line run them: the root found in the test's home,
// the secrets in memory.
class Commands : public test::TempHome {
 protected:
  CommandText run(std::string_view name, const std::string& payload = "{}") {
    return invoke_command(context_, name, args(payload));
  }
  CommandContext context_;
  test::MemorySecretStore& secrets_ = test::use_memory_secrets(context_);
};

// The window's way of asking: answers come on a main context of the test's own.
class WindowCommands : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    g_main_context_push_thread_default(own_);
  }
  void TearDown() override {
    g_main_context_pop_thread_default(own_);
    g_main_context_unref(own_);
    Commands::TearDown();
  }
  // Asks without waiting; the answer goes to answers_ (an error as "error: TEXT").
  void ask(std::string_view name, const std::string& payload = "{}") {
    invoke_command(context_, name, args(payload), [this](CommandText text) {
      answers_.push_back(text ? *text : "error: " + text.error());
    });
  }
  void run_until_answers(std::size_t count) {
    while (answers_.size() < count) g_main_context_iteration(own_, TRUE);
  }
  static std::string session(const std::string& token) {
    return R"({"session":{"baseUrl":"https://portal.mirovane.example","offlineToken":")" + token +
           R"(","user":{"id":"u1"},"account":{"mirovaneEmail":"ana@mirovane.example"},"device":{},"mailAccounts":[],"services":{},"savedAt":0}})";
  }
  // A session file without its token, as the app writes it, so that reading it asks the keyring.
  void write_session_file() {
    ASSERT_TRUE(run("get_device_identity").has_value());
    test::write_bytes(root_ + "/Metadata/cloud-session.json",
                      R"({"baseUrl":"u","user":{},"account":{"mirovaneEmail":"ana@mirovane.example"},"device":{},"mailAccounts":[],"services":{},"savedAt":1})");
  }
  GMainContext* own_ = g_main_context_new();
  std::vector<std::string> answers_;
};

TEST_F(WindowCommands, SessionWritesRunOneAtATimeAndAnswerInTheOrderAsked) {
  // Saves and clears answer later (the keyring may take its time). Asked one after another
  // without waiting, they must still run in that order and one at a time: the session stored
  // last is the one asked for last, never an earlier one that ran late.
  secrets_.behave(test::MemorySecretStore::Behaviour::hold);
  std::vector<std::string> tokens;
  for (int i = 0; i < 6; ++i) {
    tokens.push_back("token-" + std::to_string(i));
    ask("save_cloud_session", session(tokens.back()));
    if (i == 2) ask("clear_cloud_session");
  }
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(context_.session_writes.pending(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    // Only the write at the head of the queue has reached the keyring.
    ASSERT_EQ(secrets_.held(), 1u) << i;
    ASSERT_TRUE(secrets_.release());
    run_until_answers(i + 1);
  }
  // Answered in the order asked: the clear's null after the first three saves.
  for (std::size_t i = 0; i < answers_.size(); ++i) {
    const std::size_t save = i < 3 ? i : i - 1;
    if (i == 3) {
      EXPECT_EQ(answers_[i], "null");
    } else {
      EXPECT_NE(answers_[i].find("\"" + tokens[save] + "\""), std::string::npos) << i << ": " << answers_[i];
    }
  }
  EXPECT_EQ(context_.session_writes.pending(), 0u);
  EXPECT_EQ(secrets_.item(std::string(kSessionTokenItem)), tokens.back());
  secrets_.behave(test::MemorySecretStore::Behaviour::answer);
  const auto loaded = run("load_cloud_session");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_NE(loaded->find("\"" + tokens.back() + "\""), std::string::npos) << *loaded;
}

// The commands that read the stored session read the disk when asked and wait for the keyring
// without holding the others; they answer in the order asked, whichever lookup ends first.
TEST_F(WindowCommands, SessionReadsWaitForTheKeyringAndAnswerInTheOrderAsked) {
  write_session_file();
  ASSERT_TRUE(secrets_.store_token("stored-token").has_value());
  secrets_.behave(test::MemorySecretStore::Behaviour::hold);
  ask("get_workspace_snapshot");
  ask("load_cloud_session");
  ask("initialize_workspace");
  ask("get_device_identity");
  // The identity needs no keyring: it has answered while the three wait.
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_NE(answers_[0].find("\"deviceId\""), std::string::npos) << answers_[0];
  EXPECT_EQ(context_.session_reads.pending(), 3u);
  ASSERT_EQ(secrets_.held(), 3u) << "each has asked the keyring";
  // The last asked is answered by the keyring first, then the second: both wait for the first.
  ASSERT_TRUE(secrets_.release(2));
  ASSERT_TRUE(secrets_.release(1));
  while (g_main_context_iteration(own_, FALSE)) {
  }
  EXPECT_EQ(answers_.size(), 1u);
  EXPECT_EQ(context_.session_reads.pending(), 3u);
  ASSERT_TRUE(secrets_.release(0));
  run_until_answers(4);
  EXPECT_NE(answers_[1].find("\"identity_status\":\"signed in as ana@mirovane.example\""), std::string::npos) << answers_[1];
  EXPECT_NE(answers_[1].find("\"offlineToken\":\"stored-token\""), std::string::npos) << answers_[1];
  EXPECT_TRUE(answers_[2].starts_with(R"({"baseUrl":"u","offlineToken":"stored-token",)")) << answers_[2];
  EXPECT_NE(answers_[3].find("\"offlineToken\":\"stored-token\""), std::string::npos) << answers_[3];
  // The snapshot shows the workspace as it was when asked: before the seeds of the
  // initialization asked after it.
  EXPECT_EQ(answers_[1].find("Welcome to Mirovane Offline"), std::string::npos) << answers_[1];
  EXPECT_NE(answers_[3].find("Welcome to Mirovane Offline"), std::string::npos) << answers_[3];
  // What the window answers is what the command line answers.
  secrets_.behave(test::MemorySecretStore::Behaviour::answer);
  EXPECT_EQ(run("load_cloud_session"), CommandText(answers_[2]));
  EXPECT_EQ(secrets_.pending(), 0u);
}

// A save asked after a read of the session waits until that read has answered, so the read sees
// the session as it was when asked; a read asked while a save waits for the keyring waits for
// nothing, as it did when reads answered at once.
TEST_F(WindowCommands, SessionSavesWaitForEarlierReadsAndReadsWaitForNoSave) {
  write_session_file();
  ASSERT_TRUE(secrets_.store_token("old-token").has_value());
  secrets_.behave(test::MemorySecretStore::Behaviour::hold);
  ask("load_cloud_session");
  ask("save_cloud_session", session("new-token"));
  ASSERT_EQ(secrets_.held(), 1u) << "only the read's lookup has reached the keyring";
  ASSERT_TRUE(secrets_.release());
  run_until_answers(1);
  EXPECT_NE(answers_[0].find(R"("offlineToken":"old-token")"), std::string::npos) << answers_[0];
  ASSERT_EQ(secrets_.held(), 1u) << "the save's store, now";
  ask("get_workspace_snapshot");
  EXPECT_EQ(secrets_.held(), 2u) << "the snapshot's lookup beside the save's store";
  ASSERT_TRUE(secrets_.release());
  run_until_answers(2);
  EXPECT_NE(answers_[1].find(R"("offlineToken":"new-token")"), std::string::npos) << answers_[1];
  ASSERT_TRUE(secrets_.release());
  run_until_answers(3);
  EXPECT_NE(answers_[2].find(R"("documents":)"), std::string::npos) << answers_[2];
  EXPECT_EQ(context_.session_reads.pending() + context_.session_writes.pending(), 0u);
}

// A keyring that does not answer: the reads give up at the lookup limit, without the session
// and told once each; a save gives up at the write limit with the timeout's words, and the
// session file is left as it was.
TEST_F(WindowCommands, AKeyringThatDoesNotAnswerIsToldAndNothingIsStored) {
  const auto limit = std::chrono::milliseconds(50);
  test::MemorySecretStore& silent = test::use_memory_secrets(context_, {.lookup = limit, .write = limit});
  int told = 0;
  silent.set_unanswered_listener([&] { ++told; });
  write_session_file();
  const std::string file = test::read_bytes(root_ + "/Metadata/cloud-session.json");
  silent.behave(test::MemorySecretStore::Behaviour::silent);
  ask("get_workspace_snapshot");
  ask("load_cloud_session");
  EXPECT_TRUE(answers_.empty());
  run_until_answers(2);
  ask("save_cloud_session", session("new-token"));
  run_until_answers(3);
  EXPECT_NE(answers_[0].find(R"("identity_status":"Mirovane ID required")"), std::string::npos) << answers_[0];
  EXPECT_NE(answers_[0].find(R"("cloud_session":null)"), std::string::npos) << answers_[0];
  EXPECT_EQ(answers_[1], "null");
  EXPECT_EQ(answers_[2], "error: Could not store the sign-in token in the desktop secret store: Timeout was reached");
  EXPECT_EQ(told, 2);
  EXPECT_EQ(silent.lookups_unanswered(), 2u);
  EXPECT_EQ(test::read_bytes(root_ + "/Metadata/cloud-session.json"), file);
}

// Delivery settings: the passwords go to the keyring, saves one at a time in the order asked.
TEST_F(WindowCommands, DeliverySettingsSavesWaitForTheKeyringInOrder) {
  const auto settings = [](const std::string& host, const std::string& password) {
    return R"({"settings":{"mail":{"host":")" + host + R"(","port":587,"security":"starttls","password":")" + password +
           R"("}}})";
  };
  secrets_.behave(test::MemorySecretStore::Behaviour::hold);
  ask("save_delivery_settings", settings("first.example", "pw-1"));
  ask("save_delivery_settings", settings("second.example", "pw-2"));
  ask("get_delivery_settings");
  ASSERT_EQ(answers_.size(), 1u) << "the read of the settings file waits for nothing";
  EXPECT_EQ(answers_[0], R"({"mail":null,"files":null})");
  EXPECT_EQ(context_.delivery_writes.pending(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(secrets_.held(), 1u) << i;
    ASSERT_TRUE(secrets_.release());
    run_until_answers(i + 2);
  }
  EXPECT_NE(answers_[1].find(R"("host":"first.example")"), std::string::npos) << answers_[1];
  EXPECT_NE(answers_[2].find(R"("host":"second.example")"), std::string::npos) << answers_[2];
  EXPECT_NE(answers_[2].find(R"("passwordStored":true)"), std::string::npos) << answers_[2];
  EXPECT_EQ(secrets_.item("delivery-mail-password"), std::optional<std::string>("pw-2"));
  EXPECT_EQ(secrets_.label("delivery-mail-password"), "mail server password");
  EXPECT_NE(run("get_delivery_settings")->find("second.example"), std::string::npos);

  // A keyring that refuses: the save fails with its words and the file stays as it was.
  secrets_.behave(test::MemorySecretStore::Behaviour::refuse);
  ask("save_delivery_settings", settings("third.example", "pw-3"));
  run_until_answers(4);
  EXPECT_EQ(answers_[3], "error: Could not store the mail server password in the desktop secret store: " +
                             std::string(test::MemorySecretStore::kRefusal));
  EXPECT_NE(run("get_delivery_settings")->find("second.example"), std::string::npos);
}

// A save whose settings let failed jobs go again says so when those jobs cannot be written.
TEST_F(WindowCommands, ASaveFailsWhenTheJobsItRequeuesCannotBeWritten) {
  SyncJob job;
  job.kind = "mail_send";
  job.title = "Send Plan";
  job.failure = FailureKind::settings;
  job.detail = "The mail server refused the user name or password";
  ASSERT_TRUE(run("get_device_identity").has_value());
  auto queued = append_sync_job(root_, job);
  ASSERT_TRUE(queued.has_value()) << queued.error();
  queued->state = JobState::failed;
  ASSERT_TRUE(write_sync_job(root_, *queued).has_value());
  fs::testing::set_fault_hook([this](std::string_view op, const std::string& path) {
    return op == "write" && path.starts_with(root_ + "/SyncQueue/") ? ENOSPC : 0;
  });
  ask("save_delivery_settings", R"({"settings":{"mail":{"host":"mail.example","port":587,"security":"starttls"}}})");
  run_until_answers(1);
  fs::testing::set_fault_hook(nullptr);
  EXPECT_EQ(answers_[0], "error: No space left on device (os error 28)");
  EXPECT_EQ(read_sync_queue(root_).front().state, JobState::failed);
}

TEST_F(Commands, ArgumentErrorsUseTheBridgeTexts) {
  // Arguments are checked in a fixed order and the first bad one is named: with subject ["x"] and
  // body 1 both wrong, the error speaks of subject. Keys mind case, so "Kind" counts as missing. A
  // payload that is not an object, such as a string or an array, gives the same missing-key error
  // as an empty one.
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"create_office_document", R"({"kind":"document"})",
       "invalid args `title` for command `create_office_document`: command create_office_document missing required key title"},
      {"create_office_document", R"({"kind":"document","title":5})",
       "invalid args `title` for command `create_office_document`: invalid type: integer `5`, expected a string"},
      {"create_office_document", R"({"kind":null,"title":"x"})",
       "invalid args `kind` for command `create_office_document`: invalid type: null, expected a string"},
      {"create_office_document", R"({"Kind":"document","title":"x"})",
       "invalid args `kind` for command `create_office_document`: command create_office_document missing required key kind"},
      {"queue_outbox_message", R"({"subject":"s"})",
       "invalid args `to` for command `queue_outbox_message`: command queue_outbox_message missing required key to"},
      {"queue_outbox_message", R"({"to":"a","subject":["x"],"body":1})",
       "invalid args `subject` for command `queue_outbox_message`: invalid type: sequence, expected a string"},
      {"queue_outbox_message", R"({"to":"a","subject":"s","body":{}})",
       "invalid args `body` for command `queue_outbox_message`: invalid type: map, expected a string"},
      {"queue_outbox_message", R"({"to":true,"subject":"s","body":"b"})",
       "invalid args `to` for command `queue_outbox_message`: invalid type: boolean `true`, expected a string"},
      {"save_cloud_session", R"({"session":"x"})",
       "invalid args `session` for command `save_cloud_session`: invalid type: string \"x\", expected struct CloudSession"},
      {"save_cloud_session", R"([{"session":{}}])",
       "invalid args `session` for command `save_cloud_session`: command save_cloud_session missing required key session"},
      {"save_cloud_session", R"({"session":{"baseUrl":"u"}})",
       "invalid args `session` for command `save_cloud_session`: missing field `offlineToken`"},
      {"create_office_document", R"("title")",
       "invalid args `kind` for command `create_office_document`: command create_office_document missing required key kind"},
      {"open_workspace_file", "{}",
       "invalid args `path` for command `open_workspace_file`: command open_workspace_file missing required key path"},
      {"show_in_file_manager", R"({"path":5})",
       "invalid args `path` for command `show_in_file_manager`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [name, payload, error] : cases) {
    const auto reply = run(name, payload);
    ASSERT_FALSE(reply.has_value()) << name << " " << payload;
    EXPECT_EQ(reply.error(), error);
  }
  // Nothing ran: no workspace was even made.
  EXPECT_FALSE(fs::exists(root_));
}

// The marker matters only when a command looks up a key. get_device_identity takes none, so the
// same payload that fails the other two lets it succeed.
TEST_F(Commands, RawBytesPayloadIsRefusedOnlyWhereArgumentsAreTaken) {
  CommandPayload bytes;
  bytes.raw_bytes = true;
  EXPECT_EQ(invoke_command(context_, "create_office_document", bytes).error(),
            "invalid args `kind` for command `create_office_document`: command create_office_document expected a "
            "value for key kind but the IPC call used a bytes payload");
  EXPECT_EQ(invoke_command(context_, "save_cloud_session", bytes).error(),
            "invalid args `session` for command `save_cloud_session`: command save_cloud_session expected a value "
            "for key session but the IPC call used a bytes payload");
  EXPECT_TRUE(invoke_command(context_, "get_device_identity", bytes).has_value());
}

TEST_F(Commands, UnknownNamesAreRepeatedAsSent) {
  // Lookup minds case and does not trim or escape the name. The empty name leaves two spaces in a
  // row in the error, and the last one carries a UTF-8 letter through unchanged.
  for (const char* name : {"get_device_identityy", "Get_Device_Identity", "", "launch \xC3\xA9"}) {
    EXPECT_EQ(run(name).error(), std::string("Command ") + name + " not found");
  }
  // The name is looked up before the workspace is prepared, so a mistyped command leaves no
  // folders behind.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(Commands, ResultsAreCompactRecordsAndNullsWhereNothingIsStored) {
  // Keys that a command does not know are ignored.
  EXPECT_EQ(run("load_cloud_session", R"({"ignored":1})"), "null");
  EXPECT_EQ(run("clear_cloud_session"), "null");
  // An array is accepted here because a command without arguments never looks into its payload.
  const auto identity = run("get_device_identity", "[1,2]");
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_TRUE(identity->starts_with("{\"deviceId\":\"mow-")) << *identity;
  // The kind may be given as a file extension: "ods" comes back as "spreadsheet", and the title
  // gains the matching ending.
  const auto document = run("create_office_document", R"({"kind":"ods","title":"Plan"})");
  ASSERT_TRUE(document.has_value()) << document.error();
  EXPECT_TRUE(document->starts_with("{\"name\":\"Plan.ods\",\"kind\":\"spreadsheet\",\"path\":")) << *document;
}

TEST_F(Commands, NonAsciiErrorTextsPassUnchanged) {
  // This first run makes the workspace tree, so that a damaged session file can then be put into
  // it.
  ASSERT_TRUE(run("get_workspace_snapshot").has_value());
  test::write_bytes(root_ + "/Metadata/cloud-session.json", "{\"baseUrl\":\"u\",\"savedAt\":\"Caf\xC3\xA9\"}");
  // The reader quotes the offending value in its message, and the accented letter must come
  // through as the same two bytes, neither escaped nor replaced.
  EXPECT_EQ(run("load_cloud_session").error(), "invalid type: string \"Caf\xC3\xA9\", expected u64 at line 1 column 31");
}

TEST_F(Commands, MissingDocumentsFolderFailsEveryCommand) {
  ::unlink((home_ + "/.config/user-dirs.dirs").c_str());
  // Walking the table means that a new command without arguments is covered here with no change to
  // the test.
  for (const Command& command : command_table()) {
    if (!command.args.empty()) continue;  // their missing arguments are refused first
    // The root is looked up before a command's own work, so even a command that would only read
    // gets this text.
    EXPECT_EQ(run(command.name).error(), "Could not locate the user Documents folder.") << command.name;
  }
}

// The tree is made sure of before any command's own work: a plain file where a folder belongs
// fails the command with the file system's text, and nothing is written.
TEST_F(Commands, TreeFailuresComeFirst) {
  test::make_dirs(root_ + "/Mail");
  // Outbox has to be a folder of the tree, so making it meets this file and fails with EEXIST,
  // which is 17 on Linux.
  test::write_bytes(root_ + "/Mail/Outbox", "not a folder");
  for (const auto& [name, payload] : std::vector<std::pair<std::string, std::string>>{
           {"initialize_workspace", "{}"},
           {"create_office_document", R"({"kind":"odt","title":"Plan"})"},
           {"queue_outbox_message", R"({"to":"a","subject":"Hello","body":"b"})"},
           {"get_device_identity", "{}"}}) {
    EXPECT_EQ(run(name, payload).error(), "File exists (os error 17)") << name;
  }
  // The file in the way is neither replaced nor removed, and the checks after it show that no
  // document or device identity was written before the failure.
  EXPECT_EQ(test::read_bytes(root_ + "/Mail/Outbox"), "not a folder");
  EXPECT_FALSE(fs::exists(root_ + "/Documents/Plan.odt"));
  EXPECT_FALSE(fs::exists(root_ + "/Documents/Welcome to Mirovane Offline.odt"));
  EXPECT_FALSE(fs::exists(root_ + "/Metadata/device.json"));
  EXPECT_TRUE(test::names_in(root_ + "/Documents").empty());
}

// Each command finds the root afresh: a Documents folder moved between two commands is
// followed by the next one.
TEST_F(Commands, EachCommandFindsTheRootAfresh) {
  // Creates the workspace at the first place and leaves context_ used, so a root remembered there
  // would show up in the next command.
  ASSERT_TRUE(run("get_device_identity").has_value());
  test::write_bytes(home_ + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  const auto snapshot = run("get_workspace_snapshot");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  // $HOME in the rewritten entry expands to the test's home, and the workspace folder's name is
  // appended to the new Documents path.
  EXPECT_EQ(json::parse(*snapshot).value()["root_dir"], home_ + "/Papers/Mirovane Offline Workspace");
}

// Files are handed to the desktop only from a workspace folder of its own: a root that leads
// to the home folder itself, or to the file-system root, is refused.
TEST_F(Commands, DesktopCommandsRefuseARootThatLeadsHomeOrToTheTop) {
  test::make_dirs(documents_);
  // The link makes the workspace path resolve to the home folder, so a file lying directly in home
  // would count as a workspace file.
  ASSERT_EQ(::symlink(home_.c_str(), root_.c_str()), 0);
  // The file exists and has a document's ending, so the refusal cannot come from a missing file or
  // an unknown type.
  test::write_bytes(home_ + "/.bashrc.odt", "PK");
  for (const char* name : {"open_workspace_file", "show_in_file_manager"}) {
    EXPECT_EQ(run(name, R"({"path":".bashrc.odt"})").error(),
              "The workspace folder leads to the home folder itself; files are not opened from there")
        << name;
  }
  const std::string top = home_ + "/top";
  // check_desktop_root must judge where the link leads, since the path itself looks like an
  // ordinary folder inside home.
  ASSERT_EQ(::symlink("/", top.c_str()), 0);
  EXPECT_EQ(check_desktop_root(top).error(),
            "The workspace folder leads to the file-system root; files are not opened from there");
  // Documents lies inside home and still passes: the home folder itself is refused, not the
  // folders beneath it.
  EXPECT_TRUE(check_desktop_root(documents_).has_value());
}

// --- Where the root is found -------------------------------------------------------------

TEST_F(Commands, ConfigFolderFollowsAnAbsoluteXdgConfigHome) {
  // The default ~/.config still names Documents, so the two expectations can tell which of the two
  // files was read.
  test::make_dirs(home_ + "/alt");
  test::write_bytes(home_ + "/alt/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Alt\"\n");
  setenv("XDG_CONFIG_HOME", (home_ + "/alt").c_str(), 1);
  EXPECT_EQ(locate_workspace_root().value(), home_ + "/Alt/Mirovane Offline Workspace");
  // A relative value is not a configuration folder: ~/.config applies.
  setenv("XDG_CONFIG_HOME", "alt", 1);
  EXPECT_EQ(locate_workspace_root().value(), home_ + "/Documents/Mirovane Offline Workspace");
  // Environment variables belong to the process, so one left set would reach tests that run later
  // in it.
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Commands, UnsetHomeFallsBackToTheAccountHome) {
  test::make_dirs(home_ + "/alt");
  test::write_bytes(home_ + "/alt/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  // With HOME gone, ~/.config would lead to the real account's settings. The absolute path keeps
  // the lookup on the file written above, so only the expansion of $HOME depends on the account.
  setenv("XDG_CONFIG_HOME", (home_ + "/alt").c_str(), 1);
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  // Copied at once, because getpwuid returns storage that a later call may overwrite.
  const std::string account_home = account->pw_dir;
  // An empty HOME is treated like an unset one; taken literally it would give a root of
  // "/Docs/Mirovane Offline Workspace".
  for (const bool empty : {false, true}) {
    if (empty) setenv("HOME", "", 1); else unsetenv("HOME");
    const auto root = locate_workspace_root();
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(*root, account_home + "/Docs/Mirovane Offline Workspace");
  }
  // Puts the test home back for whatever runs after this test in the same process.
  setenv("HOME", home_.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Commands, MissingEntryFailsEvenWithADocumentsFolder) {
  // One file has only an entry for music and the other is empty. Neither may fall back to
  // ~/Documents, although that folder exists.
  for (const char* user_dirs : {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""}) {
    test::write_bytes(home_ + "/.config/user-dirs.dirs", user_dirs);
    ASSERT_TRUE(fs::exists(documents_));
    const auto prepared = prepare_workspace(context_);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error(), "Could not locate the user Documents folder.");
  }
  ::unlink((home_ + "/.config/user-dirs.dirs").c_str());
  EXPECT_EQ(prepare_workspace(context_).error(), "Could not locate the user Documents folder.");
  // None of the failed attempts made the default root.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(Commands, DocumentsSetToTheHomeFolderPutsTheWorkspaceInHome) {
  test::write_bytes(home_ + "/.config/user-dirs.dirs",
                    "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  const auto prepared = prepare_workspace(context_);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // The entry's value ends in a slash, yet the result has a single one before the workspace's
  // name, so the paths are joined without doubling it.
  EXPECT_EQ(*prepared, home_ + "/Mirovane Offline Workspace");
  // The expected folders come from kWorkspaceTree itself, so a folder added to the tree is checked
  // here as well.
  for (const TreeFolder& folder : kWorkspaceTree) {
    EXPECT_TRUE(fs::exists(*prepared + "/" + std::string(folder.path))) << folder.path;
  }
  EXPECT_FALSE(fs::exists(root_));
}

// --- The snapshot's reply ----------------------------------------------------------------

class SnapshotReplyTest : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
  }
  std::expected<SnapshotReply, std::string> read() { return read_snapshot_reply(root_, secrets_, nullptr); }
  void write_session(const std::string& account) {
    test::write_bytes(root_ + "/Metadata/cloud-session.json",
                      std::string(R"({"baseUrl":"u","offlineToken":"t","user":{},"account":)") + account +
                          R"(,"device":{},"mailAccounts":[],"services":{},"savedAt":1})");
  }
  test::MemorySecretStore secrets_;
};

TEST_F(SnapshotReplyTest, IdentityStatusNamesTheAccountMail) {
  // The mail is named only when the account is an object with a string under mirovaneEmail. A
  // missing key, the number 5 or a bare string all fall back to "Mirovane ID" without failing the
  // snapshot.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"mirovaneEmail":"ana@mirovane.example"})", "signed in as ana@mirovane.example"},
      {R"({"other":1})", "signed in as Mirovane ID"},
      {R"({"mirovaneEmail":5})", "signed in as Mirovane ID"},
      {R"("text")", "signed in as Mirovane ID"},
  };
  for (const auto& [account, expected] : cases) {
    write_session(account);
    const auto reply = read();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->workspace.status.identity_status, expected);
    ASSERT_TRUE(reply->cloud_session.has_value());
    // The reply carries the session as well as the status line made from it, so both come from the
    // same stored file.
    EXPECT_EQ(reply->cloud_session->offlineToken, "t");
  }
  ::unlink((root_ + "/Metadata/cloud-session.json").c_str());
  // A missing session file is the normal signed-out state and no error, unlike the unreadable file
  // in the next test.
  const auto signed_out = read();
  ASSERT_TRUE(signed_out.has_value());
  EXPECT_EQ(signed_out->workspace.status.identity_status, "Mirovane ID required");
  EXPECT_FALSE(signed_out->cloud_session.has_value());
}

TEST_F(SnapshotReplyTest, UnreadableSessionFailsTheSnapshot) {
  test::write_bytes(root_ + "/Metadata/cloud-session.json", "{not json");
  const auto reply = read();
  ASSERT_FALSE(reply.has_value());
  // Column 2 is the n after the brace, where a quoted key should begin. The session reader's text
  // becomes the snapshot's error unchanged.
  EXPECT_EQ(reply.error(), "key must be a string at line 1 column 2");
}

// The text the bridge sends: keys in field order, names that need escapes, a name that is not
// UTF-8, a job with escapes, and the session or null, all read back as they were.
TEST_F(SnapshotReplyTest, CompactTextCarriesEveryFieldInOrder) {
  const std::string docs = root_ + "/Documents";
  // A newline, quotes, a backslash and a control character are all legal in a Linux file name, and
  // each needs an escape in JSON.
  test::write_bytes(docs + "/Line\nbreak \"quoted\" \\ \x01.odt", "abc");
  // The three bytes are U+202E, which reverses the display of the text after it. The name must
  // still arrive with those bytes in place.
  test::write_bytes(docs + "/evil\xE2\x80\xAEtxt.pdf", "abcd");
  // A lone \xE9 byte is not valid UTF-8 and cannot go into JSON as it is; this file is the one
  // listed as "Untitled" below.
  test::write_bytes(docs + "/caf\xE9.ods", "abcde");
  // In this raw string the escapes are JSON's, so the title read from the file holds a real tab, a
  // NUL and a DEL.
  test::write_bytes(root_ + "/SyncQueue/j.json", R"({"id":"j","title":"Tab\there \u0000 \u007f","detail":"\u00e9","created_at":7})");
  auto reply = read();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const auto signed_out = json::Record::parse(compact_text(*reply));
  std::vector<std::string> keys;
  for (const auto& [k, v] : signed_out.items()) keys.push_back(k);
  // Compared as a list and not a set, so the order counts: json::Record keeps the keys as they
  // stood in the text.
  EXPECT_EQ(keys, (std::vector<std::string>{"root_dir", "folders", "documents", "mailboxes", "sync_queue", "status",
                                            "cloud_session"}));
  EXPECT_TRUE(signed_out["cloud_session"].is_null());
  std::vector<std::string> names;
  for (const auto& d : signed_out["documents"]) names.push_back(d["name"]);
  // Sorted because a folder's listing has no promised order. Bytes are compared, so upper-case
  // names come before "evil".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Line\nbreak \"quoted\" \\ \x01.odt", "Untitled", "evil\xE2\x80\xAEtxt.pdf"}));
  // The length is given because the string holds a NUL, at which a plain literal would end: nine
  // characters up to the space, then NUL, space and DEL make 12.
  EXPECT_EQ(signed_out["sync_queue"][0]["title"], std::string("Tab\there \0 \x7f", 12));
  EXPECT_EQ(signed_out["status"]["identity_status"], "Mirovane ID required");
  std::vector<std::string> status_keys;
  for (const auto& [k, v] : signed_out["status"].items()) status_keys.push_back(k);
  EXPECT_EQ(status_keys, (std::vector<std::string>{"initialized", "encryption_status", "identity_status",
                                                   "office_adapter", "mail_adapter", "sync_adapter"}));

  CloudSession session;
  session.baseUrl = "https://portal.mirovane.example";
  session.offlineToken = "token \"x\"";
  session.account = json::Value{{"mirovaneEmail", "a@mirovane.example"}, {"nested", {{"list", {1, 2}}}}};
  // Puts a session into the reply already read, so the signed-in text is checked without writing a
  // file.
  reply->cloud_session = session;
  const auto signed_in = json::Record::parse(compact_text(*reply));
  // The session inside the reply must have the same text as the session written alone, which
  // covers the quotes in the token and the nested account values.
  EXPECT_EQ(signed_in["cloud_session"].dump(), json::compact(to_record(session)));
}

// The interface's list of commands: one line per command in the `Commands` block of
// ui/src/bridge.ts, "name: { args: NoArgs | { key: Type; ... }; result: Type };".
struct InterfaceCommand {
  std::string name;
  std::vector<std::pair<std::string, std::string>> args;  // key, TypeScript type
  std::string result;
};

// Cuts the block out of the source text and matches it line by line, returning the commands in the
// order listed. An empty result means that the block was not found, which the caller's size check
// turns into a failure.
std::vector<InterfaceCommand> interface_commands(const std::string& source) {
  const auto start = source.find("export interface Commands {\n");
  // The first closing brace at the start of a line ends the block. If the opening was not found,
  // start is npos and this search finds nothing either.
  const auto end = source.find("\n}\n", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::vector<InterfaceCommand> out;
  // Group 1 is the name, group 3 the inside of the argument braces and group 4 the result type.
  // With NoArgs group 3 does not take part and reads as empty, so the command gets no arguments.
  const std::regex line_form(R"(^  (\w+): \{ args: (NoArgs|\{ (.*) \}); result: (.+) \};$)");
  // A type runs up to the next semicolon: "kind: string; title: string" gives the pairs kind,
  // string and title, string. A type that itself contains a semicolon would be cut short.
  const std::regex arg_form(R"((\w+): ([^;]+))");
  std::istringstream block(source.substr(start, end - start));
  std::string line;
  std::getline(block, line);  // the opening line
  while (std::getline(block, line)) {
    std::smatch m;
    // The whole line has to match, so a blank line or a comment inside the block also fails the
    // test. It is then skipped, and the remaining lines are still read.
    if (!std::regex_match(line, m, line_form)) {
      ADD_FAILURE() << "a line of the Commands block is not of the form \"name: { args: ...; result: ... };\": " << line;
      continue;
    }
    InterfaceCommand command{m[1], {}, m[4]};
    // Held in a named string because the regex iterators keep pointing into it; iterating over a
    // temporary would leave them dangling.
    const std::string args = m[3];
    for (auto it = std::sregex_iterator(args.begin(), args.end(), arg_form); it != std::sregex_iterator(); ++it) {
      command.args.emplace_back((*it)[1], (*it)[2]);
    }
    out.push_back(std::move(command));
  }
  return out;
}

TEST(CommandTable, MatchesTheInterfaceCommandTypes) {
  // The file is read from the source tree when the test runs, so the tree must still be at the
  // path compiled in.
  const std::string source = test::read_bytes(MIROVANE_SOURCE_DIR "/ui/src/bridge.ts");
  const auto listed = interface_commands(source);
  const auto table = command_table();
  // Stops the test on a mismatch, because the loop uses the table's index on the parsed list too.
  ASSERT_EQ(listed.size(), table.size()) << "ui/src/bridge.ts lists " << listed.size() << " commands";
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Command& native = table[i];
    const InterfaceCommand& typed = listed[i];
    // Rows are compared by position, so both lists must keep the same order as well as the same
    // names.
    EXPECT_EQ(typed.name, native.name) << "command " << i;
    EXPECT_EQ(typed.result, native.result) << native.name;
    // Also stops on a mismatch, since the next loop indexes both argument lists by the same
    // number.
    ASSERT_EQ(typed.args.size(), native.args.size()) << native.name;
    for (std::size_t k = 0; k < native.args.size(); ++k) {
      EXPECT_EQ(typed.args[k].first, native.args[k].key) << native.name;
      EXPECT_EQ(typed.args[k].second, native.args[k].type) << native.name;
    }
  }
}

TEST(CommandTable, NamesAreUniqueAndEachRowHasOneBody) {
  std::set<std::string_view> names;
  for (const Command& command : command_table()) {
    // insert reports false in second when the name is already there, which is how a duplicate is
    // caught.
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    // Exactly one body: one that answers at once, or one that answers later.
    EXPECT_NE(command.body == nullptr, command.async_body == nullptr) << command.name;
    // Compares addresses, not contents: find_command must return the table's own row, and the loop
    // variable has to stay a reference for this to hold.
    EXPECT_EQ(find_command(command.name), &command);
  }
  // A single upper-case letter is enough to miss, and a miss is reported as a null pointer.
  EXPECT_EQ(find_command("Clear_cloud_session"), nullptr);
}

}  // namespace
}  // namespace mirovane
