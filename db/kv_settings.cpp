// The key-value settings table: schema, read and upsert.
#include "db/kv_settings.hpp"

namespace zel::db {

namespace {
// Stores named texts in one table and reads them back. get_setting and save_setting each open a
// connection and create the table if needed, so they need no set-up call before them;
// query_setting uses the caller's connection and relies on the table being there.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "            key TEXT PRIMARY KEY,\n"
    "            value TEXT,\n"
    "            created_at TEXT DEFAULT CURRENT_TIMESTAMP,\n"
    "            updated_at TEXT DEFAULT CURRENT_TIMESTAMP\n"
    "        );";
}  // namespace

DbStatus ensure_settings_schema(const Connection& c) { return c.execute_batch(kSchema); }

Result<std::optional<std::string>> get_setting(const std::string& key) {
  auto c = open_database();
  if (!c) return err(db_error_text(c.take_error()));
  if (auto s = ensure_settings_schema(*c); !s) return err(db_error_text(s.take_error()));
  auto v = query_setting_value(*c, "SELECT value FROM settings WHERE key = ?1", {std::string_view(key)});
  if (!v) {
    // Only a missing row reads as nothing; a row whose value is NULL is a type error and is
    // returned as a failure.
    if (v.error().is_no_row()) return std::optional<std::string>{};
    return err(db_error_text(v.take_error()));
  }
  return std::optional<std::string>(v.take());
}

DbResult<std::optional<std::string>> query_setting(const Connection& c, std::string_view key) {
  return query_optional_text(c, "SELECT value FROM settings WHERE key = ?1 LIMIT 1", {key});
}

Status save_setting(const std::string& key, const std::string& value) {
  auto c = open_database();
  if (!c) return err(db_error_text(c.take_error()));
  if (auto s = ensure_settings_schema(*c); !s) return err(db_error_text(s.take_error()));
  auto count = query_count(*c, "SELECT COUNT(1) FROM settings WHERE key = ?1", {std::string_view(key)});
  if (!count) return err(db_error_text(count.take_error()));
  if (count.value() > 0) {
    // Here ?1 is the value and ?2 the key, the reverse of the INSERT below. created_at is not
    // touched, so it keeps the time of the first save.
    return to_status(c->execute("UPDATE settings SET value = ?1, updated_at = CURRENT_TIMESTAMP WHERE key = ?2",
                                {std::string_view(value), std::string_view(key)}));
  }
  return to_status(
      c->execute("INSERT INTO settings (key, value) VALUES (?1, ?2)", {std::string_view(key), std::string_view(value)}));
}

}  // namespace zel::db
