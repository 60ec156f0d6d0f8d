// The SQLite connection: where the file lives, opening it, the error kinds with their texts,
// statements with bound parameters, typed column reads and the single-row query helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/json/json.hpp"
#include "model/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zel::db {

enum class ErrorKind {
  InvalidPath,
  CannotOpen,
  StatementAt,
  Sqlite,
  NoRow,
  ColumnType,
  Conversion,
  IntegerRange,
  ParamCount,
};

// A failure of the database layer; `text` is what a command answers with, unchanged.
struct DbError {
  ErrorKind kind = ErrorKind::Sqlite;
  std::string text;
  bool is_no_row() const { return kind == ErrorKind::NoRow; }
};

std::string db_error_text(DbError e);
DbError no_row_error();

template <class T>
class [[nodiscard]] DbResult {
 public:
  DbResult(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  DbResult(DbError e) : error_(std::move(e)) {}    // NOLINT(google-explicit-constructor)
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T take() { return std::move(*value_); }
  T* operator->() { return &*value_; }
  T& operator*() { return *value_; }
  const DbError& error() const { return error_; }
  DbError take_error() { return std::move(error_); }

 private:
  std::optional<T> value_;
  DbError error_;
};

struct Done {};
using DbStatus = DbResult<Done>;
inline DbStatus ok_status() { return Done{}; }

// The command-level form: the error's text alone.
template <class T>
Result<T> to_result(DbResult<T>&& r) {
  if (!r) return err(db_error_text(r.take_error()));
  return r.take();
}
inline Status to_status(DbStatus&& r) {
  if (!r) return err(db_error_text(r.take_error()));
  return {};
}

// A value bound to a positional parameter ?N.
using Param = std::variant<std::nullptr_t, int64_t, double, std::string_view>;

inline Param text_or_null(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return std::string_view(*s);
}
inline Param real_or_null(const std::optional<double>& d) {
  if (!d) return nullptr;
  return *d;
}
inline Param int_or_null(const std::optional<int64_t>& n) {
  if (!n) return nullptr;
  return *n;
}

// SQLite storage classes as the error texts name them.
enum class StorageClass { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };
std::string_view storage_class_name(StorageClass c);

class WriteTurn;

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<WriteTurn> turn = nullptr)
      : stmt_(stmt), db_(db), turn_(std::move(turn)) {}
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_), turn_(std::move(o.turn_)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds the values to ?1, ?2, ... after clearing earlier bindings; the number of values must
  // equal the statement's parameter count.
  // Copied texts may die before the statement runs; borrowed ones must outlive its last step.
  enum class Texts { Copied, Borrowed };
  DbStatus bind_all(const std::vector<Param>& values, Texts texts = Texts::Copied);
  // Steps once: true when a row is ready, false when the statement has finished.
  DbResult<bool> step();
  // Steps to completion, ignoring any rows.
  DbStatus run();
  void reset();

  int column_count() const;
  StorageClass column_class(int i) const;
  std::string column_name(int i) const;

  // Typed reads of the current row. Failures carry the column-type, conversion and range texts.
  DbResult<std::string> text(int i) const;
  DbResult<std::optional<std::string>> opt_text(int i) const;
  DbResult<double> real(int i) const;  // an integer reads as its double
  DbResult<std::optional<double>> opt_real(int i) const;
  DbResult<int32_t> i32(int i) const;
  DbResult<std::optional<int32_t>> opt_i32(int i) const;
  DbResult<int64_t> i64(int i) const;
  DbResult<std::optional<int64_t>> opt_i64(int i) const;
  // The same reads without a copy: the view is valid until the statement steps again.
  DbResult<std::string_view> text_view(int i) const;
  DbResult<std::optional<std::string_view>> opt_text_view(int i) const;
  // Raw access for lenient readers: the text when the column holds valid UTF-8 text.
  std::optional<std::string> text_if_valid(int i) const;
  int64_t raw_int(int i) const;

  DbError type_error(int i) const;
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  DbResult<std::string_view> checked_text(int i) const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::shared_ptr<WriteTurn> turn_;  // shared: a statement may outlive its connection's object
};

// One connection, owned by one operation on one thread; closed when it goes out of scope.
//
// The writes of this process to one database file take their turns in the order they ask: a
// statement that may write waits for the writes of the other connections of the process to the
// same file, however long they queue (up to kWriterQueueWait), and holds its turn until its
// transaction ends. SQLite's 5-second busy timeout is then left to waits on other processes.
class Connection {
 public:
  Connection();
  explicit Connection(sqlite3* db);
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  DbResult<Statement> prepare(std::string_view sql) const;
  // Prepares, binds and runs one statement to completion.
  DbStatus execute(std::string_view sql, const std::vector<Param>& values = {}) const;
  // Runs every statement of a text of several statements, without parameters.
  DbStatus execute_batch(std::string_view sql) const;

  // Runs `body` inside one IMMEDIATE transaction: committed when it succeeds, rolled back when
  // it fails.
  template <class Body>
  DbStatus transaction(Body&& body) const {
    if (auto s = execute("BEGIN IMMEDIATE"); !s) return s;
    DbStatus r = body();
    if (!r) {
      (void)execute("ROLLBACK");
      return r;
    }
    if (auto c = execute("COMMIT"); !c) {
      (void)execute("ROLLBACK");
      return c;
    }
    return ok_status();
  }

  // Runs `body` as one commit: inside a transaction of its own, or as part of the one the
  // connection has open (which then commits it with the rest).
  template <class Body>
  DbStatus together(Body&& body) const {
    if (in_transaction()) return body();
    return transaction(std::forward<Body>(body));
  }
  bool in_transaction() const;

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::shared_ptr<WriteTurn> turn_;
};

// How long a write waits for the writes queued before it in this process.
inline constexpr std::chrono::seconds kWriterQueueWait{120};

// The error value of SQLite's latest failure on `db`; `sql` names the statement when it failed
// to compile.
DbError sqlite_error(sqlite3* db, int rc, std::string_view sql = {});

// The nearest folder at or above `start` holding both "package.json" and "pnpm-workspace.yaml".
std::optional<std::filesystem::path> find_project_root(const std::filesystem::path& start);

// Where the database file is: "prisma/zel.db" under the project root when there is one,
// otherwise "zel.db" in the data folder. `in_data_dir` tells which rule applied.
struct DatabaseLocation {
  std::filesystem::path path;
  bool in_data_dir = false;
};
DbResult<DatabaseLocation> database_location();

// A fresh connection with the fixed open flags, extended result codes, a 5000 ms busy timeout
// and foreign keys off.
DbResult<Connection> open_database();
// The same on an explicit path (used by open_database and by tests).
DbResult<Connection> open_database_at(const std::filesystem::path& path);

// Single-row queries: column 0 of the first row. No row is the NoRow error.
DbResult<int64_t> query_count(const Connection& c, std::string_view sql, const std::vector<Param>& values);
DbResult<std::optional<std::string>> query_optional_text(const Connection& c, std::string_view sql,
                                                         const std::vector<Param>& values);
DbResult<std::string> query_setting_value(const Connection& c, std::string_view sql, const std::vector<Param>& values);

// True when every element is a non-blank string naming an existing file or folder; stops at the
// first element that fails.
bool all_json_paths_exist(const std::vector<json::Value>& values);

// The names of a table's columns as "PRAGMA table_info" lists them.
DbResult<std::vector<std::string>> table_columns(const Connection& c, std::string_view table);

// One column that a migration adds when a table lacks it.
struct ColumnAddition {
  std::string name;
  std::string statement;  // the whole "ALTER TABLE ... ADD COLUMN ..." text
};

// Creates a table and adds the listed columns that it lacks, in order. When an addition fails
// because another connection added the column meanwhile, the column list is read again and the
// step goes on.
DbStatus ensure_table(const Connection& c, std::string_view table, std::string_view create_sql,
                      const std::vector<ColumnAddition>& additions);

// After an operation that handled a value of many megabytes, hands the memory freed meanwhile
// back to the system: a worker thread's heap otherwise keeps its high-water mark for good.
constexpr size_t kLargeValueBytes = size_t{4} << 20;
void return_freed_memory(size_t bytes_handled);

}  // namespace zel::db
