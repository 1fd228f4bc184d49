/*
 * Keeps three tables keyed by document path: the state at the last sync, the uploads begun, and
 * the failed uploads set aside. No call here changes more than one of them, so a caller that
 * records a sync and ends its upload makes both calls, in one transaction if they are to stand or
 * fall together. Single-row writes go through `run`; reads of many rows step a statement until
 * none is left and stop at the first database error.
 */
#include "journal/documents.hpp"

#include <array>
#include <functional>

#include "journal/statement.hpp"

namespace mirovane {
namespace {

// A journal's stored version counts the entries already run, so one at version 1 does not run the
// first entry again: a schema change needs a new entry at the end, not an edit of this one.
constexpr std::array<std::string_view, 1> kMigrations = {
    "CREATE TABLE documents(path TEXT PRIMARY KEY, remote_path TEXT NOT NULL, etag TEXT NOT NULL,"
    " size INTEGER NOT NULL, modified_ns INTEGER NOT NULL, inode INTEGER NOT NULL, sha256 TEXT NOT NULL,"
    " synced_at INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE document_uploads(path TEXT PRIMARY KEY, job TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE dismissed_documents(path TEXT PRIMARY KEY, size INTEGER NOT NULL,"
    " modified_ns INTEGER NOT NULL) WITHOUT ROWID;",
};

using journal::Statement;

// Reads columns by position, so its indexes must follow the order of the SELECT in `kColumns`; the
// statement must stand on a row.
SyncedDocument row_of(const Statement& s) {
  return SyncedDocument{s.text(0), s.text(1), s.text(2), s.number(3), s.number(4), s.number(5), s.text(6), s.number(7)};
}

// Has no WHERE, so that it serves as the full read and, with a condition appended, as the lookup
// of one path.
constexpr char kColumns[] = "SELECT path, remote_path, etag, size, modified_ns, inode, sha256, synced_at FROM documents";

// `bind` is called once the SQL has compiled and before the first step. It must fill every
// parameter: SQLite takes an unbound one as NULL.
std::expected<void, std::string> run(const Journal& journal, std::string_view sql,
                                     const std::function<void(Statement&)>& bind) {
  auto statement = Statement::prepare(journal.handle(), sql);
  if (!statement) return std::unexpected(statement.error());
  bind(*statement);
  return statement->run();
}

}  // namespace

JournalArea documents_area() { return {"documents", kMigrations}; }

std::expected<void, std::string> record_synced_document(const Journal& journal, const SyncedDocument& d) {
  return run(journal,
             "INSERT OR REPLACE INTO documents(path, remote_path, etag, size, modified_ns, inode, sha256, synced_at)"
             " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
             [&](Statement& s) {
               s.bind(1, d.path).bind(2, d.remote_path).bind(3, d.etag).bind(4, d.size).bind(5, d.modified_ns);
               s.bind(6, d.inode).bind(7, d.sha256).bind(8, d.synced_at);
             });
}

std::expected<std::optional<SyncedDocument>, std::string> synced_document(const Journal& journal, std::string_view path) {
  auto statement = Statement::prepare(journal.handle(), std::string(kColumns) + " WHERE path = ?1");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, path);
  // `path` is the primary key, so one step is enough: it gives the row or says there is none.
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return row_of(*statement);
}

std::expected<std::vector<SyncedDocument>, std::string> synced_documents(const Journal& journal) {
  auto statement = Statement::prepare(journal.handle(), kColumns);
  if (!statement) return std::unexpected(statement.error());
  std::vector<SyncedDocument> out;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back(row_of(*statement));
  }
}

// Succeeds as well when the path has no row. An upload mark or a dismissal for the same path stays
// in its own table.
std::expected<void, std::string> forget_synced_document(const Journal& journal, std::string_view path) {
  return run(journal, "DELETE FROM documents WHERE path = ?1", [&](Statement& s) { s.bind(1, path); });
}

std::expected<void, std::string> mark_uploads_begun(const Journal& journal,
                                                    std::span<const std::pair<std::string, std::string>> uploads) {
  auto statement = Statement::prepare(journal.handle(), "INSERT OR REPLACE INTO document_uploads(path, job) VALUES(?1, ?2)");
  if (!statement) return std::unexpected(statement.error());
  for (const auto& [path, job] : uploads) {
    // SQLite refuses new bindings on a statement that has been stepped until it is reset, so this
    // comes before the binds. A failure at the third pair leaves the first two inserted unless the
    // caller's transaction rolls them back.
    statement->reset();
    statement->bind(1, path).bind(2, job);
    if (auto ran = statement->run(); !ran) return ran;
  }
  return {};
}

std::expected<void, std::string> mark_upload_ended(const Journal& journal, std::string_view path) {
  return run(journal, "DELETE FROM document_uploads WHERE path = ?1", [&](Statement& s) { s.bind(1, path); });
}

std::expected<std::vector<std::string>, std::string> uploads_under_way(const Journal& journal) {
  auto statement = Statement::prepare(journal.handle(), "SELECT path FROM document_uploads");
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::string> out;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back(statement->text(0));
  }
}

std::expected<void, std::string> dismiss_document(const Journal& journal, std::string_view path, std::uint64_t size,
                                                  std::uint64_t modified_ns) {
  return run(journal, "INSERT OR REPLACE INTO dismissed_documents(path, size, modified_ns) VALUES(?1, ?2, ?3)",
             [&](Statement& s) { s.bind(1, path).bind(2, size).bind(3, modified_ns); });
}

std::expected<std::unordered_map<std::string, DismissedDocument>, std::string> dismissed_documents(const Journal& journal) {
  auto statement = Statement::prepare(journal.handle(), "SELECT path, size, modified_ns FROM dismissed_documents");
  if (!statement) return std::unexpected(statement.error());
  std::unordered_map<std::string, DismissedDocument> out;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.emplace(statement->text(0), DismissedDocument{statement->number(1), statement->number(2)});
  }
}

std::expected<DocumentSyncStates, std::string> document_sync_states(const Journal& journal) {
  DocumentSyncStates out;
  auto synced = Statement::prepare(journal.handle(), "SELECT path, size, modified_ns FROM documents");
  if (!synced) return std::unexpected(synced.error());
  for (;;) {
    auto row = synced->step();
    if (!row) return std::unexpected(row.error());
    // Leaves only the loop, as the uploads are still to be read. A path can end up in both sets,
    // when a document synced before is being uploaded again.
    if (!*row) break;
    out.synced.emplace(synced->text(0), std::pair{synced->number(1), synced->number(2)});
  }
  auto uploads = uploads_under_way(journal);
  if (!uploads) return std::unexpected(uploads.error());
  for (auto& path : *uploads) out.uploading.insert(std::move(path));
  return out;
}

}  // namespace mirovane
