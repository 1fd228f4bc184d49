/*
 * Opens the sync journal, brings its areas to their latest schema and supplies the statement and
 * transaction calls the area code builds on. A pass goes through `open_journal_at`: `open_checked`
 * opens, checks and migrates, and when it fails `set_aside` renames the files and a second try
 * starts on the freed path. Readers use `open_journal_to_read`, which neither checks nor migrates.
 * Errors travel as text in std::expected, and a Journal closes its connection on early returns
 * too.
 */
#include "journal/journal.hpp"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "journal/activity.hpp"
#include "journal/documents.hpp"
#include "journal/outgoing.hpp"
#include "journal/statement.hpp"

namespace mirovane {
namespace {

// Counted down in `Journal::transaction`, where a positive value turns successful work into a
// failure before COMMIT; work that fails by itself uses none up.
std::atomic<int> g_failing_commits{0};

// The areas of the workspace's journal, each with its own migrations.
const std::array<JournalArea, 3> kAreas = {documents_area(), outgoing_mail_area(), activity_area()};

constexpr char kAreasTable[] = "CREATE TABLE IF NOT EXISTS areas(name TEXT PRIMARY KEY, version INTEGER NOT NULL)";

// Why a journal cannot be trusted, or that it can.
using Check = std::expected<void, std::string>;

// The version is the number of migrations already run. An area with three, found at version 1,
// runs entries 1 and 2 and stores 2, then 3; one found at 3 runs nothing. Each step commits by
// itself, so after a failure the journal stays at the last finished version.
Check migrate(const Journal& journal, const JournalArea& area) {
  auto version = journal.area_version(area.name);
  if (!version) return std::unexpected(version.error());
  if (*version > area.migrations.size()) {
    return std::unexpected("the journal's " + std::string(area.name) + " area is of version " +
                           std::to_string(*version) + ", newer than this program knows");
  }
  for (std::uint64_t v = *version; v < area.migrations.size(); ++v) {
    auto done = journal.transaction([&]() -> std::expected<void, std::string> {
      if (auto ran = journal.execute(area.migrations[v]); !ran) return ran;
      auto set = journal::Statement::prepare(journal.handle(),
                                             "INSERT INTO areas(name, version) VALUES(?1, ?2) "
                                             "ON CONFLICT(name) DO UPDATE SET version = excluded.version");
      if (!set) return std::unexpected(set.error());
      set->bind(1, area.name).bind(2, v + 1);
      return set->run();
    });
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

// The first column of the first row of a statement, which is then done with.
std::expected<std::string, std::string> first_text(sqlite3* db, std::string_view sql) {
  auto statement = journal::Statement::prepare(db, sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  return *row ? statement->text(0) : std::string();
}

// Opens the database at `path` as the pass uses it and checks it whole.
std::expected<Journal, std::string> open_checked(const std::string& path, std::span<const JournalArea> areas) {
  // Only a regular file is opened: a link or anything else in its place is no journal of ours.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("the journal is not a regular file"));
  }
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                                     nullptr);
  // Takes ownership before the result is looked at, since SQLite usually hands out a handle even
  // when opening fails, and that one must be closed too.
  Journal journal(raw);
  if (opened != SQLITE_OK) {
    return std::unexpected(raw != nullptr ? journal::error_text(raw) : std::string(sqlite3_errstr(opened)));
  }
  sqlite3_extended_result_codes(raw, 1);
  // Set before the first statement, so that those below can wait up to five seconds for another
  // connection's lock.
  sqlite3_busy_timeout(raw, 5000);
  // WAL: readers (the window's snapshot) never wait for a pass, nor a pass for them. NORMAL:
  // a commit is safe from a killed process; the job files, written durably, are what a power
  // cut falls back on, and the journal is rebuilt from them when it lags.
  auto mode = first_text(raw, "PRAGMA journal_mode=WAL");
  if (!mode) return std::unexpected(mode.error());
  if (*mode != "wal") return std::unexpected(std::string("the journal cannot use write-ahead logging"));
  if (auto set = journal.execute("PRAGMA synchronous=NORMAL"); !set) return std::unexpected(set.error());
  auto check = first_text(raw, "PRAGMA quick_check(1)");
  if (!check) return std::unexpected(check.error());
  if (*check != "ok") return std::unexpected("the journal is damaged: " + *check);
  if (auto made = journal.execute(kAreasTable); !made) return std::unexpected(made.error());
  for (const JournalArea& area : areas) {
    if (auto migrated = migrate(journal, area); !migrated) return std::unexpected(migrated.error());
  }
  return journal;
}

// Moves the journal and its side files out of the way under a name nobody has.
std::expected<std::string, std::string> set_aside(const std::string& path, std::uint64_t now) {
  struct stat st {};
  std::string aside = path + ".set-aside-" + std::to_string(now);
  // With `now` at 100 the suffixes tried are "-100", "-100-2", "-100-3" and so on until one is
  // free; rename would replace an existing file.
  for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n) {
    aside = path + ".set-aside-" + std::to_string(now) + "-" + std::to_string(n);
  }
  if (::lstat(path.c_str(), &st) == 0 && ::rename(path.c_str(), aside.c_str()) != 0) {
    return std::unexpected(fs::os_error_text(errno));
  }
  // The side files take the database's new name as their stem, because SQLite finds them by it:
  // changes still in the "-wal" stay with the database they belong to, and the new journal does
  // not start beside another's log.
  for (const char* side : {"-wal", "-shm"}) {
    const std::string from = path + side;
    if (::lstat(from.c_str(), &st) == 0 && ::rename(from.c_str(), (aside + side).c_str()) != 0) {
      return std::unexpected(fs::os_error_text(errno));
    }
  }
  return aside;
}

}  // namespace

namespace journal {

std::string error_text(sqlite3* db) { return sqlite3_errmsg(db); }

std::expected<Statement, std::string> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in `sql` is compiled; SQL of several statements, such as a migration,
  // goes through `Journal::execute`.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_text(db));
  }
  return Statement(db, stmt);
}

std::expected<bool, std::string> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_text(db_));
}

std::expected<void, std::string> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

std::string Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(stmt_, column);
  if (bytes == nullptr) return {};
  // The length is asked for after the text, so that it counts the UTF-8 form just fetched; it also
  // keeps any NUL inside the value.
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::uint64_t Statement::number(int column) const {
  const sqlite3_int64 n = sqlite3_column_int64(stmt_, column);
  // A negative stored value becomes 0 instead of wrapping to a huge one.
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace journal

Journal& Journal::operator=(Journal&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Journal::~Journal() { sqlite3_close_v2(db_); }

std::expected<void, std::string> Journal::execute(std::string_view sql) const {
  char* message = nullptr;
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message != nullptr ? message : journal::error_text(db_);
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<void, std::string> Journal::transaction(
    const std::function<std::expected<void, std::string>()>& work) const {
  // IMMEDIATE takes the write lock at once, so a competing writer is met before `work` runs and
  // not in its middle. Calls cannot be nested: SQLite refuses BEGIN inside a transaction, and the
  // inner work is not run.
  if (auto began = execute("BEGIN IMMEDIATE"); !began) return began;
  auto done = work();
  if (done && g_failing_commits.load() > 0) {
    g_failing_commits.fetch_sub(1);
    done = std::unexpected(std::string(sqlite3_errstr(SQLITE_FULL)));
  }
  if (done) done = execute("COMMIT");
  // Also reached when COMMIT fails, which can leave the transaction open. The rollback's own
  // result is dropped so that the caller gets the first error.
  if (!done) (void)execute("ROLLBACK");
  return done;
}

std::expected<std::uint64_t, std::string> Journal::area_version(std::string_view area) const {
  auto read = journal::Statement::prepare(db_, "SELECT version FROM areas WHERE name = ?1");
  if (!read) return std::unexpected(read.error());
  read->bind(1, area);
  auto row = read->step();
  if (!row) return std::unexpected(row.error());
  return *row ? read->number(0) : 0;
}

std::expected<OpenedJournal, std::string> open_journal_at(const std::string& path, std::span<const JournalArea> areas,
                                                          std::uint64_t now) {
  struct stat st {};
  // Looked up before opening, because opening creates a missing file.
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  auto first = open_checked(path, areas);
  if (first) return OpenedJournal{std::move(*first), std::nullopt, !existed};
  // Not to be trusted: kept aside for whoever wants to look, and a new one made in its place.
  auto aside = set_aside(path, now);
  if (!aside) return std::unexpected("The sync journal cannot be used (" + first.error() + ") nor set aside: " + aside.error());
  auto fresh = open_checked(path, areas);
  if (!fresh) return std::unexpected("The sync journal cannot be made: " + fresh.error());
  return OpenedJournal{std::move(*fresh), std::move(*aside), true};
}

std::expected<OpenedJournal, std::string> open_journal_for_pass(const std::string& root) {
  return open_journal_at(fs::join(root, kJournalFile), kAreas, unix_seconds_now());
}

std::optional<Journal> open_journal_to_read(const std::string& root) {
  const std::string path = fs::join(root, kJournalFile);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  sqlite3* raw = nullptr;
  // Read-write although only reads follow, because a WAL reader may have to make or update the
  // "-shm" file. Without the create flag, a journal that vanished since the lstat is not made
  // anew.
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  Journal journal(raw);
  if (opened != SQLITE_OK) return std::nullopt;
  sqlite3_busy_timeout(raw, 2000);
  // From here on the connection refuses changes to the database. Area versions are not compared,
  // so a query on a table that no pass has made yet fails when it is prepared.
  if (!journal.execute("PRAGMA query_only=1")) return std::nullopt;
  return journal;
}

void testing::fail_journal_commits(int count) { g_failing_commits = count; }

}  // namespace mirovane
