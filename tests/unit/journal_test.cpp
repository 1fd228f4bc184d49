// The sync journal: made when missing, each area migrated from the version before, a journal
// that cannot be trusted set aside (never deleted) and made anew, changes all or nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

#include "base/fs.hpp"
#include "journal/activity.hpp"
#include "journal/documents.hpp"
#include "journal/journal.hpp"
#include "journal/outgoing.hpp"
#include "journal/statement.hpp"
#include "test_support.hpp"

namespace mirovane {
namespace {

class JournalTest : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    test::make_dirs(root_ + "/Metadata");
    path_ = root_ + "/" + kJournalFile;
  }
  // The names in Metadata that are the journal set aside (its side files, when it had them
  // open, go with it under the same name).
  std::vector<std::string> set_aside() const {
    std::vector<std::string> out;
    for (const auto& name : test::names_in(root_ + "/Metadata")) {
      if (name.find(".set-aside-") != std::string::npos && !name.ends_with("-wal") && !name.ends_with("-shm")) {
        out.push_back(name);
      }
    }
    return out;
  }
  std::string path_;
};

TEST_F(JournalTest, AMissingJournalIsMadeWithEveryAreaAndKeepsWhatIsWritten) {
  auto opened = open_journal_for_pass(root_);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(opened->made);
  EXPECT_FALSE(opened->set_aside.has_value());
  for (const char* area : {"documents", "outgoing_mail", "activity"}) {
    EXPECT_EQ(opened->journal.area_version(area).value_or(0), 1u) << area;
  }
  const Journal& journal = opened->journal;
  ASSERT_TRUE(journal.transaction([&]() -> std::expected<void, std::string> {
    if (auto kept = record_synced_document(journal, {"Plan.odt", "Plan.odt", "\"e1\"", 10, 20, 30, "abc", 40}); !kept) return kept;
    return record_delivered_message(journal, {"id-1@x.example", "mail_send-1", "Hello.eml", 50});
  }).has_value());
  opened->journal = Journal();

  auto again = open_journal_for_pass(root_);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_FALSE(again->made);
  const auto document = synced_document(again->journal, "Plan.odt");
  ASSERT_TRUE(document.has_value() && document->has_value());
  EXPECT_EQ((*document)->etag, "\"e1\"");
  EXPECT_EQ((*document)->modified_ns, 20u);
  EXPECT_EQ(delivered_message(again->journal, "id-1@x.example").value()->sent_copy, "Hello.eml");
  // The window reads it while it is open for a pass (write-ahead logging).
  auto reader = open_journal_to_read(root_);
  ASSERT_TRUE(reader.has_value());
  const auto states = document_sync_states(*reader);
  ASSERT_TRUE(states.has_value());
  EXPECT_EQ(states->synced.at("Plan.odt"), (std::pair<std::uint64_t, std::uint64_t>{10, 20}));
}

// An area that grows: the journal of the version before is migrated, its rows kept.
TEST_F(JournalTest, AnAreaIsMigratedFromTheVersionBeforeWithItsRows) {
  static constexpr std::array<std::string_view, 1> kFirst = {"CREATE TABLE notes(name TEXT PRIMARY KEY);"};
  static constexpr std::array<std::string_view, 2> kSecond = {"CREATE TABLE notes(name TEXT PRIMARY KEY);",
                                                               "ALTER TABLE notes ADD COLUMN size INTEGER NOT NULL DEFAULT 0;"};
  const std::array<JournalArea, 1> first = {JournalArea{"notes", kFirst}};
  const std::array<JournalArea, 1> second = {JournalArea{"notes", kSecond}};
  {
    auto opened = open_journal_at(path_, first, 1);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->journal.area_version("notes").value(), 1u);
    ASSERT_TRUE(opened->journal.execute("INSERT INTO notes(name) VALUES('kept')").has_value());
  }
  auto opened = open_journal_at(path_, second, 2);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_FALSE(opened->set_aside.has_value()) << "a migration is no reason to set a journal aside";
  EXPECT_EQ(opened->journal.area_version("notes").value(), 2u);
  auto read = journal::Statement::prepare(opened->journal.handle(), "SELECT name, size FROM notes");
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->step().value_or(false));
  EXPECT_EQ(read->text(0), "kept");
  EXPECT_EQ(read->number(1), 0u);
  // Back to a program that knows only the first version: the journal is newer than it knows, so
  // it is set aside, and the one made in its place starts at the version it knows.
  opened->journal = Journal();
  auto older = open_journal_at(path_, first, 3);
  ASSERT_TRUE(older.has_value()) << older.error();
  ASSERT_TRUE(older->set_aside.has_value());
  EXPECT_EQ(older->journal.area_version("notes").value(), 1u);
  EXPECT_EQ(set_aside(), std::vector<std::string>{"journal.sqlite.set-aside-3"});
}

// Whatever stands where the journal belongs and cannot be trusted is renamed beside it, kept
// byte for byte, and a new journal takes its place.
TEST_F(JournalTest, AJournalThatCannotBeTrustedIsSetAsideNeverDeleted) {
  const std::string outside = home_ + "/elsewhere.txt";
  test::write_bytes(outside, "not a journal, and not ours");
  const struct {
    const char* label;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"garbage", [](const std::string& p) { test::write_bytes(p, std::string(8192, 'x')); }},
      {"a damaged page",
       [this](const std::string& p) {
         {
           auto made = open_journal_for_pass(root_);
           ASSERT_TRUE(made.has_value());
           ASSERT_TRUE(made->journal.execute("CREATE TABLE filler(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                             "SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO filler SELECT "
                                             "randomblob(200) FROM n;").has_value());
         }
         std::string bytes = test::read_bytes(p);
         ASSERT_GT(bytes.size(), 20000u);
         for (std::size_t i = 8192; i < 16384; ++i) bytes[i] = '\xAB';
         test::write_bytes(p, bytes);
       }},
      {"a link to a file elsewhere", [&](const std::string& p) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); }},
      {"a folder", [](const std::string& p) { test::make_dirs(p); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::remove_tree(root_ + "/Metadata");
    test::make_dirs(root_ + "/Metadata");
    c.make(path_);
    struct stat before {};
    ASSERT_EQ(::lstat(path_.c_str(), &before), 0);
    auto opened = open_journal_for_pass(root_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    ASSERT_TRUE(opened->set_aside.has_value());
    EXPECT_TRUE(opened->made);
    // The very thing that was there, under its new name.
    struct stat after {};
    ASSERT_EQ(::lstat(opened->set_aside->c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(set_aside().size(), 1u);
    EXPECT_TRUE(record_synced_document(opened->journal, {"a.odt", "a.odt", "e", 1, 2, 3, "", 4}).has_value());
  }
  EXPECT_EQ(test::read_bytes(outside), "not a journal, and not ours");
}

TEST_F(JournalTest, AChangeIsAllOrNothing) {
  auto opened = open_journal_for_pass(root_);
  ASSERT_TRUE(opened.has_value());
  const Journal& journal = opened->journal;
  const auto failed = journal.transaction([&]() -> std::expected<void, std::string> {
    if (auto kept = record_synced_document(journal, {"a.odt", "a.odt", "e", 1, 2, 3, "", 4}); !kept) return kept;
    return std::unexpected(std::string("the second step failed"));
  });
  EXPECT_EQ(failed.error(), "the second step failed");
  EXPECT_FALSE(synced_document(journal, "a.odt").value().has_value());
  // A commit that fails as a full disk's would: nothing of it stays either.
  testing::fail_journal_commits(1);
  const auto full = journal.transaction([&] { return record_synced_document(journal, {"b.odt", "b.odt", "e", 1, 2, 3, "", 4}); });
  EXPECT_FALSE(full.has_value());
  EXPECT_FALSE(synced_document(journal, "b.odt").value().has_value());
  EXPECT_TRUE(journal.transaction([&] { return record_synced_document(journal, {"b.odt", "b.odt", "e", 1, 2, 3, "", 4}); }).has_value());
  EXPECT_TRUE(synced_document(journal, "b.odt").value().has_value());
}

TEST_F(JournalTest, TheActivityKeepsTheNewestLines) {
  auto opened = open_journal_for_pass(root_);
  ASSERT_TRUE(opened.has_value());
  const Journal& journal = opened->journal;
  ASSERT_TRUE(journal.transaction([&]() -> std::expected<void, std::string> {
    for (std::uint64_t i = 1; i <= kKeptActivity + 20; ++i) {
      if (auto added = add_activity(journal, {i, "files", "out", "uploaded", "Doc " + std::to_string(i) + ".odt", "job"}); !added) {
        return added;
      }
    }
    return {};
  }).has_value());
  const auto newest = recent_activity(journal, 1000);
  ASSERT_TRUE(newest.has_value());
  ASSERT_EQ(newest->size(), kKeptActivity);
  EXPECT_EQ(newest->front().name, "Doc 520.odt");
  EXPECT_EQ(newest->back().name, "Doc 21.odt");
}

}  // namespace
}  // namespace mirovane
