// The sync journal: what both sides looked like at the last sync, in one SQLite database in
// "Metadata" (WAL mode, every change in one transaction). Each area of the sync (the documents,
// the outgoing mail, the activity list, and areas to come) owns its tables and its own schema
// version with its migrations, so that an area grows without touching another's.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace mirovane {

/// Where the journal is, relative to the workspace root.
inline constexpr char kJournalFile[] = "Metadata/journal.sqlite";

/// One area's schema: its name and its migrations, oldest first; version N is the state after
/// the N-th migration. A migration is SQL run in one transaction with the version's change.
struct JournalArea {
  std::string_view name;
  std::span<const std::string_view> migrations;
};

/// An open journal. Move-only; closes its database when it goes.
class Journal {
 public:
  explicit Journal(sqlite3* db = nullptr) : db_(db) {}
  Journal(Journal&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Journal& operator=(Journal&& other) noexcept;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  /// Runs `work` in one transaction: committed when it succeeds, rolled back when it or the
  /// commit fails (the failure's text is returned, nothing of the work stays).
  std::expected<void, std::string> transaction(const std::function<std::expected<void, std::string>()>& work) const;

  /// Runs SQL without results; the database's text when it fails.
  std::expected<void, std::string> execute(std::string_view sql) const;

  /// The area's schema version in this journal: 0 when it has none yet.
  std::expected<std::uint64_t, std::string> area_version(std::string_view area) const;

 private:
  sqlite3* db_;
};

/// The journal opened for a pass, and whether the one found had to be set aside first.
struct OpenedJournal {
  Journal journal;
  /// The name the journal found was set aside under, when it could not be trusted (it could not
  /// be opened, failed its integrity check, or holds an area newer than this program knows): a
  /// new one was made, which the caller fills again from what it knows.
  std::optional<std::string> set_aside;
  /// No journal was there before: this one is new (the first pass, or one set aside).
  bool made = false;
};

/// Opens the journal of the workspace at `root` for a pass (the caller holds the pass's lock):
/// made when missing, checked, every area migrated to its latest version. A journal that
/// cannot be trusted is renamed beside itself ("journal.sqlite.set-aside-{T}", with its "-wal"
/// and "-shm" files), never deleted. Fails with the database's or the file system's text when
/// no journal can be made at all.
std::expected<OpenedJournal, std::string> open_journal_for_pass(const std::string& root);

/// Opens the journal to read it only (the snapshot): none when it does not exist or cannot be
/// read; nothing is made, migrated or set aside here.
std::optional<Journal> open_journal_to_read(const std::string& root);

/// Opens the journal at `path` with the given areas (tests of the migrations give their own);
/// as open_journal_for_pass otherwise.
std::expected<OpenedJournal, std::string> open_journal_at(const std::string& path, std::span<const JournalArea> areas,
                                                          std::uint64_t now);

namespace testing {
/// Makes the next `count` commits of journal transactions fail with SQLITE_FULL's text, as a
/// full disk would; 0 stops it.
void fail_journal_commits(int count);
}  // namespace testing

}  // namespace mirovane
