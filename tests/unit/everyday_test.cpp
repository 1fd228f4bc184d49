// The everyday commands: renaming and trashing documents (with undo), and drafts and queued
// messages that can be edited, queued, taken back and discarded.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/file.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/glib.hpp"
#include "memory_secret_store.hpp"
#include "shell/commands/commands.hpp"
#include "jobs.hpp"
#include "sync/file_jobs.hpp"
#include "test_support.hpp"

namespace mirovane {
namespace {

// GLib reads the home folder once per process and its Trash looks there: fixed to the
// session's own home before any test points HOME at a home of its own (and removes it).
const char* const kSessionHome = g_get_home_dir();

class Everyday : public test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(run("initialize_workspace").has_value());
    docs_ = root_ + "/Documents";
  }
  std::expected<json::Value, std::string> run(std::string_view name, const json::Value& args = json::Value::object()) {
    auto text = invoke_command(context_, name, CommandPayload{args, false});
    if (!text) return std::unexpected(text.error());
    return json::parse(*text).value();
  }
  // The home trash, where GLib keeps it (XDG_DATA_HOME of the session, read once per process).
  // (Shared by the tests of this process: each looks for its own file.)
  bool in_trash(const std::string& name) {
    const auto names = test::names_in(std::string(g_get_user_data_dir()) + "/Trash/files");
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  CommandContext context_;
  test::MemorySecretStore& secrets_ = test::use_memory_secrets(context_);
  std::string docs_;
};

TEST_F(Everyday, RenamingKeepsTheFolderAndExtensionAndNeverReplaces) {
  const std::string plan = docs_ + "/Plan.odt";
  test::write_bytes(plan, "PK plan");
  test::write_bytes(docs_ + "/Budget.ods", "PK budget");
  const std::pair<std::string, std::string> cases[] = {
      {"Plan v2", "Plan v2.odt"},
      {"Plan v3.odt", "Plan v3.odt"},
      {"Plan v4.ODT", "Plan v4.odt"},
      {"  Q1: Plan/Final  ", "Q1- Plan-Final.odt"},
      {"Notes.txt", "Notes.txt.odt"},
      {"   ", "Untitled.odt"},
  };
  std::string current = plan;
  for (const auto& [typed, expected] : cases) {
    const auto renamed = run("rename_workspace_file", {{"path", current}, {"name", typed}});
    ASSERT_TRUE(renamed.has_value()) << typed << ": " << renamed.error();
    EXPECT_EQ((*renamed)["name"], expected) << typed;
    EXPECT_EQ((*renamed)["path"], docs_ + "/" + expected);
    current = docs_ + "/" + expected;
    EXPECT_EQ(test::read_bytes(current), "PK plan");
  }
  // A taken name is refused and nothing moves.
  EXPECT_EQ(run("rename_workspace_file", {{"path", current}, {"name", "Welcome to Mirovane Offline"}}).error(),
            "A file named Welcome to Mirovane Offline.odt already exists");
  EXPECT_EQ(test::read_bytes(current), "PK plan");
  // The path rule of the desktop commands.
  test::make_dirs(home_ + "/outside");
  test::write_bytes(home_ + "/outside/secret.odt", "PK");
  ASSERT_EQ(::symlink((home_ + "/outside/secret.odt").c_str(), (docs_ + "/link.odt").c_str()), 0);
  test::write_bytes(docs_ + "/run.sh", "#!/bin/sh\n");
  const std::pair<std::string, std::string> refused[] = {
      {docs_ + "/link.odt", "link.odt is outside the workspace"},
      {docs_ + "/run.sh", "run.sh is not a type the app opens"},
      {docs_ + "/gone.odt", "gone.odt does not exist"},
      {docs_, "Documents is not a file"},
  };
  for (const auto& [path, text] : refused) {
    EXPECT_EQ(run("rename_workspace_file", {{"path", path}, {"name", "x"}}).error(), text) << path;
  }
  EXPECT_TRUE(fs::exists(home_ + "/outside/secret.odt"));
}

TEST_F(Everyday, APendingUploadFollowsARename) {
  const auto made = run("create_office_document", {{"kind", "document"}, {"title", "Report"}});
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(run("rename_workspace_file", {{"path", (*made)["path"]}, {"name", "Annual report"}}).has_value());
  std::vector<std::string> followed;
  for (const auto& job : test::jobs_of(root_, kFileUploadKind)) followed.push_back(job.document + " " + job.title);
  EXPECT_EQ(followed, std::vector<std::string>{"Annual report.odt Upload Annual report.odt"});
}

TEST_F(Everyday, TrashIsNeverAPlainDeleteAndUndoPutsTheFileBack) {
  const std::string plan = docs_ + "/Plan.odt";
  test::write_bytes(plan, "PK first");
  const auto trashed = run("trash_workspace_file", {{"path", plan}});
  ASSERT_TRUE(trashed.has_value()) << trashed.error();
  EXPECT_EQ(*trashed, plan);
  EXPECT_FALSE(fs::exists(plan));
  EXPECT_TRUE(in_trash("Plan.odt"));
  ASSERT_TRUE(run("restore_workspace_file", {{"path", plan}}).has_value());
  EXPECT_EQ(test::read_bytes(plan), "PK first");
  // Trashed again, and the name taken meanwhile: undo is refused, nothing replaced.
  ASSERT_TRUE(run("trash_workspace_file", {{"path", plan}}).has_value());
  test::write_bytes(plan, "PK second");
  EXPECT_EQ(run("restore_workspace_file", {{"path", plan}}).error(), "A file named Plan.odt already exists");
  EXPECT_EQ(test::read_bytes(plan), "PK second");
  EXPECT_EQ(run("restore_workspace_file", {{"path", docs_ + "/Never.odt"}}).error(), "Never.odt is no longer in the Trash");
  EXPECT_EQ(run("trash_workspace_file", {{"path", home_ + "/.bashrc"}}).error(), ".bashrc does not exist");
}

TEST_F(Everyday, NothingIsPutBackOutsideTheWorkspace) {
  // A file the user trashed from outside the workspace (by the desktop, as GIO does).
  const std::string outside = home_ + "/notes-outside.txt";
  test::write_bytes(outside, "private");
  const glib::Object<GFile> file(g_file_new_for_path(outside.c_str()));
  ASSERT_TRUE(g_file_trash(file.get(), nullptr, nullptr));
  ASSERT_TRUE(in_trash("notes-outside.txt"));
  const auto refused = run("restore_workspace_file", {{"path", outside}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().ends_with(" is outside the workspace")) << refused.error();
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(in_trash("notes-outside.txt"));
  // Nor through a path that only reads as inside.
  const auto dotted = run("restore_workspace_file", {{"path", docs_ + "/../../notes-outside.txt"}});
  EXPECT_FALSE(dotted.has_value());
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(Everyday, DraftsAreSavedEditedAndQueued) {
  const auto saved = run("save_draft", {{"path", ""}, {"to", "ana@x.example"}, {"subject", "Plans"}, {"body", "\nFirst line\nsecond"}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const std::string path = (*saved)["path"];
  EXPECT_EQ(path, root_ + "/Mail/Drafts/Plans.eml");
  EXPECT_EQ(test::read_bytes(path), "To: ana@x.example\nSubject: Plans\nX-Mirovane-Offline: draft\n\n\nFirst line\nsecond");
  EXPECT_EQ((*saved)["preview"], "First line");
  // Saved again under its path: the same file, replaced whole.
  ASSERT_TRUE(run("save_draft", {{"path", path}, {"to", "bob@x.example"}, {"subject", "Plans, v2"}, {"body", "Hi"}}).has_value());
  const auto read = run("read_mail_message", {{"path", path}});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["to"], "bob@x.example");
  EXPECT_EQ((*read)["body"], "Hi");
  EXPECT_EQ((*read)["state"], "draft");
  // The list: the welcome draft and this one.
  const auto listed = run("list_mail_messages");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
  // Queued: the outbox gets it with its job; the draft goes.
  const auto job = run("queue_draft", {{"path", path}, {"to", "bob@x.example"}, {"subject", "Plans, v2"}, {"body", "Hi"}});
  ASSERT_TRUE(job.has_value()) << job.error();
  EXPECT_EQ((*job)["kind"], "mail_send");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(test::names_in(root_ + "/Mail/Outbox"), std::vector<std::string>{"Plans- v2.eml"});
  // Only files of Drafts and the Outbox are messages here.
  test::write_bytes(docs_ + "/note.eml", "To: a\n\nx");
  EXPECT_EQ(run("read_mail_message", {{"path", docs_ + "/note.eml"}}).error(), "note.eml is not a message of Drafts or the Outbox");
  EXPECT_EQ(run("save_draft", {{"path", root_ + "/Mail/Outbox/Plans- v2.eml"}, {"to", ""}, {"subject", ""}, {"body", ""}}).error(),
            "Plans- v2.eml is not a draft");
}

TEST_F(Everyday, AQueuedMessageIsTakenBackOrDiscardedUnlessItIsBeingSent) {
  ASSERT_TRUE(run("queue_outbox_message", {{"to", "ana@x.example"}, {"subject", "Oops"}, {"body", "Not yet"}}).has_value());
  const std::string queued = root_ + "/Mail/Outbox/Oops.eml";
  // Taken back: a draft again, its job gone so nothing sends it.
  const auto draft = run("unqueue_message", {{"path", queued}});
  ASSERT_TRUE(draft.has_value()) << draft.error();
  EXPECT_EQ((*draft)["mailbox"], "Drafts");
  EXPECT_EQ((*draft)["body"], "Not yet");
  EXPECT_FALSE(fs::exists(queued));
  EXPECT_TRUE(test::jobs_of(root_, kMailSendKind).empty());

  // Queued again; while its job is being sent, it stays.
  ASSERT_TRUE(run("queue_draft", {{"path", (*draft)["path"]}, {"to", "ana@x.example"}, {"subject", "Oops"}, {"body", "Now"}}).has_value());
  auto job = test::jobs_of(root_, kMailSendKind).front();
  EXPECT_EQ(job.message, "Oops.eml");
  job.state = JobState::sending;
  ASSERT_TRUE(write_sync_job(root_, job).has_value());
  EXPECT_EQ(run("unqueue_message", {{"path", queued}}).error(), "Oops.eml is being sent right now");
  EXPECT_EQ(run("discard_mail_message", {{"path", queued}}).error(), "The message is being sent right now");
  // While a pass holds the lock, neither runs.
  job.state = JobState::queued;
  ASSERT_TRUE(write_sync_job(root_, job).has_value());
  fs::Fd held(::open((root_ + "/Metadata/sync.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(run("discard_mail_message", {{"path", queued}}).error(), "A delivery pass is running; try again when it ends");
  held.reset();
  // Discarded: to the Trash with its job; put back, it waits for a job from the next pass.
  const auto discarded = run("discard_mail_message", {{"path", queued}});
  ASSERT_TRUE(discarded.has_value()) << discarded.error();
  EXPECT_FALSE(fs::exists(queued));
  EXPECT_TRUE(test::jobs_of(root_, kMailSendKind).empty());
  EXPECT_TRUE(in_trash("Oops.eml"));
  ASSERT_TRUE(run("restore_workspace_file", {{"path", queued}}).has_value());
  EXPECT_TRUE(fs::exists(queued));
}

// A job's whole record for the Sync view, and a failed job removed by the user: a message
// back among the drafts (no pass sends it), a document left where it is and not queued again
// until it changes.
TEST_F(Everyday, AFailedJobIsRemovedAndEveryJobIsListedWhole) {
  ASSERT_TRUE(run("queue_outbox_message", {{"to", "ana@x.example"}, {"subject", "Refused"}, {"body", "No"}}).has_value());
  ASSERT_TRUE(run("create_office_document", {{"kind", "document"}, {"title", "Too big"}}).has_value());
  for (auto& job : read_sync_queue(root_)) {
    job.state = JobState::failed;
    job.failure = job.kind == kMailSendKind ? FailureKind::message : FailureKind::file;
    job.stage = job.kind == kMailSendKind ? JobStage::recipients : JobStage::uploading;
    job.failure_text = "RCPT failed: 550";
    ASSERT_TRUE(write_sync_job(root_, job).has_value());
  }
  const auto listed = run("list_sync_jobs");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& record : *listed) {
    EXPECT_EQ(record["state"], "failed");
    EXPECT_EQ(record["failure_text"], "RCPT failed: 550");
    EXPECT_TRUE(record.contains("next_attempt_at") && record.contains("changed_at"));
    if (record["kind"] == "mail_send") {
      EXPECT_EQ(record["message"], "Refused.eml");
      EXPECT_EQ(record["stage"], "recipients");
    } else {
      EXPECT_EQ(record["document"], "Too big.odt");
    }
  }
  for (const auto& record : *listed) {
    const auto removed = run("remove_sync_job", {{"id", record["id"]}});
    ASSERT_TRUE(removed.has_value()) << removed.error();
  }
  EXPECT_TRUE(read_sync_queue(root_).empty());
  EXPECT_TRUE(test::names_in(root_ + "/Mail/Outbox").empty());
  EXPECT_EQ(test::names_in(root_ + "/Mail/Drafts"), (std::vector<std::string>{"Refused.eml", "Welcome draft.eml"}));
  EXPECT_TRUE(fs::exists(docs_ + "/Too big.odt"));
  EXPECT_EQ(queue_changed_documents(root_), 1u) << "the welcome document, never uploaded, is queued; the removed one is not";
  test::write_bytes(docs_ + "/Too big.odt", "PK changed");
  EXPECT_EQ(queue_changed_documents(root_), 1u) << "changed, it is queued again";
  // Only a failed job can be removed.
  const auto queued = test::jobs_of(root_, kFileUploadKind).front();
  EXPECT_EQ(run("remove_sync_job", {{"id", queued.id}}).error(), "The sync job " + queued.title + " is queued, not failed");
  EXPECT_EQ(run("remove_sync_job", {{"id", "../Metadata/device"}}).error(), "No sync job ../Metadata/device");
}

}  // namespace
}  // namespace mirovane
