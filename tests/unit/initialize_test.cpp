// initialize_workspace: the three seeds written only where nothing is, then the snapshot.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "memory_secret_store.hpp"
#include "mirovane/settings.hpp"
#include "shell/commands/initialize.hpp"
#include "test_support.hpp"
#include "workspace/location.hpp"
#include "workspace/snapshot.hpp"

namespace mirovane {
namespace {

// Spelled out here instead of taken from the program, so a change to the seed's wording fails a
// test. The closing line feed is part of the file.
const std::string kReadMe = "Mirovane Offline Workspace stores local files, mail, and sync metadata here.\n";

// The address comes from the settings, so the expected bytes follow a change there. Everything
// else is literal, and the body ends without a line feed.
std::string welcome_draft() {
  return std::string("To: ") + settings::kTeamAddress +
         "\nSubject: Draft from Mirovane Offline\nX-Mirovane-Offline: draft\n\n"
         "This draft is stored locally and will remain available while offline.";
}

// One entry of a ZIP archive on disk, read with libzip.
std::string zip_entry(const std::string& path, const char* name) {
  // A file that is no archive gives a marker text and a missing entry gives an empty string, so a
  // failed comparison shows which of the two happened. ZIP_CHECKCONS adds libzip's stricter
  // consistency checks on opening.
  int err = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (archive == nullptr) return "<not a ZIP archive>";
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive, name, 0, &st) == 0) {
    // The size in the entry's status is the uncompressed one, and zip_fread delivers uncompressed
    // bytes, so the string is made exactly long enough beforehand.
    out.resize(static_cast<std::size_t>(st.size));
    if (zip_file_t* file = zip_fopen(archive, name, 0)) {
      zip_fread(file, out.data(), out.size());
      zip_fclose(file);
    }
  }
  zip_discard(archive);
  return out;
}

// Tests arrange files under root_, run initialize(), then look at both the reply and the disk.
// Secrets stay in memory.
class InitializeWorkspace : public test::TempRoot {
 protected:
  // The command's work on a root: the tree made sure of, then the seeds and the snapshot.
  std::expected<SnapshotReply, std::string> initialize() {
    // A failure to make the tree comes back in the same form as a failed seed, and
    // initialize_workspace is then not called at all.
    if (auto made = ensure_workspace(root_); !made) return std::unexpected(made.error());
    return initialize_workspace(root_, secrets_, nullptr);
  }
  test::MemorySecretStore secrets_;
  std::string document() const { return root_ + "/Documents/Welcome to Mirovane Offline.odt"; }
  std::string draft() const { return root_ + "/Mail/Drafts/Welcome draft.eml"; }
  std::string read_me() const { return root_ + "/Metadata/README.txt"; }

  // Records every write the file layer begins.
  void record_writes(std::vector<std::string>& into) {
    // The hook runs before the operation. Returning 0 lets it go ahead; an errno value makes it
    // fail with that error. It keeps a reference to the caller's vector, so it must be cleared
    // before that vector goes away.
    fs::testing::set_fault_hook([&into](std::string_view op, const std::string& path) {
      if (op == "open" || op == "rename" || op == "mkdir") into.push_back(std::string(op) + " " + path);
      return 0;
    });
  }
};

TEST_F(InitializeWorkspace, SeedsANewWorkspace) {
  auto snap = initialize();
  ASSERT_TRUE(snap.has_value()) << snap.error();

  EXPECT_EQ(snap->workspace.root_dir, root_);
  EXPECT_EQ(test::read_bytes(read_me()), kReadMe);
  // 76 characters and the line feed.
  EXPECT_EQ(test::read_bytes(read_me()).size(), 77u);
  EXPECT_EQ(test::read_bytes(draft()), welcome_draft());
  EXPECT_EQ(zip_entry(document(), "mimetype"), "application/vnd.oasis.opendocument.text");
  EXPECT_NE(zip_entry(document(), "content.xml")
                .find("<text:h text:outline-level=\"1\">Welcome to Mirovane Offline</text:h>"),
            std::string::npos);

  // A fatal check, because the next lines index the first element.
  ASSERT_EQ(snap->workspace.documents.size(), 1u);
  EXPECT_EQ(snap->workspace.documents[0].name, "Welcome to Mirovane Offline.odt");
  EXPECT_EQ(snap->workspace.documents[0].kind, "document");
  EXPECT_EQ(snap->workspace.documents[0].path, document());
  ASSERT_EQ(snap->workspace.mailboxes.size(), 6u);
  EXPECT_EQ(snap->workspace.mailboxes[2].name, "Drafts");
  // The one message is the seeded draft, so the snapshot is taken after the seeds are written.
  EXPECT_EQ(snap->workspace.mailboxes[2].count, 1u);
  EXPECT_TRUE(snap->workspace.sync_queue.empty()) << "the welcome document is not queued";
  EXPECT_EQ(snap->workspace.folders.size(), 5u);
  EXPECT_EQ(snap->workspace.folders[0].item_count, 1u);
}

// Each seed is changed in a different way, to other text, to nothing and to something that is no
// ZIP archive. All three must survive, because presence decides and content does not.
TEST_F(InitializeWorkspace, SecondRunWritesNothingAndLeavesEditsAlone) {
  ASSERT_TRUE(initialize().has_value());
  test::write_bytes(draft(), "edited by the user");
  // An empty file is still present. A check that went by size would write the read-me again here.
  test::write_bytes(read_me(), "");
  test::write_bytes(document(), "not a package any more");

  std::vector<std::string> writes;
  record_writes(writes);
  auto snap = initialize();
  // Cleared before the fatal check below, which would otherwise leave the test with the hook still
  // pointing at the local vector.
  fs::testing::set_fault_hook(nullptr);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  // Attempts to make folders are allowed, since every run makes sure of the tree first. An open or
  // a rename would mean that a seed was written again.
  for (const auto& w : writes) EXPECT_TRUE(w.starts_with("mkdir ")) << "unexpected write: " << w;

  EXPECT_EQ(test::read_bytes(draft()), "edited by the user");
  EXPECT_EQ(test::read_bytes(read_me()), "");
  EXPECT_EQ(test::read_bytes(document()), "not a package any more");
  EXPECT_TRUE(snap->workspace.sync_queue.empty());
}

TEST_F(InitializeWorkspace, DeletedSeedsComeBackOnlyThroughInitialisation) {
  ASSERT_TRUE(initialize().has_value());
  // Kept to show below that a seed made a second time has the same content.xml as the first.
  const std::string first_content = zip_entry(document(), "content.xml");
  ASSERT_EQ(unlink(read_me().c_str()), 0);
  ASSERT_EQ(unlink(draft().c_str()), 0);
  ASSERT_EQ(unlink(document().c_str()), 0);

  // Reading a snapshot must not bring seeds back, or a user who deleted them would see them return
  // without initialising again.
  ASSERT_TRUE(read_snapshot_reply(root_, secrets_, nullptr).has_value());
  EXPECT_FALSE(fs::exists(read_me()));
  EXPECT_FALSE(fs::exists(draft()));
  EXPECT_FALSE(fs::exists(document()));

  auto snap = initialize();
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_EQ(test::read_bytes(read_me()), kReadMe);
  EXPECT_EQ(test::read_bytes(draft()), welcome_draft());
  EXPECT_EQ(zip_entry(document(), "content.xml"), first_content);
  ASSERT_EQ(snap->workspace.documents.size(), 1u);
  // A counted name would be one like the "Hello 2.eml" that the outbox gives to a second message.
  // Seeds have fixed names, so that a later run can recognise them.
  EXPECT_EQ(snap->workspace.documents[0].name, "Welcome to Mirovane Offline.odt") << "never a counted name";
}

// Folders stand at two of the three seed paths. Both are left as they are without an error, and
// the third seed is still written.
TEST_F(InitializeWorkspace, AnythingAtASeedPathCountsAsPresent) {
  test::make_dirs(root_ + "/Documents");
  test::make_dirs(document());  // a folder with the welcome document's name
  test::make_dirs(root_ + "/Metadata");
  test::make_dirs(read_me());
  auto snap = initialize();
  ASSERT_TRUE(snap.has_value()) << snap.error();
  struct stat st {};
  ASSERT_EQ(stat(document().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat(read_me().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The folder bears the document's name but is not listed as a document.
  EXPECT_TRUE(snap->workspace.documents.empty());
  EXPECT_EQ(test::read_bytes(draft()), welcome_draft());
}

// Two ways for a name to be taken although a plain existence check calls it free: a dangling link,
// and a file made after the check. Neither may be replaced, and neither is an error.
TEST_F(InitializeWorkspace, NeverWritesThroughOrOverSomethingThatAppeared) {
  test::make_dirs(root_ + "/Mail/Drafts");
  // A dangling link: its status cannot be queried, yet the name is taken.
  const std::string target = home_ + "/elsewhere.eml";
  ASSERT_EQ(symlink(target.c_str(), draft().c_str()), 0);
  // The read-me appears between the check and the write.
  fs::testing::set_fault_hook([&](std::string_view op, const std::string& p) {
    // The hook runs just before the real open, so the file turns up after the check has found
    // nothing. The existence test keeps it to one write.
    if (op == "open" && p == read_me() && !fs::exists(read_me())) test::write_bytes(read_me(), "theirs");
    return 0;
  });
  auto snap = initialize();
  fs::testing::set_fault_hook(nullptr);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  // Writing through the link would have created this file.
  EXPECT_FALSE(fs::exists(target));
  // readlink adds no terminator. The zeroed buffer and the length of one less than its size
  // guarantee one.
  char link[512] = {};
  ASSERT_GT(readlink(draft().c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(std::string(link), target);
  EXPECT_EQ(test::read_bytes(read_me()), "theirs");
}

// The seeds are written in the order document, draft, read-me, and the first failure ends the run
// with its error.
TEST_F(InitializeWorkspace, StopsAtTheFirstSeedThatCannotBeWritten) {
  struct Case {
    const char* label;
    int seed;  // 0 document, 1 draft, 2 read-me
    const char* op;
    int err;
    const char* text;
  };
  const Case cases[] = {
      {"document, read-only folder", 0, "open", EACCES, "Permission denied (os error 13)"},
      {"document, full disk", 0, "write", ENOSPC, "No space left on device (os error 28)"},
      {"draft, read-only folder", 1, "open", EACCES, "Permission denied (os error 13)"},
      {"draft, full disk", 1, "write", ENOSPC, "No space left on device (os error 28)"},
      {"read-me, flush fails", 2, "fsync", EIO, "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Seeds left by the case before would count as present, and the planned failure would never be
    // reached.
    test::remove_tree(root_);
    const std::string paths[] = {document(), draft(), read_me()};
    fs::testing::set_fault_hook([&](std::string_view op, const std::string& p) {
      // Only the chosen operation on the chosen seed's final path fails, so folders and the other
      // seeds are handled normally.
      return op == c.op && p == paths[c.seed] ? c.err : 0;
    });
    auto snap = initialize();
    fs::testing::set_fault_hook(nullptr);
    ASSERT_FALSE(snap.has_value());
    EXPECT_EQ(snap.error(), c.text);
    // The seed's index is also the number of seeds written before it. With the draft failing (1),
    // the document exists while the draft and the read-me do not.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fs::exists(paths[i]), i < c.seed) << paths[i];
    // No half-written seed or temporary file is left in the failing seed's folder.
    const std::string folder = paths[c.seed].substr(0, paths[c.seed].rfind('/'));
    auto dir = fs::Dir::open(folder);
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(dir->entries_lenient().empty());
  }
  // The next run continues from there.
  auto snap = initialize();
  // The last case left the document and the draft in place, so this run has only the read-me to
  // add.
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_EQ(test::read_bytes(read_me()), kReadMe);
}

// A plain file where a folder belongs makes ensure_workspace fail, and the error arrives before
// any seed is attempted.
TEST_F(InitializeWorkspace, TreeFailuresSeedNothing) {
  test::make_dirs(root_);
  test::write_bytes(root_ + "/SyncQueue", "plain file");
  auto snap = initialize();
  ASSERT_FALSE(snap.has_value());
  EXPECT_EQ(snap.error(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(document()));
  EXPECT_FALSE(fs::exists(draft()));
}

}  // namespace
}  // namespace mirovane

namespace mirovane {
namespace {

class LeftoverTempFiles : public test::TempRoot {};

TEST_F(LeftoverTempFiles, InitialisationClearsOnlyStaleTemporarySiblings) {
  // The tree is made separately here, so that leftovers can be planted before initialisation runs.
  ASSERT_TRUE(ensure_workspace(root_).has_value());
  const std::string outbox = root_ + "/Mail/Outbox";
  // Sets access and modification time back by the given number of seconds. The assertion inside
  // leaves only the lambda, not the test.
  const auto age = [](const std::string& path, time_t seconds_ago) {
    const time_t when = time(nullptr) - seconds_ago;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  test::write_bytes(outbox + "/.Hello.eml.tmp-0123456789ab", "To: a\n");
  age(outbox + "/.Hello.eml.tmp-0123456789ab", 3600);
  // The name matches but the file was written just now, so it may belong to a write still under
  // way and must stay.
  test::write_bytes(outbox + "/.Fresh.eml.tmp-abcdef012345", "To: b\n");
  test::write_bytes(outbox + "/.notes.tmp-xyz", "kept: not a name the writes use");
  age(outbox + "/.notes.tmp-xyz", 3600);
  // A second folder, to show that the clearing is not limited to the outbox.
  test::write_bytes(root_ + "/SyncQueue/.mail_send-1.json.tmp-ffffffffffff", "{");
  age(root_ + "/SyncQueue/.mail_send-1.json.tmp-ffffffffffff", 3600);

  const auto snap = initialize_workspace(root_, test::MemorySecretStore(), nullptr);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_EQ(test::names_in(outbox), (std::vector<std::string>{".Fresh.eml.tmp-abcdef012345", ".notes.tmp-xyz"}));
  EXPECT_TRUE(test::names_in(root_ + "/SyncQueue").empty());
  // The two files kept in the outbox. The stale one is already missing from the count, so clearing
  // comes before the snapshot.
  EXPECT_EQ(snap->workspace.mailboxes.back().count, 2u);
}

TEST(TempNames, MatchOnlyTheDurableWritesSiblings) {
  // A match needs a leading dot, a name, ".tmp-" and twelve lowercase hexadecimal digits. The
  // refused names each break one part: no dot, capital digits, eleven digits, no name, an
  // underscore for the hyphen, no suffix at all.
  const std::pair<const char*, bool> cases[] = {
      {".Plan.odt.tmp-0123456789ab", true}, {".a.tmp-abcdefabcdef", true},
      {"Plan.odt.tmp-0123456789ab", false}, {".Plan.odt.tmp-0123456789AB", false},
      {".Plan.odt.tmp-0123456789a", false}, {".tmp-0123456789ab", false},
      {".Plan.odt.tmp_0123456789ab", false}, {".Plan.odt", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(fs::is_temp_name(name), expected) << name;
}

}  // namespace
}  // namespace mirovane
