// The usage ledger table: whether it is there, its rows for a sync batch, and its counts.
#include "db/usage_events.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zel::db {

// Reads the `ai_usage_events` table over the caller's connection. The existence check reports a
// missing table as false and a failed query as an error, while the row walk and the counts turn
// failures into no rows, zeros or an empty time. A caller that must tell a missing table from an
// empty one therefore needs the existence check.
DbResult<bool> usage_events_table_exists(const Connection& c) {
  auto name =
      query_optional_text(c, "SELECT name FROM sqlite_master WHERE type='table' AND name='ai_usage_events' LIMIT 1", {});
  if (name) return true;
  if (name.error().is_no_row()) return false;
  return name.take_error();
}

void for_each_usage_event(const Connection& c, std::span<const std::string> wanted,
                          const std::function<void(const Statement& row, const std::vector<std::string>& columns)>& take) {
  auto names = table_columns(c, "ai_usage_events");
  if (!names) return;
  // Only names from `wanted` that the table lists enter the statement text.
  std::vector<std::string> selected;
  // Looping over the table's names, not over `wanted`, gives table order and drops unknown names:
  // wanted provider, id, missing selects id, provider.
  for (const auto& n : *names)
    if (std::find(wanted.begin(), wanted.end(), n) != wanted.end()) selected.push_back(n);
  // An empty list would leave `SELECT FROM`, which is not valid SQL.
  if (selected.empty()) return;
  auto st = c.prepare(fmt::format("SELECT {} FROM ai_usage_events ORDER BY datetime(createdAt) DESC",
                                  fmt::join(selected, ", ")));
  if (!st) return;
  for (;;) {
    auto more = st->step();
    // The end of the rows and a failed step both stop here, so `take` may have seen only some of
    // the rows.
    if (!more || !more.value()) break;
    take(*st, selected);
  }
}

UsageEventCounts count_usage_events(const Connection& c) {
  auto count = [&](const char* sql) -> int64_t {
    auto n = query_count(c, sql, {});
    return n ? n.value() : 0;
  };
  UsageEventCounts n;
  n.rows = count("SELECT COUNT(1) FROM ai_usage_events");
  n.rows_with_cost = count("SELECT COUNT(1) FROM ai_usage_events WHERE costUsd IS NOT NULL");
  n.replicate_rows = count("SELECT COUNT(1) FROM ai_usage_events WHERE provider = 'replicate'");
  n.replicate_rows_with_cost =
      count("SELECT COUNT(1) FROM ai_usage_events WHERE provider = 'replicate' AND costUsd IS NOT NULL");
  // A createdAt that `datetime` cannot parse sorts as NULL, which SQLite puts last under DESC.
  if (auto st = c.prepare("SELECT createdAt FROM ai_usage_events ORDER BY datetime(createdAt) DESC LIMIT 1")) {
    auto more = st->step();
    if (more && more.value() && st->column_class(0) == StorageClass::Text) n.latest_created_at = st->text_if_valid(0);
  }
  return n;
}

}  // namespace zel::db
