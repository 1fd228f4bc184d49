/*
 * Keeps one row per delivered message in the journal's SQLite database, with a write that replaces
 * an earlier row of the same message_id and a lookup by that id. Each function prepares a
 * statement for one use, and a failure to prepare or run it comes back as an error text.
 */
#include "journal/outgoing.hpp"

#include <array>

#include "journal/statement.hpp"

namespace mirovane {
namespace {

constexpr std::array<std::string_view, 1> kMigrations = {
    "CREATE TABLE delivered_messages(message_id TEXT PRIMARY KEY, job TEXT NOT NULL, sent_copy TEXT NOT NULL,"
    " sent_at INTEGER NOT NULL) WITHOUT ROWID;",
};

}  // namespace

JournalArea outgoing_mail_area() { return {"outgoing_mail", kMigrations}; }

std::expected<void, std::string> record_delivered_message(const Journal& journal, const DeliveredMessage& m) {
  auto statement = journal::Statement::prepare(
      journal.handle(),
      "INSERT OR REPLACE INTO delivered_messages(message_id, job, sent_copy, sent_at) VALUES(?1, ?2, ?3, ?4)");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, m.message_id).bind(2, m.job).bind(3, m.sent_copy).bind(4, m.sent_at);
  return statement->run();
}

std::expected<std::optional<DeliveredMessage>, std::string> delivered_message(const Journal& journal,
                                                                           std::string_view message_id) {
  auto statement = journal::Statement::prepare(
      journal.handle(), "SELECT message_id, job, sent_copy, sent_at FROM delivered_messages WHERE message_id = ?1");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, message_id);
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  // A query that ends without a row is an answer, not a failure, so it gives an empty optional
  // inside a successful result.
  if (!*row) return std::nullopt;
  // Columns count from 0, parameters from 1; this order follows the SELECT list.
  return DeliveredMessage{statement->text(0), statement->text(1), statement->text(2), statement->number(3)};
}

}  // namespace mirovane
