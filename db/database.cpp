// The SQLite connection, its error texts, typed column reads and the single-row query helpers.
#include "db/database.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/log.hpp"
#include "model/text.hpp"
#include "platform/folders.hpp"

namespace zel::db {

namespace fs = std::filesystem;

// Opens the SQLite database and wraps its connections and statements so that failures come back as
// DbError values. open_database picks the file, and open_database_at sets up the connection.
// Statements made from a connection share its WriteTurn, which Statement::step asks before running
// and tells afterwards; through it the writers of one file in this process queue up in order
// instead of colliding on SQLite's lock. Column readers check the storage class before they
// convert. The query helpers and schema steps at the end are built on these parts.
std::string db_error_text(DbError e) { return std::move(e.text); }

DbError no_row_error() { return DbError{ErrorKind::NoRow, "Query returned no rows"}; }

std::string_view storage_class_name(StorageClass c) {
  switch (c) {
    case StorageClass::Integer: return "Integer";
    case StorageClass::Real: return "Real";
    case StorageClass::Text: return "Text";
    case StorageClass::Blob: return "Blob";
    case StorageClass::Null: return "Null";
  }
  // Reached only by a value outside the enumerators.
  return "Null";
}

// Must follow the failed call directly, since sqlite3_errmsg describes the connection's latest
// error. Without a connection the text comes from rc alone.
DbError sqlite_error(sqlite3* db, int rc, std::string_view sql) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The low byte is the primary code; extended codes carry details above it. When SQLite knows the
  // place, the text names it: selecting an unknown column x with "SELECT x FROM t" gives "no such
  // column: x in SELECT x FROM t at offset 7".
  if (!sql.empty() && (rc & 0xff) == SQLITE_ERROR && db) {
    int offset = sqlite3_error_offset(db);
    if (offset >= 0) {
      return DbError{ErrorKind::StatementAt, fmt::format("{} in {} at offset {}", msg, sql, offset)};
    }
  }
  return DbError{ErrorKind::Sqlite, std::move(msg)};
}

namespace {

// Describes the first invalid UTF-8 sequence of `s`, or nothing when `s` is valid.
std::optional<std::string> utf8_fault(std::string_view s) {
  auto fault = first_utf8_fault(s);
  if (!fault) return std::nullopt;
  if (fault->truncated) return fmt::format("incomplete utf-8 byte sequence from index {}", fault->index);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->len, fault->index);
}

bool entry_exists(const fs::path& p) {
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone does not exist here.
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writers' turns

namespace {

// The writers of one database file in this process, served in the order they asked.
class WriterQueue {
 public:
  // Waits until the turn is free and this caller's ticket is at the front; false means the
  // deadline passed first. A true result has to be matched by one leave().
  bool enter(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t me = next_++;
    waiting_.push_back(me);
    if (!cv_.wait_until(lock, deadline, [&] { return !busy_ && waiting_.front() == me; })) {
      // The ticket must go, as one left behind would block the queue once it reached the front.
      // The others are woken because the next in line may now be able to enter.
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), me));
      cv_.notify_all();
      return false;
    }
    waiting_.pop_front();
    busy_ = true;
    // Kept so that a second connection on the same thread can tell that waiting would never end.
    holder_ = std::this_thread::get_id();
    return true;
  }
  void leave() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      busy_ = false;
      holder_ = {};
    }
    // Wakes all waiters: the predicate holds just for the front ticket, and notify_one could wake
    // a different thread, which would go back to sleep.
    cv_.notify_all();
  }
  bool held_by_this_thread() {
    std::lock_guard<std::mutex> lock(mu_);
    return busy_ && holder_ == std::this_thread::get_id();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Tickets in the order of asking; the holder's own has already been taken out.
  std::deque<uint64_t> waiting_;
  uint64_t next_ = 0;
  bool busy_ = false;
  std::thread::id holder_;
};

// One queue per database file, shared by every connection of the process to it.
std::shared_ptr<WriterQueue> writer_queue_for(const char* file) {
  if (!file || !*file) return nullptr;  // a private in-memory or temporary database
  static std::mutex mu;
  // Weak pointers, so a queue lives as long as some connection's turn refers to it and the map
  // does not keep it alive.
  static std::unordered_map<std::string, std::weak_ptr<WriterQueue>> queues;
  std::lock_guard<std::mutex> lock(mu);
  // Entries of closed databases are swept once the map has more than 64, so a process that opens
  // many files does not grow it without end.
  if (queues.size() > 64) std::erase_if(queues, [](const auto& q) { return q.second.expired(); });
  // For a new file this inserts an empty weak pointer, whose lock() gives null and leads to a new
  // queue.
  std::weak_ptr<WriterQueue>& slot = queues[file];
  std::shared_ptr<WriterQueue> q = slot.lock();
  if (!q) {
    q = std::make_shared<WriterQueue>();
    slot = q;
  }
  return q;
}

bool starts_with_create(const char* sql) {
  while (*sql == ' ' || *sql == '\t' || *sql == '\n' || *sql == '\r') ++sql;
  // Compares six characters without regard to case. A statement that starts with an SQL comment is
  // not recognised and takes the queue like other writes.
  return ::sqlite3_strnicmp(sql, "CREATE", 6) == 0;
}

}  // namespace

// A connection's place among the writers of its file: taken by the first statement that may
// write, kept until the connection's transaction is over.
class WriteTurn {
 public:
  WriteTurn(sqlite3* db, std::shared_ptr<WriterQueue> queue) : db_(db), queue_(std::move(queue)) {}
  // Gives the turn back even when a connection goes away in the middle of a transaction.
  ~WriteTurn() { release(); }

  // The connection is closed: what is left of it goes when its last statement does.
  void close() {
    closed_ = true;
    release();
  }
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;

  // Called ahead of each step. It takes the turn at the first step that may write, and later steps
  // pass at once because held_ is set. An error means that the statement must not be run.
  DbStatus before_step(sqlite3_stmt* stmt) {
    if (held_ || closed_ || !queue_ || sqlite3_stmt_readonly(stmt)) return ok_status();
    // The schema steps of every operation ("CREATE ... IF NOT EXISTS") nearly always find their
    // table and write nothing; queueing them would make every read wait behind the writes.
    if (starts_with_create(sqlite3_sql(stmt))) return ok_status();
    // A connection that is reading already would keep the writer ahead of it from committing
    // while it waited; and a thread whose own write holds the turn would wait for itself. Both
    // are left to SQLite's busy timeout, as without the queue.
    if (!sqlite3_get_autocommit(db_) || other_statement_running(stmt) || queue_->held_by_this_thread())
      return ok_status();
    // The wait is bounded, and running out of time gives the same text that SQLite uses for a
    // locked database.
    if (!queue_->enter(std::chrono::steady_clock::now() + kWriterQueueWait))
      return DbError{ErrorKind::Sqlite, "database is locked"};
    held_ = true;
    return ok_status();
  }

  // Gives the turn back once no transaction of the connection is open and no writing statement
  // is under way.
  void after_step() {
    // Autocommit is off between BEGIN and COMMIT. After BEGIN IMMEDIATE the turn therefore stays
    // held through the inserts, and the step that runs COMMIT finds autocommit on again and lets
    // it go.
    if (!held_ || closed_ || !sqlite3_get_autocommit(db_)) return;
    // An INSERT with RETURNING that has handed out its first row, for example, is still busy and
    // still writing, so the turn has to stay.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
      if (sqlite3_stmt_busy(s) && !sqlite3_stmt_readonly(s)) return;
    release();
  }

  void release() {
    if (!held_) return;
    // Cleared before leaving, so a second release does nothing and cannot free a turn that another
    // connection holds by then.
    held_ = false;
    queue_->leave();
  }

 private:
  bool other_statement_running(sqlite3_stmt* stmt) const {
    // Walks the connection's prepared statements. The one about to be stepped is left out, since
    // it is not what would hold a read open.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
      if (s != stmt && sqlite3_stmt_busy(s)) return true;
    return false;
  }

  sqlite3* db_;
  std::shared_ptr<WriterQueue> queue_;
  // True from a successful enter() until release(). It has no lock of its own, so a connection and
  // its statements belong to one thread at a time.
  bool held_ = false;
  // Once set, db_ is not touched again: the handle may be freed when the last statement is
  // finalized.
  bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Statement

Statement& Statement::operator=(Statement&& o) noexcept {
  // The old statement is finalized before its turn is told, so that it no longer counts as
  // running. The moved-from statement keeps a null stmt_, which its destructor skips.
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    if (turn_) turn_->after_step();
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
    turn_ = std::move(o.turn_);
  }
  return *this;
}

// A statement may outlive its Connection: the shared turn_ keeps the WriteTurn alive, and its
// closed_ flag stops after_step from using the handle.
Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
  if (turn_ && stmt_) turn_->after_step();
}

DbStatus Statement::bind_all(const std::vector<Param>& values, Texts texts) {
  // SQLite refuses to bind to a statement that is under way, so it is reset first; clearing drops
  // the values of the previous row.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  int needed = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int64_t>(values.size()) != needed) {
    // The reported count stops at one more than needed: five values for two parameters read "Got
    // 3, needed 2", one value reads "Got 1, needed 2".
    size_t got = std::min<size_t>(values.size(), static_cast<size_t>(needed) + 1);
    return DbError{ErrorKind::ParamCount,
                   fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", got, needed)};
  }
  for (int i = 0; i < needed; ++i) {
    const Param& v = values[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    // SQLite numbers parameters from 1, the vector from 0.
    if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(stmt_, i + 1);
    else if (auto* n = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(stmt_, i + 1, *n);
    else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(stmt_, i + 1, *d);
    else {
      auto sv = std::get<std::string_view>(v);
      // SQLITE_STATIC makes SQLite read the caller's bytes in place, so borrowed text must stay
      // alive until the statement is finished or bound again. Copied text may go right after this
      // call.
      rc = sqlite3_bind_text64(stmt_, i + 1, sv.data(), sv.size(),
                               texts == Texts::Copied ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  }
  return ok_status();
}

// True means that a row is ready to read, false that the statement is finished. The turn is looked
// at after a failed step too, so an error outside a transaction does not keep it.
DbResult<bool> Statement::step() {
  if (turn_) {
    if (auto s = turn_->before_step(stmt_); !s) return s.take_error();
  }
  int rc = sqlite3_step(stmt_);
  if (turn_) turn_->after_step();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(db_, rc);
}

DbStatus Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return r.take_error();
    if (!r.value()) return ok_status();
  }
}

// Resetting ends a statement that was left in the middle, which may have been the last thing
// holding the write turn.
void Statement::reset() {
  sqlite3_reset(stmt_);
  if (turn_) turn_->after_step();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// The cast relies on the enumerators having the same numbers as SQLite's type codes.
StorageClass Statement::column_class(int i) const { return static_cast<StorageClass>(sqlite3_column_type(stmt_, i)); }

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? n : "";
}

// Must be called while the row is current, because it reads the storage class again for the text,
// as in "Invalid column type Text at index: 7, name: durationSec".
DbError Statement::type_error(int i) const {
  return DbError{ErrorKind::ColumnType, fmt::format("Invalid column type {} at index: {}, name: {}",
                                                    storage_class_name(column_class(i)), i, column_name(i))};
}

// The text is fetched before its byte count, because fetching may convert the value and change the
// length. The view points into SQLite's memory and ends with the next step, reset or finalize.
DbResult<std::string_view> Statement::checked_text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  int len = sqlite3_column_bytes(stmt_, i);
  std::string_view sv(p ? p : "", static_cast<size_t>(len));
  if (auto fault = utf8_fault(sv)) {
    return DbError{ErrorKind::Conversion, fmt::format("Conversion error from type Text at index: {}, {}", i, *fault)};
  }
  return sv;
}

DbResult<std::string_view> Statement::text_view(int i) const {
  // Checked before the text is fetched: SQLite would otherwise turn a number into text silently.
  if (column_class(i) != StorageClass::Text) return type_error(i);
  return checked_text(i);
}

// NULL becomes an empty optional; other non-text values remain an error, as in text_view.
DbResult<std::optional<std::string_view>> Statement::opt_text_view(int i) const {
  auto c = column_class(i);
  if (c == StorageClass::Null) return std::optional<std::string_view>{};
  if (c != StorageClass::Text) return type_error(i);
  auto t = checked_text(i);
  if (!t) return t.take_error();
  return std::optional<std::string_view>(t.value());
}

// Copies the view, so the result stays valid after the statement moves on.
DbResult<std::string> Statement::text(int i) const {
  auto t = text_view(i);
  if (!t) return t.take_error();
  return std::string(t.value());
}

DbResult<std::optional<std::string>> Statement::opt_text(int i) const {
  auto t = opt_text_view(i);
  if (!t) return t.take_error();
  if (!t.value()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(*t.value()));
}

// Whole numbers are accepted as well, so a stored integer 10 reads as 10.0. Text and NULL are
// errors.
DbResult<double> Statement::real(int i) const {
  auto c = column_class(i);
  if (c == StorageClass::Real) return sqlite3_column_double(stmt_, i);
  if (c == StorageClass::Integer) return static_cast<double>(sqlite3_column_int64(stmt_, i));
  return type_error(i);
}

DbResult<std::optional<double>> Statement::opt_real(int i) const {
  if (column_class(i) == StorageClass::Null) return std::optional<double>{};
  auto r = real(i);
  if (!r) return r.take_error();
  return std::optional<double>(r.value());
}

DbResult<int32_t> Statement::i32(int i) const {
  if (column_class(i) != StorageClass::Integer) return type_error(i);
  int64_t v = sqlite3_column_int64(stmt_, i);
  // Checked on the 64-bit value, so 2147483647 passes and 2147483648 is an error instead of
  // wrapping to a negative number.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return DbError{ErrorKind::IntegerRange, fmt::format("Integer {} out of range at index {}", v, i)};
  }
  return static_cast<int32_t>(v);
}

DbResult<std::optional<int32_t>> Statement::opt_i32(int i) const {
  if (column_class(i) == StorageClass::Null) return std::optional<int32_t>{};
  auto r = i32(i);
  if (!r) return r.take_error();
  return std::optional<int32_t>(r.value());
}

DbResult<int64_t> Statement::i64(int i) const {
  if (column_class(i) != StorageClass::Integer) return type_error(i);
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, i));
}

DbResult<std::optional<int64_t>> Statement::opt_i64(int i) const {
  if (column_class(i) == StorageClass::Null) return std::optional<int64_t>{};
  auto r = i64(i);
  if (!r) return r.take_error();
  return std::optional<int64_t>(r.value());
}

// For callers that can do without the value: a wrong type and broken UTF-8 both give nothing
// instead of an error.
std::optional<std::string> Statement::text_if_valid(int i) const {
  if (column_class(i) != StorageClass::Text) return std::nullopt;
  auto t = checked_text(i);
  if (!t) return std::nullopt;
  return std::string(t.value());
}

// Without a type check: SQLite converts by its own rules, so NULL reads as 0 and the text "12abc"
// as 12.
int64_t Statement::raw_int(int i) const { return sqlite3_column_int64(stmt_, i); }

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection() = default;

// The source is left without a handle, so its destructor closes nothing. Statements prepared
// earlier share the turn that moves along and keep working.
Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)), turn_(std::move(o.turn_)) {}

Connection::Connection(sqlite3* db)
    : db_(db), turn_(db ? std::make_shared<WriteTurn>(db, writer_queue_for(sqlite3_db_filename(db, "main"))) : nullptr) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // sqlite3_close_v2 accepts statements that are still open and frees the handle after the last
    // of them. Closing comes before giving up the turn, so that with no statement left the locks
    // are gone when the next writer wakes.
    if (db_) sqlite3_close_v2(db_);
    if (turn_) turn_->close();
    db_ = std::exchange(o.db_, nullptr);
    turn_ = std::move(o.turn_);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
  if (turn_) turn_->close();
}

DbResult<Statement> Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a zero byte. Text after the first
  // statement is not compiled; execute_batch is there for several.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return sqlite_error(db_, rc, sql);
  }
  return Statement(stmt, db_, turn_);
}

DbStatus Connection::execute(std::string_view sql, const std::vector<Param>& values) const {
  auto st = prepare(sql);
  if (!st) return st.take_error();
  // The statement ends before the values do: a save of many megabytes is not copied again.
  if (auto b = st->bind_all(values, Statement::Texts::Borrowed); !b) return b;
  return st->run();
}

bool Connection::in_transaction() const { return db_ != nullptr && !sqlite3_get_autocommit(db_); }

// Compiles a statement only after the one before it has run, so an index can name a table created
// earlier in the batch. It opens no transaction: when one fails, those before it stay unless the
// caller rolls back.
DbStatus Connection::execute_batch(std::string_view sql) const {
  std::string_view rest = sql;
  while (!rest.empty()) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
      if (stmt) sqlite3_finalize(stmt);
      return sqlite_error(db_, rc, rest);
    }
    // tail points just past the compiled statement within the same text, so the difference is the
    // number of bytes used.
    size_t used = tail ? static_cast<size_t>(tail - rest.data()) : rest.size();
    rest.remove_prefix(used);
    if (!stmt) continue;  // white space or a comment
    Statement s(stmt, db_, turn_);
    if (auto r = s.run(); !r) return r;
  }
  return ok_status();
}

// ---------------------------------------------------------------------------------------------
// Location and opening

std::optional<fs::path> find_project_root(const fs::path& start) {
  // Climbs from start to the first folder that holds both marker files: from /a/app/src/x it finds
  // /a/app when they lie there. The root is its own parent and a bare relative name has an empty
  // one; both end the search.
  fs::path dir = start;
  for (;;) {
    if (entry_exists(dir / "package.json") && entry_exists(dir / "pnpm-workspace.yaml")) return dir;
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = parent;
  }
}

DbResult<DatabaseLocation> database_location() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) {
    log_error(fmt::format("Failed to get current directory: {}", ec.message()));
    return DbError{ErrorKind::InvalidPath, "Invalid path: current directory"};
  }
  // The project folder wins over the data folder, so a program started inside a project uses that
  // project's database even when a data folder exists.
  if (auto root = find_project_root(cwd)) return DatabaseLocation{*root / "prisma" / "zel.db", false};
  // An installed program has no project folder above it: its database lives in the data folder.
  if (auto data = platform::app_data_dir()) return DatabaseLocation{*data / "zel.db", true};
  log_error("Could not find project root (package.json + pnpm-workspace.yaml) in ancestors");
  return DbError{ErrorKind::InvalidPath, "Invalid path: project root"};
}

namespace {

// The data folder is private to the user: folder 0700, database file 0600 (SQLite gives its
// side files the mode of the database file).
void prepare_private_location(const fs::path& file) {
  fs::path dir = file.parent_path();
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    // Just the last folder gets mode 0700; folders above it are made with the usual mode, and an
    // existing folder keeps the one it has.
    fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
  }
  // Created ahead of SQLite, which would otherwise choose a wider mode. O_EXCL leaves an existing
  // file alone, and an empty file is a valid empty database. A failure is ignored here because
  // opening the database will report it.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

DbResult<Connection> open_database_at(const fs::path& path) {
  std::string utf8 = path.string();
  if (utf8_fault(utf8)) return DbError{ErrorKind::InvalidPath, "Invalid path: " + utf8};
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(utf8.c_str(), &raw, flags, nullptr);
  // Wrapped before rc is tested, because SQLite usually hands out a handle even when opening
  // fails, and that handle has to be closed on the early returns too.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) return DbError{ErrorKind::CannotOpen, msg + ": " + utf8};
    return DbError{ErrorKind::Sqlite, msg};
  }
  if ((rc = sqlite3_extended_result_codes(raw, 1)) != SQLITE_OK) return sqlite_error(raw, rc);
  // Milliseconds that SQLite retries on a locked file. It covers writers in other processes and
  // the statements that before_step lets past the queue.
  if ((rc = sqlite3_busy_timeout(raw, 5000)) != SQLITE_OK) return sqlite_error(raw, rc);
  // Set on each connection, since SQLite keeps this switch per connection and not in the file.
  if (auto s = conn.execute("PRAGMA foreign_keys = OFF"); !s) return s.take_error();
  return conn;
}

DbResult<Connection> open_database() {
  auto loc = database_location();
  if (!loc) return loc.take_error();
  log_info(fmt::format("Opening database at: {}", loc->path.string()));
  if (loc->in_data_dir) prepare_private_location(loc->path);
  return open_database_at(loc->path);
}

// ---------------------------------------------------------------------------------------------
// Single-row queries

namespace {

// Returns the statement still standing on its first row, so the caller can read the columns from
// it. No row is an error, and further rows are ignored.
DbResult<Statement> first_row(const Connection& c, std::string_view sql, const std::vector<Param>& values) {
  auto st = c.prepare(sql);
  if (!st) return st.take_error();
  if (auto b = st->bind_all(values); !b) return b.take_error();
  auto row = st->step();
  if (!row) return row.take_error();
  if (!row.value()) return no_row_error();
  return st.take();
}

}  // namespace

// The first column must be an integer; NULL or text is a type error, not 0.
DbResult<int64_t> query_count(const Connection& c, std::string_view sql, const std::vector<Param>& values) {
  auto st = first_row(c, sql, values);
  if (!st) return st.take_error();
  return st->i64(0);
}

// Tells two cases apart: a row holding NULL gives an empty optional, no row at all gives the NoRow
// error.
DbResult<std::optional<std::string>> query_optional_text(const Connection& c, std::string_view sql,
                                                         const std::vector<Param>& values) {
  auto st = first_row(c, sql, values);
  if (!st) return st.take_error();
  return st->opt_text(0);
}

// NULL is a type error here, unlike in query_optional_text.
DbResult<std::string> query_setting_value(const Connection& c, std::string_view sql,
                                          const std::vector<Param>& values) {
  auto st = first_row(c, sql, values);
  if (!st) return st.take_error();
  return st->text(0);
}

// ---------------------------------------------------------------------------------------------
// Path test

bool all_json_paths_exist(const std::vector<json::Value>& values) {
  for (const auto& v : values) {
    // One entry that is not a string, is blank or names nothing on disk makes the answer false. An
    // empty list gives true.
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    if (trim_unicode(s).empty()) return false;
    if (!entry_exists(fs::path(s))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Schema steps

DbResult<std::vector<std::string>> table_columns(const Connection& c, std::string_view table) {
  // A table name cannot be bound as a parameter, so it goes into the text and must come from the
  // program itself. An unknown table gives an empty list, not an error.
  auto st = c.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!st) return st.take_error();
  std::vector<std::string> names;
  for (;;) {
    auto row = st->step();
    if (!row || !row.value()) break;  // a failing step ends the list with the names read so far
    // Column 1 of table_info is the column's name.
    if (auto name = st->text_if_valid(1)) names.push_back(std::move(*name));
  }
  return names;
}

// Brings an older table up to date: creates it if absent, then runs the statement of each addition
// whose column is not there yet. A repeated call finds the columns and changes nothing.
DbStatus ensure_table(const Connection& c, std::string_view table, std::string_view create_sql,
                      const std::vector<ColumnAddition>& additions) {
  if (auto s = c.execute_batch(create_sql); !s) return s;
  auto cols = table_columns(c, table);
  if (!cols) return cols.take_error();
  auto has = [](const std::vector<std::string>& names, std::string_view n) {
    for (const auto& x : names)
      if (x == n) return true;
    return false;
  };
  for (const auto& add : additions) {
    if (has(*cols, add.name)) continue;
    auto s = c.execute(add.statement);
    if (s) continue;
    // Another connection may have added the same column in the meantime.
    auto again = table_columns(c, table);
    // The error counts as success when the column is there after all, and the fresh list then
    // serves the remaining additions. Otherwise the first error is returned.
    if (again && has(*again, add.name)) {
      cols = again.take();
      continue;
    }
    return s;
  }
  return ok_status();
}

void return_freed_memory(size_t bytes_handled) {
  // malloc_trim hands free heap pages back to the system. It walks the heap, so small values are
  // not worth the call.
  if (bytes_handled >= kLargeValueBytes) ::malloc_trim(0);
}

}  // namespace zel::db
