// The kept identities of stored recording paths: schema, the writers' record and the reads.
#include "db/recording_identities.hpp"

#include <sys/stat.h>

#include <functional>

#include "model/text.hpp"

namespace zel::db {

namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS recording_identities (\n"
    "            path TEXT PRIMARY KEY,\n"
    "            device INTEGER NOT NULL,\n"
    "            inode INTEGER NOT NULL,\n"
    "            real_path TEXT NOT NULL,\n"
    "            recorded_at TEXT DEFAULT CURRENT_TIMESTAMP\n"
    "        );";

// SQLite's integers are signed: the unsigned numbers are kept by their bits.
int64_t as_stored(uint64_t v) { return static_cast<int64_t>(v); }
// The round trip is exact: 2^64 - 1 is stored as -1 and read back as 2^64 - 1.
uint64_t as_read(int64_t v) { return static_cast<uint64_t>(v); }

// Binds key, device, inode and real path as ?1 to ?4, so each `sql` passed in must use that order.
// `of` answers nothing to leave a path's row as it is. The first failure ends the loop, and no
// transaction is opened here: whether earlier rows stay is up to the caller's.
DbStatus keep(const Connection& c, std::string_view sql, const std::vector<std::string>& paths,
              const std::function<std::optional<std::pair<FileIdentity, std::string>>(std::string_view)>& of) {
  if (auto s = ensure_recording_identities_schema(c); !s) return s;
  auto st = c.prepare(sql);
  if (!st) return st.take_error();
  for (const auto& p : paths) {
    const std::string_view key = recording_key(p);
    if (key.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) continue;
    auto found = of(key);
    if (!found) continue;
    // The bound views point into `paths` and `found`, which both live until the statement has run.
    if (auto b = st->bind_all({key, as_stored(found->first.device), as_stored(found->first.inode),
                               std::string_view(found->second)});
        !b)
      return b;
    if (auto r = st->run(); !r) return r;
  }
  return ok_status();
}

// Whether the table is surely absent (a database that never kept an identity): a read that
// fails for that reason finds nothing kept, one that fails otherwise is an error.
bool table_absent(const Connection& c) {
  // A count that itself fails answers false, so the caller reports its own first error.
  auto n = query_count(c, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'recording_identities'",
                       {});
  return n && n.value() == 0;
}

}  // namespace

DbStatus ensure_recording_identities_schema(const Connection& c) { return c.execute_batch(kSchema); }

std::string_view recording_key(std::string_view stored) {
  // Only the seven characters of the prefix go; nothing is decoded. The result is a view into the
  // argument, which must outlive it.
  if (stored.starts_with("file://")) stored.remove_prefix(7);
  return stored;
}

DbStatus keep_recording_identities(const Connection& c, const std::vector<std::string>& paths) {
  // The update sets recorded_at itself, because a column default applies only when a row is
  // inserted.
  return keep(c,
              "INSERT INTO recording_identities (path, device, inode, real_path) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT(path) DO UPDATE SET device = excluded.device, inode = excluded.inode, "
              "real_path = excluded.real_path, recorded_at = CURRENT_TIMESTAMP",
              paths, [](std::string_view key) -> std::optional<std::pair<FileIdentity, std::string>> {
                auto named = resolve_path(std::string(key));
                if (!named || !S_ISREG(named->st.st_mode)) return std::nullopt;
                return std::pair{identity_of(named->st), to_utf8_lossy(named->real_path.string())};
              });
}

// The disk is not consulted: all the given paths get the same identity. DO NOTHING also leaves the
// recorded_at of an existing row alone.
DbStatus keep_first_recording_identity(const Connection& c, const std::vector<std::string>& paths,
                                       const FileIdentity& identity, std::string_view real_path) {
  const std::string real(real_path);
  return keep(c,
              "INSERT INTO recording_identities (path, device, inode, real_path) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT(path) DO NOTHING",
              paths, [&](std::string_view) { return std::optional(std::pair{identity, real}); });
}

DbResult<std::unordered_map<std::string, FileIdentity>> recording_identities(const Connection& c) {
  std::unordered_map<std::string, FileIdentity> out;
  // A database that never kept one has no table yet: nothing is kept.
  auto st = c.prepare("SELECT path, device, inode FROM recording_identities");
  // The absence test runs only after a failed prepare, so a normal read costs no extra query.
  if (!st) {
    if (table_absent(c)) return out;
    return st.take_error();
  }
  for (;;) {
    auto row = st->step();
    if (!row) return row.take_error();
    if (!row.value()) break;
    // SQLite allows NULL in a TEXT primary key, so a row without a readable path is skipped.
    if (auto p = st->text_if_valid(0))
      out.insert_or_assign(std::move(*p), FileIdentity{as_read(st->raw_int(1)), as_read(st->raw_int(2))});
  }
  return out;
}

DbResult<std::optional<FileIdentity>> recording_identity(const Connection& c, std::string_view stored) {
  auto st = c.prepare("SELECT device, inode FROM recording_identities WHERE path = ?1");
  if (!st) {
    if (table_absent(c)) return std::optional<FileIdentity>();
    return st.take_error();
  }
  if (auto b = st->bind_all({recording_key(stored)}); !b) return b.take_error();
  auto row = st->step();
  if (!row) return row.take_error();
  if (!row.value()) return std::optional<FileIdentity>();
  return std::optional(FileIdentity{as_read(st->raw_int(0)), as_read(st->raw_int(1))});
}

}  // namespace zel::db
