// The usage ledger table: a missing table, the rows with the wanted columns, and the counts.
#include "db/usage_events.hpp"

#include <gtest/gtest.h>

#include "db/test_fixture.hpp"

namespace zel::db {
namespace {

// Checks the ledger reads against tables built by hand in the test database. `walk` flattens the
// rows handed to the callback into strings, so one comparison covers row order, column choice and
// column order together. The tests cover a missing table first, then three rows with mixed
// providers and costs.
class UsageEventsTest : public testing::DbTest {
 protected:
  // Each row's values as text, in the order the walk hands them over.
  std::vector<std::string> walk(const std::vector<std::string>& wanted) {
    auto c = raw();
    std::vector<std::string> out;
    for_each_usage_event(c, wanted, [&](const Statement& row, const std::vector<std::string>& columns) {
      std::string line;
      // Statement column i belongs to `columns[i]`, because the query selects exactly that list in
      // that order. Text that is not valid shows as "?".
      for (int i = 0; i < int(columns.size()); ++i)
        line += (i ? " " : "") + columns[size_t(i)] + "=" + row.text_if_valid(i).value_or("?");
      out.push_back(line);
    });
    return out;
  }
};

TEST_F(UsageEventsTest, AMissingTableIsNoneAndReadsAsNothing) {
  auto c = raw();
  EXPECT_FALSE(usage_events_table_exists(c).value());
  // The failed column lookup or empty column list must end the walk without calling back.
  EXPECT_TRUE(walk({"id"}).empty());
  UsageEventCounts n = count_usage_events(c);
  EXPECT_EQ(n.rows, 0);
  EXPECT_EQ(n.replicate_rows_with_cost, 0);
  EXPECT_FALSE(n.latest_created_at.has_value());
}

TEST_F(UsageEventsTest, RowsComeNewestFirstWithTheWantedColumnsInTableOrder) {
  // The rows are inserted out of time order, so the expected u2, u1, u3 can only come from the
  // sort.
  exec("CREATE TABLE ai_usage_events (id TEXT, createdAt TEXT, provider TEXT, costUsd REAL, secret TEXT);"
       "INSERT INTO ai_usage_events VALUES ('u1', '2026-02-01 10:00:00', 'replicate', 0.5, 's'),"
       "('u2', '2026-03-01 10:00:00', 'replicate', NULL, 's'), ('u3', '2026-01-01 10:00:00', 'other', 1, 's');");
  auto c = raw();
  EXPECT_TRUE(usage_events_table_exists(c).value());
  EXPECT_EQ(walk({"provider", "id", "missing"}),
            (std::vector<std::string>{"id=u2 provider=replicate", "id=u1 provider=replicate", "id=u3 provider=other"}));
  EXPECT_TRUE(walk({"missing"}).empty());
  UsageEventCounts n = count_usage_events(c);
  EXPECT_EQ(n.rows, 3);
  // u1 and u3 have a cost and u2 has NULL, which gives 2; of the two replicate rows only u1
  // counts, which gives 1.
  EXPECT_EQ(n.rows_with_cost, 2);
  EXPECT_EQ(n.replicate_rows, 2);
  EXPECT_EQ(n.replicate_rows_with_cost, 1);
  EXPECT_EQ(n.latest_created_at, "2026-03-01 10:00:00");
}

}  // namespace
}  // namespace zel::db
