// The usage ledger table `ai_usage_events`: one row per priced call, kept by earlier versions of
// the program. This one only reads it, for the companion service; the table may be missing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace zel::db {

DbResult<bool> usage_events_table_exists(const Connection& c);

// Hands each row, newest first, to `take` with the names of its columns: those of `wanted` that
// the table has, in table order. A table that cannot be read, or a failing step, ends the walk
// quietly; so does a table with none of the wanted columns.
void for_each_usage_event(const Connection& c, std::span<const std::string> wanted,
                          const std::function<void(const Statement& row, const std::vector<std::string>& columns)>& take);

// What the sync diagnostics count; a count that cannot be read is 0.
struct UsageEventCounts {
  int64_t rows = 0;
  int64_t rows_with_cost = 0;
  int64_t replicate_rows = 0;
  int64_t replicate_rows_with_cost = 0;
  std::optional<std::string> latest_created_at;  // when the newest row's time is valid text
};
UsageEventCounts count_usage_events(const Connection& c);

}  // namespace zel::db
