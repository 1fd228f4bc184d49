#include "desktop/workspace_watch.hpp"

#include <glib.h>
#include <sys/inotify.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "test_support.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

std::int64_t now_ms() { return g_get_monotonic_time() / 1000; }

// The window's timings are for a person's eye; the tests give the watch quicker ones, so that
// the reports they wait for come soon. Each keeps the order of the window's: a burst settles
// before it is forced, and reports are farther apart than a burst takes to settle.
constexpr WatchTiming kQuick{.settle_ms = 30, .min_interval_ms = 50, .max_wait_ms = 100, .poll_ms = 20};

// Runs the main loop until `done()` holds, or a limit generous for a loaded machine passes.
template <typename Done>
bool run_until(Done done) {
  bool late = false;
  const guint deadline = g_timeout_add(
      10'000, [](gpointer data) { return *static_cast<bool*>(data) = true, G_SOURCE_REMOVE; }, &late);
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(deadline);
  return done();
}

class Watch : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    watch_ = std::make_unique<WorkspaceWatch>(root_, [this] { reports_.push_back(now_ms()); }, kQuick);
  }
  void TearDown() override {
    watch_.reset();
    TempRoot::TearDown();
  }
  // Runs what the main loop has ready now (the watch's events among it), waiting for nothing.
  void run_ready() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the main loop until every change seen so far has been reported.
  bool settle() { return run_until([this] { return quiet(); }); }
  // True when no report will come for what was changed up to now: every event queued is read
  // and none left a report due.
  bool quiet() {
    run_ready();
    watch_->read_queued_events();
    return !watch_->report_pending();
  }
  // Runs the main loop until `count` reports came.
  bool run_until_reports(std::size_t count) { return run_until([&] { return reports_.size() >= count; }); }
  std::vector<std::string> all_watched() const {
    return {"",          "..",          "Documents",  "Mail",       "Mail/Archive", "Mail/Drafts", "Mail/Inbox",
            "Mail/Outbox", "Mail/Sent", "Mail/Trash", "Metadata",   "Shared",       "SyncQueue",   "Templates"};
  }

  std::unique_ptr<WorkspaceWatch> watch_;
  std::vector<std::int64_t> reports_;
};

TEST_F(Watch, WatchesTheRootItsParentAndTheFoldersTheSnapshotReads) {
  EXPECT_EQ(watch_->watched(), all_watched());
}

TEST_F(Watch, ABurstIsReportedOnceAfterItSettles) {
  const std::int64_t start = now_ms();
  for (int i = 0; i < 30; ++i) test::write_bytes(root_ + "/Documents/file-" + std::to_string(i) + ".odt", "PK");
  ::unlink((root_ + "/Documents/file-3.odt").c_str());
  const std::int64_t last_change = now_ms();
  ASSERT_TRUE(run_until_reports(1));
  // Never before the burst has been quiet for the settle time (a lower bound holds on any
  // machine; a millisecond less for the clock's rounding); the upper bound of
  // run_until_reports is wide for a loaded one.
  EXPECT_GE(reports_[0] - last_change, kQuick.settle_ms - 1);
  EXPECT_GE(reports_[0] - start, kQuick.settle_ms - 1);
  EXPECT_TRUE(quiet());
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(Watch, ChangesMadeBeforeAFreshReadAreNotReportedAndLaterOnesAre) {
  // A settle time no test waits for: whether a report is due is read from the watch itself, so
  // that no moment of a slow machine can let a report through before the fresh read.
  watch_ = std::make_unique<WorkspaceWatch>(root_, [this] { reports_.push_back(now_ms()); },
                                            WatchTiming{.settle_ms = 600'000, .max_wait_ms = 600'000});
  // Before a fresh read, whether the main loop has seen the events yet or not.
  test::write_bytes(root_ + "/Documents/before.odt", "PK");
  watch_->covered_by_fresh_read();
  test::write_bytes(root_ + "/Metadata/session.json", "{}");
  run_ready();
  watch_->covered_by_fresh_read();
  EXPECT_TRUE(quiet());
  EXPECT_TRUE(reports_.empty());
  // A folder made before the read is watched after it: a file put there later is reported.
  ASSERT_EQ(::rmdir((root_ + "/Shared").c_str()), 0);
  run_ready();
  ASSERT_EQ(::mkdir((root_ + "/Shared").c_str(), 0700), 0);
  watch_->covered_by_fresh_read();
  EXPECT_EQ(watch_->watched(), all_watched());
  EXPECT_TRUE(quiet());
  test::write_bytes(root_ + "/Shared/after.pdf", "%PDF");
  watch_->read_queued_events();
  EXPECT_TRUE(watch_->report_pending());
  EXPECT_TRUE(reports_.empty());
}

TEST_F(Watch, TheAppsOwnWriteOfAFileIsNotReportedAndEveryOtherChangeIs) {
  const std::string session = root_ + "/Metadata/cloud-session.json";
  // Made, replaced through a temporary sibling, then removed.
  ASSERT_TRUE(fs::write_file_replace(session, "{}").has_value());
  watch_->covered_by_own_write("Metadata/cloud-session.json");
  run_ready();
  ASSERT_TRUE(fs::write_file_replace(session, "{\"a\":1}").has_value());
  watch_->covered_by_own_write("Metadata/cloud-session.json");
  ASSERT_TRUE(fs::remove_file(session).has_value());
  watch_->covered_by_own_write("Metadata/cloud-session.json");
  EXPECT_TRUE(quiet());
  EXPECT_TRUE(reports_.empty());

  // Beside it, in the same folder, in another folder, or a file of the same name elsewhere.
  const std::string others[] = {"Metadata/other.json", "Documents/a.odt", "Documents/cloud-session.json",
                                "Metadata/.cloud-session.json.bak"};
  std::size_t expected = 0;
  for (const auto& other : others) {
    test::write_bytes(root_ + "/" + other, "x");
    ASSERT_TRUE(fs::write_file_replace(session, "{}").has_value());
    watch_->covered_by_own_write("Metadata/cloud-session.json");
    ASSERT_TRUE(run_until_reports(++expected)) << other;
  }
  // A change already waiting for its report keeps it.
  test::write_bytes(root_ + "/Documents/b.odt", "x");
  run_ready();
  ASSERT_TRUE(fs::write_file_replace(session, "{}").has_value());
  watch_->covered_by_own_write("Metadata/cloud-session.json");
  ASSERT_TRUE(run_until_reports(++expected));
  EXPECT_TRUE(quiet());
  EXPECT_EQ(reports_.size(), expected);
}

TEST_F(Watch, EachWatchedFolderReportsChangesFromOtherProcesses) {
  const std::string cases[] = {"Documents/a.pdf", "SyncQueue/file_upload-1.json", "Mail/Outbox/m.eml",
                               "Metadata/cloud-session.json", "Templates/t.ott", "extra.txt"};
  std::size_t expected = 0;
  for (const auto& relative : cases) {
    ASSERT_EQ(std::system(("cp /dev/null '" + root_ + "/" + relative + "'").c_str()), 0);
    ASSERT_TRUE(run_until_reports(++expected)) << relative;
  }
  // Renaming and removing count too.
  ASSERT_EQ(::rename((root_ + "/Documents/a.pdf").c_str(), (root_ + "/Documents/b.pdf").c_str()), 0);
  ASSERT_TRUE(run_until_reports(++expected));
  ASSERT_EQ(::unlink((root_ + "/Documents/b.pdf").c_str()), 0);
  ASSERT_TRUE(run_until_reports(++expected));
}

TEST_F(Watch, ReadingChangesNothingAndAnIdleWatchStaysQuiet) {
  test::write_bytes(root_ + "/Documents/a.odt", "PK");
  ASSERT_TRUE(run_until_reports(1));
  (void)test::read_bytes(root_ + "/Documents/a.odt");
  (void)test::names_in(root_ + "/Documents");
  EXPECT_TRUE(quiet());
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(Watch, ReportsKeepTheirIntervalAndANeverEndingBurstIsStillReported) {
  // A change every 10 ms or so, never quiet for the 100 ms a burst needs to settle here, until
  // the third report: bursts that never settle are still reported (after 150 ms), and never
  // sooner than 200 ms after the one before. Only lower bounds on the time between reports
  // are asserted, which hold however slow the machine.
  const WatchTiming timing{.settle_ms = 100, .min_interval_ms = 200, .max_wait_ms = 150, .poll_ms = 5000};
  watch_ = std::make_unique<WorkspaceWatch>(root_, [this] { reports_.push_back(now_ms()); }, timing);
  for (int i = 0; reports_.size() < 3; ++i) {
    ASSERT_LT(i, 2000) << "no third report after " << i << " changes";
    test::write_bytes(root_ + "/Documents/tick.txt", std::to_string(i));
    const std::int64_t next = now_ms() + 10;
    while (now_ms() < next) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
  }
  for (std::size_t i = 1; i < reports_.size(); ++i) EXPECT_GE(reports_[i] - reports_[i - 1], timing.min_interval_ms - 1) << i;
}

TEST_F(Watch, AFolderDeletedAndCreatedAgainIsWatchedAgain) {
  test::remove_tree(root_ + "/Documents");
  ASSERT_TRUE(run_until_reports(1));
  auto without = all_watched();
  without.erase(std::find(without.begin(), without.end(), "Documents"));
  EXPECT_EQ(watch_->watched(), without);

  test::make_dirs(root_ + "/Documents");
  ASSERT_TRUE(run_until_reports(2));
  EXPECT_EQ(watch_->watched(), all_watched());
  test::write_bytes(root_ + "/Documents/new.odt", "PK");
  ASSERT_TRUE(run_until_reports(3));
}

TEST_F(Watch, TheWholeTreeRemovedAndMadeAgainIsWatchedAgain) {
  test::remove_tree(root_);
  ASSERT_TRUE(run_until_reports(1));
  EXPECT_EQ(watch_->watched(), std::vector<std::string>{".."});
  // As the next command does: the tree comes back folder by folder.
  ASSERT_TRUE(ensure_workspace(root_).has_value());
  ASSERT_TRUE(run_until_reports(2));
  EXPECT_EQ(watch_->watched(), all_watched());
  test::write_bytes(root_ + "/SyncQueue/job.json", "{}");
  ASSERT_TRUE(run_until_reports(3));
}

TEST_F(Watch, AFolderMovedAwayIsNoLongerFollowed) {
  ASSERT_EQ(::rename((root_ + "/Documents").c_str(), (home_ + "/Old Documents").c_str()), 0);
  ASSERT_TRUE(run_until_reports(1));
  ASSERT_TRUE(settle());
  const std::size_t after_move = reports_.size();
  test::write_bytes(home_ + "/Old Documents/elsewhere.odt", "PK");
  EXPECT_TRUE(quiet());
  EXPECT_EQ(reports_.size(), after_move);
  test::make_dirs(root_ + "/Documents");
  ASSERT_TRUE(run_until_reports(after_move + 1));
  EXPECT_EQ(watch_->watched(), all_watched());
}

TEST_F(Watch, ARootThatDoesNotExistYetIsPickedUpWhenMade) {
  watch_.reset();
  test::remove_tree(root_);
  watch_ = std::make_unique<WorkspaceWatch>(root_, [this] { reports_.push_back(now_ms()); }, kQuick);
  EXPECT_EQ(watch_->watched(), std::vector<std::string>{".."});
  ASSERT_TRUE(ensure_workspace(root_).has_value());
  ASSERT_TRUE(run_until_reports(1));
  EXPECT_EQ(watch_->watched(), all_watched());
}

// --- The root's path, and folders that cannot be watched ------------------------------------

class WatchOfAPath : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
  }
  void TearDown() override {
    watch_.reset();
    TempRoot::TearDown();
  }
  void start(WorkspaceWatch::Timing timing = kQuick, WorkspaceWatch::AddWatch add_watch = {}) {
    watch_ = std::make_unique<WorkspaceWatch>(
        [this] { return std::optional<std::string>(root_); },
        WorkspaceWatch::Reports{[this] { log_.push_back("changed"); }, [this] { log_.push_back("missing"); },
                                [this] { log_.push_back("incomplete"); }},
        timing, std::move(add_watch));
  }
  // Runs the main loop until the log holds `count` entries.
  bool run_until(std::size_t count) {
    return mirovane::run_until([&] { return log_.size() >= count; });
  }
  bool quiet() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    watch_->read_queued_events();
    return !watch_->report_pending();
  }
  std::unique_ptr<WorkspaceWatch> watch_;
  std::vector<std::string> log_;
};

TEST_F(WatchOfAPath, ARootThatVanishesIsToldOnceAndNotMadeAgainUntilItIsBack) {
  start();
  ASSERT_EQ(::rename(root_.c_str(), (root_ + " renamed").c_str()), 0);
  ASSERT_TRUE(run_until(1));
  EXPECT_EQ(log_, std::vector<std::string>{"missing"});
  EXPECT_FALSE(fs::exists(root_));
  // More changes beside it tell nothing more.
  test::write_bytes(documents_ + "/beside.txt", "x");
  test::make_dirs(root_ + " other");
  EXPECT_TRUE(quiet());
  EXPECT_EQ(log_.size(), 1u);
  // Renamed back: a change, and every folder is watched again.
  ASSERT_EQ(::rename((root_ + " renamed").c_str(), root_.c_str()), 0);
  ASSERT_TRUE(run_until(2));
  EXPECT_EQ(log_.back(), "changed");
  test::write_bytes(root_ + "/Documents/back.odt", "PK");
  ASSERT_TRUE(run_until(3));
  EXPECT_EQ(log_.back(), "changed");
}

TEST_F(WatchOfAPath, TheDocumentsFolderMovedAwayAndMadeAgainIsTheOneWatched) {
  start();
  const std::string moved = home_ + "/Documents moved";
  ASSERT_EQ(::rename(documents_.c_str(), moved.c_str()), 0);
  ASSERT_TRUE(run_until(1));
  EXPECT_EQ(log_.back(), "missing");
  ASSERT_TRUE(ensure_workspace(root_).has_value());  // a new Documents folder, as a command makes it
  ASSERT_TRUE(run_until(2));
  EXPECT_EQ(log_.back(), "changed");
  // The new folder is watched; the moved copy is not.
  test::write_bytes(moved + "/Mirovane Offline Workspace/Documents/old.odt", "PK");
  EXPECT_TRUE(quiet());
  EXPECT_EQ(log_.size(), 2u);
  test::write_bytes(root_ + "/Documents/new.odt", "PK");
  ASSERT_TRUE(run_until(3));
  EXPECT_EQ(log_.back(), "changed");
}

TEST_F(WatchOfAPath, TheDocumentsFolderDeletedIsFollowedWhenItIsMadeAgain) {
  start();
  test::remove_tree(documents_);
  ASSERT_TRUE(run_until(1));
  EXPECT_EQ(log_.back(), "missing");
  ASSERT_TRUE(ensure_workspace(root_).has_value());
  ASSERT_TRUE(run_until(2));
  test::write_bytes(root_ + "/SyncQueue/job.json", "{}");
  ASSERT_TRUE(run_until(3));
  EXPECT_EQ(log_, (std::vector<std::string>{"missing", "changed", "changed"}));
}

// The system's table of watches full after the first few: the folders left over are polled,
// which is told once, and their changes are still reported.
TEST_F(WatchOfAPath, FoldersBeyondTheWatchLimitArePolledAndTheLimitIsTold) {
  const std::vector<std::string> refused = {"Mail/Outbox", "Metadata", "SyncQueue"};
  std::vector<std::string> refused_paths;
  for (const auto& relative : refused) refused_paths.push_back(root_ + "/" + relative);
  start(kQuick, [refused_paths](int fd, const char* path, std::uint32_t mask) {
    if (std::find(refused_paths.begin(), refused_paths.end(), path) != refused_paths.end() && fs::exists(path)) {
      errno = ENOSPC;
      return -1;
    }
    return inotify_add_watch(fd, path, mask);
  });
  EXPECT_EQ(watch_->polled(), refused);
  for (const auto& relative : refused) {
    const auto watched = watch_->watched();
    EXPECT_EQ(std::find(watched.begin(), watched.end(), relative), watched.end()) << relative;
  }
  test::write_bytes(root_ + "/SyncQueue/file_upload-1.json", "{}");
  ASSERT_TRUE(run_until(1));
  // Folders left without a watch from the start are for the owner to ask for: not told.
  EXPECT_EQ(log_, std::vector<std::string>{"changed"});
}

TEST_F(WatchOfAPath, AWatchLimitMetWhileRunningIsToldOnce) {
  bool full = false;
  const std::string documents = root_ + "/Documents";
  start(kQuick, [&full, documents](int fd, const char* path, std::uint32_t mask) {
    // As the kernel does: a folder that is not there is missing, whatever the room left.
    if (full && path == documents && fs::exists(path)) {
      errno = ENOSPC;
      return -1;
    }
    return inotify_add_watch(fd, path, mask);
  });
  EXPECT_TRUE(watch_->polled().empty());
  full = true;
  // The tree made anew: its "Documents" gets no watch now.
  test::remove_tree(root_);
  ASSERT_TRUE(run_until(1));
  ASSERT_TRUE(ensure_workspace(root_).has_value());
  ASSERT_TRUE(run_until(3));
  EXPECT_EQ(log_, (std::vector<std::string>{"missing", "incomplete", "changed"}));
  EXPECT_EQ(watch_->polled(), std::vector<std::string>{"Documents"});
  // A file put there is seen by the poll.
  test::write_bytes(root_ + "/Documents/polled.odt", "PK");
  ASSERT_TRUE(run_until(4));
  EXPECT_EQ(log_.back(), "changed");
  // Met again: not told again.
  test::remove_tree(root_);
  ASSERT_TRUE(ensure_workspace(root_).has_value());
  ASSERT_TRUE(run_until(5));
  EXPECT_TRUE(std::count(log_.begin(), log_.end(), "incomplete") == 1);
}

}  // namespace
}  // namespace mirovane
