/*
 * Appends lines to the `activity` table and reads them back through prepared statements on the
 * journal's connection. The schema is handed over as a JournalArea, and the table exists only once
 * that area has been migrated. Adding a line inserts and then trims, in two statements without a
 * transaction of its own, so the caller's must span both.
 */
#include "journal/activity.hpp"

#include <array>

#include "journal/statement.hpp"

namespace mirovane {
namespace {

constexpr std::array<std::string_view, 1> kMigrations = {
    "CREATE TABLE activity(id INTEGER PRIMARY KEY, at INTEGER NOT NULL, area TEXT NOT NULL,"
    " direction TEXT NOT NULL, what TEXT NOT NULL, name TEXT NOT NULL, job TEXT NOT NULL);",
};

}  // namespace

JournalArea activity_area() { return {"activity", kMigrations}; }

std::expected<void, std::string> add_activity(const Journal& journal, const ActivityEntry& e) {
  auto add = journal::Statement::prepare(
      journal.handle(), "INSERT INTO activity(at, area, direction, what, name, job) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  if (!add) return std::unexpected(add.error());
  add->bind(1, e.at).bind(2, e.area).bind(3, e.direction).bind(4, e.what).bind(5, e.name).bind(6, e.job);
  if (auto added = add->run(); !added) return added;
  // Lines are numbered in the order they came: the oldest beyond the kept number go.
  auto trim = journal::Statement::prepare(journal.handle(), "DELETE FROM activity WHERE id <= (SELECT MAX(id) FROM activity) - ?1");
  if (!trim) return std::unexpected(trim.error());
  // With 620 as the highest id and 500 kept, ids up to 120 are deleted. The newest line stays, so
  // SQLite numbers on from it and the order by id remains the order of arrival.
  trim->bind(1, kKeptActivity);
  return trim->run();
}

std::expected<std::vector<ActivityEntry>, std::string> recent_activity(const Journal& journal, std::uint64_t limit) {
  auto read = journal::Statement::prepare(
      journal.handle(), "SELECT at, area, direction, what, name, job FROM activity ORDER BY id DESC LIMIT ?1");
  if (!read) return std::unexpected(read.error());
  read->bind(1, limit);
  std::vector<ActivityEntry> out;
  for (;;) {
    auto row = read->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back({read->number(0), read->text(1), read->text(2), read->text(3), read->text(4), read->text(5)});
  }
}

}  // namespace mirovane
