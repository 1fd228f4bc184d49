/*
 * Runs the workspace code against real files and folders under a temporary root and compares the
 * results with exact values. The tests go from finding the Documents folder and making the folder
 * tree, through writing and reading sync jobs, to the snapshot that lists documents, folders and
 * mailboxes. The queue and snapshot fixtures build the tree first, since the calls they check
 * expect its folders. Time and failures are controlled through a fixed clock, set modification
 * times and a hook that makes a chosen file operation fail, so sort orders and error texts can be
 * checked to the letter.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <utime.h>

#include "base/fs.hpp"
#include "test_support.hpp"
#include "workspace/folders.hpp"
#include "workspace/location.hpp"
#include "workspace/snapshot.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {
namespace {

using test::make_dirs;
using test::read_bytes;
using test::write_bytes;

// Adds no set-up, unlike the fixtures further down: how the tree gets made is what these tests
// check, so they call ensure_workspace themselves.
class WorkspaceLocation : public test::TempRoot {};

// Each case is the text of a user-dirs file, passed in directly, so the result depends on that
// text and the home folder alone.
TEST_F(WorkspaceLocation, DocumentsFolderComesFromTheUserDirsEntry) {
  struct Case {
    const char* user_dirs;
    std::string expected;  // relative to the home folder when it starts without "/"; empty: none
  };
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "Papers"},
      {"XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n", "/srv/shared docs"},
      {"  XDG_DOCUMENTS_DIR = \"$HOME/My\\ Files\"  \n", "My Files"},
      {"# XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n", "Second"},
      {"XDG_DOCUMENTS_DIR=$HOME/Unquoted\n", ""},
      // "$HOME/" is the home folder itself, as the desktop writes a Documents folder set to it.
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "."},
      // A later line overrides an earlier one, whichever of the forms either has.
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\n", "."},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "Papers"},
      {"XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\n", "."},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n", "/srv/shared docs"},
      // A line that gives no usable value leaves the earlier one in force.
      {"XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\nXDG_DOCUMENTS_DIR=\"relative\"\n", "Papers"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=$HOME/Unquoted\n", "."},
      {"XDG_DOCUMENTS_DIR=\"relative/path\"\n", ""},
      {"", ""},
      // As the desktop may also write them: CRLF line ends, and "$HOME" without a slash.
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\r\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\r\n", "Papers"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\r\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "."},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\r\n", "."},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", ""},
  };
  const std::string home = "/home/ana";
  for (const auto& c : cases) {
    const auto documents = documents_dir_in_user_dirs(c.user_dirs, home);
    if (c.expected.empty()) {
      EXPECT_FALSE(documents.has_value()) << c.user_dirs;
    } else {
      // With home at /home/ana, "Papers" becomes /home/ana/Papers, "/srv/docs" stays as it is, and
      // "." becomes /home/ana with no slash at the end, so a result of "/home/ana/" would fail.
      const std::string folder = c.expected == "."  ? home
                                 : c.expected[0] == '/' ? c.expected
                                                        : home + "/" + c.expected;
      EXPECT_EQ(documents, folder) << c.user_dirs;
    }
  }
  // The root is the Documents folder with one fixed name joined on; this test makes neither
  // folder.
  EXPECT_EQ(workspace_root_in("/home/ana/Papers"), "/home/ana/Papers/Mirovane Offline Workspace");
}

// The second call at the end meets a tree that is already there and must still succeed, so an
// existing folder counts as made.
TEST_F(WorkspaceLocation, EnsureCreatesTheWholeTreeAndIsIdempotent) {
  ASSERT_TRUE(ensure_workspace(root_).has_value());
  // Walks the tree table itself, so a folder added there is checked here without further work. The
  // two counts below are plain numbers and have to be changed by hand.
  for (const TreeFolder& folder : kWorkspaceTree) {
    struct stat st {};
    ASSERT_EQ(::stat((root_ + "/" + std::string(folder.path)).c_str(), &st), 0) << folder.path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder.path;
  }
  // Seven is the six mailboxes the snapshot reports plus Attachments.
  EXPECT_EQ(count_dir_items(root_ + "/Mail"), 7u);
  EXPECT_EQ(count_dir_items(root_), 6u);  // Documents Templates Shared Mail SyncQueue Metadata
  EXPECT_TRUE(ensure_workspace(root_).has_value());
}

// Folders are made in the order of the table and the first failure ends the work. What was made
// before it stays: Mail/Attachments exists, while Metadata, which comes after SyncQueue, does not.
TEST_F(WorkspaceLocation, PlainFileInTheWayStopsTheTreeThere) {
  make_dirs(root_);
  write_bytes(root_ + "/SyncQueue", "not a folder");
  const auto made = ensure_workspace(root_);
  ASSERT_FALSE(made.has_value());
  // mkdir gives the same EEXIST for a folder and for a plain file, so the code has to tell them
  // apart: a folder is accepted, a file is reported with this text.
  EXPECT_EQ(made.error(), "File exists (os error 17)");
  EXPECT_TRUE(fs::exists(root_ + "/Mail/Attachments"));
  EXPECT_FALSE(fs::exists(root_ + "/Metadata"));

  // A file where a parent belongs reports the operating system's own text for it.
  ::unlink((root_ + "/SyncQueue").c_str());
  // Mail is swapped for an empty file. Making a folder below a plain file fails with ENOTDIR, so
  // the text differs from the one for SyncQueue, where the file stood in the place of the folder
  // itself.
  test::remove_tree(root_ + "/Mail");
  write_bytes(root_ + "/Mail", "");
  EXPECT_EQ(ensure_workspace(root_).error(), "Not a directory (os error 20)");
}

TEST_F(WorkspaceLocation, FolderCreationFailureCarriesTheOsText) {
  // The hook gets the name of an operation and its path, and returns the errno to fail with, or 0
  // to let the operation go ahead. Unlike a folder's mode bits, this also refuses when the tests
  // run as root.
  fs::testing::set_fault_hook([](std::string_view op, const std::string& path) {
    return op == "mkdir" && path.ends_with("/Shared") ? EACCES : 0;
  });
  const auto made = ensure_workspace(root_);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Permission denied (os error 13)");
  // Templates comes before Shared in the table and Mail after it, so these two checks show that
  // the work stopped exactly at Shared.
  EXPECT_TRUE(fs::exists(root_ + "/Templates"));
  EXPECT_FALSE(fs::exists(root_ + "/Mail"));
}

// Gives each test a complete tree with an empty SyncQueue folder. Job files are then either
// written by the code under test or placed by hand to stand for files found on disk.
class SyncQueue : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a half-made
    // tree.
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    queue_ = root_ + "/SyncQueue";
  }
  std::string queue_;
};

TEST_F(SyncQueue, JobFileHasSortedKeysTwoSpaceLinesAndNoFinalLineFeed) {
  // The clock gives both created_at and the number in the id, so the kind file_upload at second
  // 900 becomes file_upload-900, which is also the file's name.
  test::set_fixed_clock(900);
  const auto job = append_sync_job(root_, "file_upload", "Upload Plan.odt", "Caf\xC3\xA9 \"quoted\"");
  ASSERT_TRUE(job.has_value()) << job.error();
  EXPECT_EQ(job->id, "file_upload-900");
  // The whole file is compared, so key order, indentation and the missing last line feed are all
  // fixed here. The accented letter stays as raw UTF-8 and only the quotes are escaped.
  EXPECT_EQ(read_bytes(queue_ + "/file_upload-900.json"),
            "{\n"
            "  \"created_at\": 900,\n"
            "  \"detail\": \"Caf\xC3\xA9 \\\"quoted\\\"\",\n"
            "  \"id\": \"file_upload-900\",\n"
            "  \"kind\": \"file_upload\",\n"
            "  \"state\": \"queued\",\n"
            "  \"title\": \"Upload Plan.odt\"\n"
            "}");
  const auto jobs = read_sync_queue(root_);
  ASSERT_EQ(jobs.size(), 1u);
  // The record has an order of its own, starting with id, unlike the sorted keys of the file. The
  // text is compared as a whole, so moving a field breaks this check.
  EXPECT_EQ(json::compact(to_record(jobs[0])),
            "{\"id\":\"file_upload-900\",\"kind\":\"file_upload\",\"title\":\"Upload Plan.odt\","
            "\"detail\":\"Caf\xC3\xA9 \\\"quoted\\\"\",\"created_at\":900,\"state\":\"queued\"}");
}

// Three jobs of one kind in second 900 get the ids mail_send-900, mail_send-900-2 and
// mail_send-900-3: the first has no suffix and counting goes on from 2. The suffix is part of the
// id inside the file as well as of the file name.
TEST_F(SyncQueue, SameKindInTheSameSecondNeverReplacesAJob) {
  test::set_fixed_clock(900);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_sync_job(root_, "mail_send", "Send " + std::to_string(i), "").has_value());
  EXPECT_EQ(read_bytes(queue_ + "/mail_send-900.json").find("Send 0") != std::string::npos, true);
  EXPECT_NE(read_bytes(queue_ + "/mail_send-900-2.json").find("\"id\": \"mail_send-900-2\""), std::string::npos);
  EXPECT_NE(read_bytes(queue_ + "/mail_send-900-3.json").find("Send 2"), std::string::npos);
  EXPECT_EQ(read_sync_queue(root_).size(), 3u);
}

// A write that fails must take its file away again: a leftover, even an empty or partial one,
// would be counted below.
TEST_F(SyncQueue, WriteFailureReturnsTheOsTextAndLeavesNothing) {
  fs::testing::set_fault_hook([](std::string_view op, const std::string&) { return op == "write" ? ENOSPC : 0; });
  const auto job = append_sync_job(root_, "file_upload", "t", "d");
  ASSERT_FALSE(job.has_value());
  EXPECT_EQ(job.error(), "No space left on device (os error 28)");
  EXPECT_EQ(count_dir_items(queue_), 0u);
  fs::testing::set_fault_hook(nullptr);
  // Adding a job does not make the queue folder again; without it the caller gets ENOENT.
  test::remove_tree(queue_);
  EXPECT_EQ(append_sync_job(root_, "file_upload", "t", "d").error(), "No such file or directory (os error 2)");
}

// Eight of these files become jobs. The others are passed over: broken JSON, text that is not
// UTF-8, a suffix other than lower-case ".json", a name that is nothing but the suffix, and
// entries that are not regular files.
TEST_F(SyncQueue, ReadsNewestFirstWithFallbacksAndSkipsWhatItCannotRead) {
  write_bytes(queue_ + "/a.json", R"({"id":"a","kind":"k","title":"A","detail":"d","created_at":100,"state":"done"})");
  write_bytes(queue_ + "/c.json", R"({"id":"c","created_at":300})");
  write_bytes(queue_ + "/b.json", R"({"id":"b","created_at":200,"extra":[1,2]})");
  // Valid JSON that is not an object still counts as a job, with a fallback for every field, just
  // like the empty object in the next file.
  write_bytes(queue_ + "/array.json", "[1,2,3]");
  write_bytes(queue_ + "/empty.json", "{}");
  write_bytes(queue_ + "/negative.json", R"({"id":"negative","created_at":-5})");
  write_bytes(queue_ + "/fraction.json", R"({"id":"fraction","created_at":5.5})");
  write_bytes(queue_ + "/string.json", R"({"id":"string","created_at":"400"})");
  write_bytes(queue_ + "/invalid.json", R"({"id":)");
  write_bytes(queue_ + "/latin1.json", "{\"id\":\"caf\xE9\"}");
  write_bytes(queue_ + "/upper.JSON", R"({"id":"upper","created_at":999})");
  write_bytes(queue_ + "/other.txt", R"({"id":"other","created_at":999})");
  write_bytes(queue_ + "/.json", R"({"id":"dotonly","created_at":999})");
  // The suffix alone is not enough: a folder and a FIFO have it too. A plain blocking open of a
  // FIFO with no writer would wait for ever, so reading it like a file would hang this test.
  make_dirs(queue_ + "/folder.json");
  ::mkfifo((queue_ + "/fifo.json").c_str(), 0600);

  const auto jobs = read_sync_queue(root_);
  std::vector<std::string> ids;
  for (const auto& j : jobs) ids.push_back(j.id);
  ASSERT_GE(ids.size(), 3u);
  // Only the first three places are compared. The other five jobs all end up with created_at 0,
  // and their order among themselves is left open.
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(jobs.size(), 8u);  // c b a + array empty negative fraction string
  for (const auto& j : jobs) {
    EXPECT_NE(j.id, "upper");
    EXPECT_NE(j.id, "other");
    EXPECT_NE(j.id, "dotonly");
  }
  // An unknown state word becomes "other" and keeps its text; only a missing state falls back to
  // queued, as the check on the fallback job shows.
  EXPECT_EQ(jobs[2].state, JobState::other);
  EXPECT_EQ(state_text(jobs[2]), "done");  // stored text shown as it is
  // Two jobs carry the fallback id "job", from array.json and empty.json. Either may be found
  // first, and the values below hold for both.
  const auto fallback = std::find_if(jobs.begin(), jobs.end(), [](const SyncJob& j) { return j.id == "job"; });
  ASSERT_NE(fallback, jobs.end());
  EXPECT_EQ(fallback->kind, "sync");
  EXPECT_EQ(fallback->title, "Sync job");
  EXPECT_EQ(fallback->detail, "");
  EXPECT_EQ(fallback->created_at, 0u);
  EXPECT_EQ(fallback->state, JobState::queued);
  // A time that is not a whole number of zero or more becomes 0: -5 is not made positive, 5.5 is
  // not rounded and the string "400" is not converted. The rest of the job is kept.
  for (const char* id : {"negative", "fraction", "string"}) {
    const auto it = std::find_if(jobs.begin(), jobs.end(), [&](const SyncJob& j) { return j.id == id; });
    ASSERT_NE(it, jobs.end()) << id;
    EXPECT_EQ(it->created_at, 0u) << id;
  }
}

// The cache serves only files whose times say they have not changed; a file written within
// the last two seconds is read again on every scan.
TEST_F(SyncQueue, CachedScanReadsOnlyChangedFiles) {
  // Titles of equal length and one-digit times give files of equal size, so the rewrites below
  // cannot be noticed by size.
  const auto job = [](const char* id, const char* title, int created) {
    return std::string(R"({"id":")") + id + R"(","title":")" + title + R"(","created_at":)" + std::to_string(created) + "}";
  };
  const auto titles = [](const SyncQueueScan& scan) {
    std::vector<std::string> out;
    for (const auto& j : scan.jobs) out.push_back(j->id + ":" + j->title);
    return out;
  };
  // The scans' clock, moved on by hand: the file system's change times come from the kernel.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  JobFileCache cache;
  // The clock holds a reference to now, so moving now changes what the next scan sees. now is
  // declared before the cache and so outlives it.
  cache.clock = [&now] { return now; };
  write_bytes(queue_ + "/a.json", job("a", "One", 1));
  write_bytes(queue_ + "/bad.json", "{");
  EXPECT_EQ(titles(scan_sync_queue(root_, &cache)), (std::vector<std::string>{"a:One"}));
  // Rewritten at once with the same size: the file is too young to be taken from the cache.
  EXPECT_TRUE(cache.entries.empty());
  write_bytes(queue_ + "/a.json", job("a", "Two", 1));
  EXPECT_EQ(titles(scan_sync_queue(root_, &cache)), (std::vector<std::string>{"a:Two"}));

  // Two seconds after the last write, both files are kept, the bad one as no job.
  clock_gettime(CLOCK_REALTIME, &now);
  // The clock was read after the last write, so two more seconds put both files at or past the age
  // limit for being kept.
  now.tv_sec += 2;
  EXPECT_EQ(titles(scan_sync_queue(root_, &cache)), (std::vector<std::string>{"a:Two"}));
  ASSERT_EQ(cache.entries.size(), 2u);
  // A file that gives no job is remembered with a null pointer, so it need not be read again until
  // it changes. Code that uses an entry has to check for null.
  EXPECT_EQ(cache.entries.at("bad.json").job, nullptr);
  // What the cache holds is what the next scan shows: the file is not read again...
  SyncJob held = *cache.entries.at("a.json").job;
  held.title = "From the cache";
  // The entry points to a const job, so it is replaced rather than edited. The file still says
  // "Two"; seeing the new title proves that the scan did not read it.
  cache.entries.at("a.json").job = std::make_shared<const SyncJob>(held);
  EXPECT_EQ(titles(scan_sync_queue(root_, &cache)), (std::vector<std::string>{"a:From the cache"}));
  // ...until it changes, even to the same size; a new file is read; a removed one is gone.
  clock_gettime(CLOCK_REALTIME, &now);
  write_bytes(queue_ + "/a.json", job("a", "Six", 1));
  write_bytes(queue_ + "/b.json", job("b", "New", 2));
  ::unlink((queue_ + "/bad.json").c_str());
  // b comes first because its created_at is 2 and a's is 1. "Six" has the length of "Two", so the
  // change is seen by the file's times and not by its size.
  EXPECT_EQ(titles(scan_sync_queue(root_, &cache)), (std::vector<std::string>{"b:New", "a:Six"}));
  EXPECT_FALSE(cache.entries.contains("bad.json"));
  // Another workspace's queue starts from an empty cache.
  const std::string other = home_ + "/other";
  // Entries are keyed by file name alone, and both queues have an a.json, so the cache must not
  // carry entries from one root to another.
  make_dirs(other + "/SyncQueue");
  write_bytes(other + "/SyncQueue/a.json", job("a", "Other", 1));
  EXPECT_EQ(titles(scan_sync_queue(other, &cache)), (std::vector<std::string>{"a:Other"}));
  EXPECT_TRUE(cache.entries.empty());
}

// Reading treats a missing folder as no jobs, whereas adding a job to it is an error.
TEST_F(SyncQueue, MissingFolderIsAnEmptyQueue) {
  test::remove_tree(queue_);
  EXPECT_TRUE(read_sync_queue(root_).empty());
}

// Starts each test with the full tree and no documents, so every listed document is one the test
// put there.
class Snapshot : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    docs_ = root_ + "/Documents";
  }
  // Sets the time after writing, since the write itself would move it to the present. A failed
  // ASSERT here leaves only this helper, and the calling test goes on.
  void touch(const std::string& path, std::size_t size, time_t mtime) {
    write_bytes(path, std::string(size, 'x'));
    const utimbuf times{mtime, mtime};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }
  std::string docs_;
};

// Documents are listed newest first, from the Documents folder itself and not from folders below
// it. The extension decides the kind, whatever its case.
TEST_F(Snapshot, ListsDocumentsByExtensionKindAndTime) {
  touch(docs_ + "/Report.ODT", 10, 1000);
  touch(docs_ + "/budget.ods", 20, 3000);
  touch(docs_ + "/slides.odp", 30, 2000);
  touch(docs_ + "/scan.pdf", 40, 500);
  touch(docs_ + "/zero.odt", 1, 0);
  // These carry the newest time, so one listed by mistake would come first. notes.txt is left out
  // although text files are a type that can be opened, and ".odt" is a bare name with no
  // extension.
  for (const char* skipped : {"letter.docx", "notes.txt", ".odt", "noext"}) touch(docs_ + "/" + skipped, 5, 4000);
  make_dirs(docs_ + "/old.odt");
  make_dirs(docs_ + "/sub");
  touch(docs_ + "/sub/nested.odt", 5, 4000);
  touch(home_ + "/elsewhere.odt", 77, 2500);
  ASSERT_EQ(::symlink((home_ + "/elsewhere.odt").c_str(), (docs_ + "/link.odt").c_str()), 0);
  // A link that leads nowhere is left out without failing the snapshot, as are the folder and the
  // FIFO with matching extensions.
  ASSERT_EQ(::symlink((home_ + "/missing.odt").c_str(), (docs_ + "/broken.odt").c_str()), 0);
  ASSERT_EQ(::mkfifo((docs_ + "/pipe.odt").c_str(), 0600), 0);

  const auto snap = snapshot(root_);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  std::vector<std::string> got;
  for (const auto& d : snap->documents) got.push_back(d.name + ":" + d.kind + ":" + std::to_string(d.modified_at));
  EXPECT_EQ(got, (std::vector<std::string>{"budget.ods:spreadsheet:3000", "link.odt:document:2500",
                                           "slides.odp:presentation:2000", "Report.ODT:document:1000",
                                           "scan.pdf:pdf:500", "zero.odt:document:0"}));
  // The link is second because its target's time, 2500, lies between 3000 and 2000. Size and time
  // come from the target, name and path from the link.
  const auto& link = snap->documents[1];
  EXPECT_EQ(link.path, docs_ + "/link.odt");
  EXPECT_EQ(link.size_bytes, 77u);
  EXPECT_EQ(link.sync_state, "local_pending");
  EXPECT_EQ(json::compact(to_record(snap->documents[0])),
            "{\"name\":\"budget.ods\",\"kind\":\"spreadsheet\",\"path\":\"" + docs_ +
                "/budget.ods\",\"size_bytes\":20,\"modified_at\":3000,\"sync_state\":\"local_pending\"}");
}

// With all times equal the sort has nothing to go by and must keep the order in which the folder
// was read. The expected names come from readdir, because that order need not be alphabetical.
TEST_F(Snapshot, EqualTimesKeepListingOrder) {
  for (const char* name : {"a.odt", "b.odt", "c.odt", "d.odt", "e.odt"}) touch(docs_ + "/" + name, 1, 1234);
  std::vector<std::string> listing;
  DIR* dir = ::opendir(docs_.c_str());
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') listing.push_back(e->d_name);
  }
  ::closedir(dir);
  const auto snap = snapshot(root_);
  ASSERT_TRUE(snap.has_value());
  std::vector<std::string> got;
  for (const auto& d : snap->documents) got.push_back(d.name);
  EXPECT_EQ(got, listing);
}

TEST_F(SyncQueue, JobsOfOneSecondAreListedNewestFirstWhateverTheListingOrder) {
  // Folder listing order is arbitrary: the ids say which came last ("-3" after "-2" after none).
  for (const char* id : {"file_upload-400-2", "file_upload-400-3", "file_upload-400", "mail_send-300"}) {
    // The time is taken from the kind, 300 for the mail job and 400 for the uploads, to match the
    // number in each id.
    write_bytes(queue_ + "/" + id + ".json", std::string(R"({"id":")") + id + R"(","created_at":)" +
                                               (std::string_view(id).starts_with("mail") ? "300" : "400") + "}");
  }
  std::vector<std::string> ids;
  for (const auto& job : read_sync_queue(root_)) ids.push_back(job.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"file_upload-400-3", "file_upload-400-2", "file_upload-400", "mail_send-300"}));
  // The place is the number after the seconds: none means 1, "-12" means 12, and the 400 itself is
  // not a place. A number too large to hold also gives 1.
  EXPECT_EQ(place_in_second("file_upload-400"), 1u);
  EXPECT_EQ(place_in_second("file_upload-400-12"), 12u);
  EXPECT_EQ(place_in_second("file-upload"), 1u);
  EXPECT_EQ(place_in_second("file_upload-400-99999999999999999999999"), 1u);
}

// Every field a pass keeps goes into the file under its own name and comes back the same; the
// six keys keep their place and the snapshot's record has those six only.
TEST_F(SyncQueue, TheWholeRecordWritesAndReadsBack) {
  // Appending fills in the id and created_at, so the job is built without them and the later steps
  // use the stored copy.
  test::set_fixed_clock(900);
  SyncJob job;
  job.kind = "mail_send";
  job.title = "Send Plan";
  job.detail = "Waiting.";
  job.message = "Plan 2.eml";
  // The order is inode, size, modification time in nanoseconds; the next test shows it by reading
  // the named JSON keys into the same type.
  job.message_file = FileIdentity{12, 345, 6789};
  auto stored = append_sync_job(root_, job);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  SyncJob changed = *stored;
  changed.state = JobState::failed;
  changed.stage = JobStage::recipients;
  changed.failure = FailureKind::message;
  changed.failure_text = "RCPT failed: 550";
  changed.attempts = 3;
  changed.next_attempt_at = 1000;
  changed.message_id = "abc@mirovane.example";
  // Writing a job whose id already has a file replaces that file, so state changes do not add a
  // second job.
  ASSERT_TRUE(write_sync_job(root_, changed).has_value());
  const auto back = find_sync_job(root_, stored->id);
  ASSERT_TRUE(back.has_value());
  // Comparing the file texts covers every written field at once. A field that is never written
  // would be missing from both sides, so the main ones are also checked one by one.
  EXPECT_EQ(job_file_text(*back), job_file_text(changed));
  EXPECT_EQ(back->state, JobState::failed);
  EXPECT_EQ(back->stage, JobStage::recipients);
  EXPECT_EQ(back->failure, FailureKind::message);
  EXPECT_EQ(back->message_file, (FileIdentity{12, 345, 6789}));
  EXPECT_EQ(back->format, kJobFormat);
  const std::string text = read_bytes(queue_ + "/mail_send-900.json");
  EXPECT_NE(text.find("\n  \"stage\": \"recipients\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"state\": \"failed\",\n"), std::string::npos) << text;
  EXPECT_EQ(json::compact(to_record(*back)), "{\"id\":\"mail_send-900\",\"kind\":\"mail_send\",\"title\":\"Send Plan\","
                                             "\"detail\":\"Waiting.\",\"created_at\":900,\"state\":\"failed\"}");
  // A file that names another id is not the job its name says.
  write_bytes(queue_ + "/mail_send-901.json", R"({"id":"mail_send-900","created_at":901})");
  EXPECT_FALSE(find_sync_job(root_, "mail_send-901").has_value());
  // The path leads to a job file that exists, so finding nothing shows that such an id is refused
  // and not just absent.
  EXPECT_FALSE(find_sync_job(root_, "../SyncQueue/mail_send-900").has_value());
}

// A job file of the first form (no "format") is read in that form: an upload names its document
// only in its title. Written again, it is in the second form with everything it held.
TEST_F(SyncQueue, AFileOfTheFirstFormIsReadOnceInThatForm) {
  // With no "format" key the file counts as format 1, and the document is the title without its
  // leading "Upload ": "Upload Plan.odt" gives "Plan.odt".
  write_bytes(queue_ + "/file_upload-5.json",
              R"({"created_at":5,"detail":"d","etag":"\"e1\"","id":"file_upload-5","kind":"file_upload",)"
              R"("state":"uploaded","title":"Upload Plan.odt","uploaded_modified_at":7,"uploaded_size":9})");
  write_bytes(queue_ + "/mail_send-6.json",
              R"({"created_at":6,"detail":"d","id":"mail_send-6","kind":"mail_send","message":"Plan.eml",)"
              R"("message_file":{"inode":1,"modified_ns":2,"size":3},"stage":"accepted","state":"sending","title":"Send Plan"})");
  auto upload = find_sync_job(root_, "file_upload-5");
  auto mail = find_sync_job(root_, "mail_send-6");
  ASSERT_TRUE(upload && mail);
  EXPECT_EQ(upload->format, 1u);
  EXPECT_EQ(upload->document, "Plan.odt");
  EXPECT_EQ(upload->etag, "\"e1\"");
  EXPECT_EQ(upload->uploaded_size, 9u);
  EXPECT_EQ(mail->stage, JobStage::accepted);
  EXPECT_EQ(mail->state, JobState::sending);
  // The JSON has inode 1, modified_ns 2 and size 3, which in field order is {1, 3, 2}.
  EXPECT_EQ(mail->message_file, (FileIdentity{1, 3, 2}));
  ASSERT_TRUE(write_sync_job(root_, *upload).has_value());
  const auto again = find_sync_job(root_, "file_upload-5");
  ASSERT_TRUE(again.has_value());
  // Writing moves the job to the current format. The document must then be stored as a field of
  // its own, because the title is no longer searched for it.
  EXPECT_EQ(again->format, kJobFormat);
  EXPECT_EQ(again->document, "Plan.odt");
  // A second-form job's title is only words: it names no document.
  write_bytes(queue_ + "/file_upload-8.json", R"({"created_at":8,"format":2,"id":"file_upload-8","kind":"file_upload","title":"Upload ../x"})");
  // Read by the old rule, this title would give "../x", a path that climbs out of its folder.
  EXPECT_EQ(find_sync_job(root_, "file_upload-8")->document, "");
}

TEST_F(Snapshot, NonUtf8NameIsUntitledWithALossyPath) {
  touch(docs_ + "/caf\xE9.odt", 3, 100);
  const auto snap = snapshot(root_);
  ASSERT_TRUE(snap.has_value());
  ASSERT_EQ(snap->documents.size(), 1u);
  EXPECT_EQ(snap->documents[0].name, "Untitled");
  // The single byte E9 becomes one U+FFFD, so this path is for showing and does not match the name
  // on disk. resolve_workspace_item leads it back to the file when just one name reads that way.
  EXPECT_EQ(snap->documents[0].path, docs_ + "/caf\xEF\xBF\xBD.odt");
}

// Item counts take in hidden files and look at one level only. Mail has its seven folders plus
// notes.txt, so 8, and the messages inside the mailboxes do not add to it.
TEST_F(Snapshot, FoldersMailboxesAndStatus) {
  write_bytes(root_ + "/Templates/.hidden", "");
  write_bytes(root_ + "/Mail/Outbox/a.eml", "");
  write_bytes(root_ + "/Mail/Outbox/b.eml", "");
  for (const char* n : {"1", "2", "3"}) write_bytes(root_ + "/Mail/Inbox/" + n, "");
  write_bytes(root_ + "/Mail/notes.txt", "");
  const auto snap = snapshot(root_);
  ASSERT_TRUE(snap.has_value());
  std::vector<std::string> folders;
  for (const auto& f : snap->folders) folders.push_back(f.name + "=" + std::to_string(f.item_count));
  // Metadata is part of the tree but is not among the folders the snapshot reports.
  EXPECT_EQ(folders, (std::vector<std::string>{"Documents=0", "Templates=1", "Shared=0", "Mail=8", "SyncQueue=0"}));
  EXPECT_EQ(snap->folders[1].path, root_ + "/Templates");
  EXPECT_EQ(snap->root_dir, root_);
  std::vector<std::string> boxes;
  for (const auto& m : snap->mailboxes) {
    boxes.push_back(m.name + "=" + std::to_string(m.count) + "/" + std::to_string(m.unread) + "/" + m.sync_state);
  }
  // Inbox files all count as unread, whatever their names; the two in Outbox do not, and that box
  // alone is marked queued.
  EXPECT_EQ(boxes, (std::vector<std::string>{"Inbox=3/3/local", "Sent=0/0/local", "Drafts=0/0/local",
                                             "Archive=0/0/local", "Trash=0/0/local", "Outbox=2/0/queued"}));
  EXPECT_TRUE(snap->status.initialized);
  EXPECT_EQ(snap->status.encryption_status, "planned: SQLCipher/keychain envelope");
  EXPECT_EQ(snap->status.identity_status, "");  // the account's line is the command's to add
  EXPECT_EQ(snap->status.office_adapter, "OpenDocument files open in any office suite for editing");
  EXPECT_EQ(snap->status.mail_adapter, "Mirovane Mail account connected and locked as primary");
  EXPECT_EQ(snap->status.sync_adapter, "ready for Mirovane Files and Mail sync adapters");
}

// A missing folder and one that cannot be read are kept apart: the first is an empty list, the
// second fails the whole snapshot, so the user is not shown an empty list for documents that
// exist.
TEST_F(Snapshot, MissingDocumentsFolderIsEmptyAndUnlistableOneFails) {
  test::remove_tree(docs_);
  auto snap = snapshot(root_);
  ASSERT_TRUE(snap.has_value());
  EXPECT_TRUE(snap->documents.empty());
  make_dirs(docs_);
  // Only opening this exact folder fails, so the error can come from nothing but listing the
  // documents.
  fs::testing::set_fault_hook([this](std::string_view op, const std::string& path) {
    return op == "opendir" && path == docs_ ? EACCES : 0;
  });
  snap = snapshot(root_);
  ASSERT_FALSE(snap.has_value());
  EXPECT_EQ(snap.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace mirovane
