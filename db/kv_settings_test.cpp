// Key-value settings: read, insert, replace, exact keys and values that are not text.
#include "db/kv_settings.hpp"

#include <gtest/gtest.h>

#include "db/test_fixture.hpp"

namespace zel::db {
namespace {

using testing::DbTest;

// Checks that settings survive a save and a read through separate connections, and changes rows
// directly with SQL to reach states that save_setting does not produce. A NULL value shows the
// difference between the readers: get_setting fails on it, query_setting gives nothing.
class KvSettingsTest : public DbTest {};

TEST_F(KvSettingsTest, SavesReplacesAndReadsExactKeys) {
  EXPECT_FALSE(get_setting("quarn.adminModeEnabled").value().has_value());
  // The read above found no row but has already created the table.
  EXPECT_EQ(columns("settings").size(), 4u);
  ASSERT_TRUE(save_setting("quarn.adminModeEnabled", "1").ok());
  // CURRENT_TIMESTAMP counts whole seconds, so two quick saves could carry the same time; an old
  // date makes the change visible.
  exec("UPDATE settings SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(save_setting("quarn.adminModeEnabled", "0").ok());
  EXPECT_EQ(get_setting("quarn.adminModeEnabled").value(), "0");
  auto c = raw();
  EXPECT_EQ(query_setting_value(c, "SELECT created_at FROM settings", {}).value(), "2000-01-01 00:00:00");
  EXPECT_NE(query_setting_value(c, "SELECT updated_at FROM settings", {}).value(), "2000-01-01 00:00:00");

  ASSERT_TRUE(save_setting("", "").ok());
  EXPECT_EQ(get_setting("").value(), "");
  EXPECT_FALSE(get_setting("Quarn.adminModeEnabled").value().has_value());
  EXPECT_FALSE(get_setting(" quarn.adminModeEnabled").value().has_value());
}

TEST_F(KvSettingsTest, AValueThatIsNotTextFailsTheRead) {
  ASSERT_TRUE(save_setting("k", "v").ok());
  exec("UPDATE settings SET value = NULL");
  EXPECT_EQ(get_setting("k").error(), "Invalid column type Null at index: 0, name: value");
  // The row still counts although its value is NULL, so this save takes the UPDATE path and
  // repairs it.
  ASSERT_TRUE(save_setting("k", "again").ok());
  EXPECT_EQ(get_setting("k").value(), "again");
}

TEST_F(KvSettingsTest, AReadOnTheCallersConnectionTakesNullAsNothing) {
  ASSERT_TRUE(save_setting("quarn.initialSyncAt", "2026-01-01").ok());
  auto c = raw();
  EXPECT_EQ(query_setting(c, "quarn.initialSyncAt").value(), "2026-01-01");
  exec("UPDATE settings SET value = NULL");
  auto cleared = query_setting(c, "quarn.initialSyncAt");
  ASSERT_TRUE(cleared.ok()) << cleared.error().text;
  EXPECT_FALSE(cleared.value().has_value());
  EXPECT_TRUE(query_setting(c, "other").error().is_no_row());
}

}  // namespace
}  // namespace zel::db
