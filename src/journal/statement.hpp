// SQLite statements for the journal's areas: prepared once, bound, stepped, finalised when they go.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace mirovane::journal {

/// The database's text for its last failure.
std::string error_text(sqlite3* db);

class Statement {
 public:
  /// The statement, or the database's text when the SQL cannot be prepared.
  static std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept {
    if (this != &other) {
      sqlite3_finalize(stmt_);
      db_ = other.db_;
      stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  /// Parameters by position, from 1.
  Statement& bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, std::uint64_t number) {
    sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(number));
    return *this;
  }

  /// The next row: true when there is one, false at the end; the database's text on failure.
  std::expected<bool, std::string> step();
  /// Steps to the end (a statement without rows).
  std::expected<void, std::string> run();
  /// Starts again with the same statement (bindings cleared).
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  /// A column of the current row: text (empty for NULL) or a number (0 for NULL or a negative).
  std::string text(int column) const;
  std::uint64_t number(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace mirovane::journal
