// Clearing the local database: four empty tables afterwards, also with another connection open.
#include "db/clear.hpp"

#include <gtest/gtest.h>

#include "db/chunks.hpp"
#include "db/kv_settings.hpp"
#include "db/saved_recipes.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "db/user_settings.hpp"

namespace zel::db {
namespace {

using testing::DbTest;
namespace fs = std::filesystem;

// Checks that clearing leaves exactly the pipeline's four tables, empty and with their full set of
// columns. The tables helper lists what sqlite_master holds, in name order, so a leftover table
// shows up as well as an absent one. One test fills several tables and keeps a second connection
// open across the clearing; the other takes away each place where a database could be found and
// expects an error.
class ClearTest : public DbTest {
 protected:
  std::vector<std::string> tables() {
    auto c = raw();
    auto st = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    std::vector<std::string> out;
    while (st->step().value()) out.push_back(st->text(0).value());
    return out;
  }
};

TEST_F(ClearTest, LeavesExactlyTheFourTablesEmptyAndTheNextCommandWorks) {
  ASSERT_TRUE(clear_local_database().ok());  // nothing there yet
  ASSERT_TRUE(save_setting("k", "v").ok());
  ASSERT_TRUE(save_saved_recipe({std::nullopt, "R", std::nullopt, "[]"}).ok());
  UserSettings s;
  s.email = "a@b";
  ASSERT_TRUE(update_user_settings(s).ok());
  // A table unknown to the program and the switch to WAL make sure that the clearing depends
  // neither on a list of table names nor on the journal mode.
  exec("INSERT INTO simple_transcripts (id, filename, created_at) VALUES ('t', 'a', '1');"
       "CREATE TABLE stray (x); PRAGMA journal_mode = WAL;");
  auto open_elsewhere = raw();  // another connection keeps the file open
  ASSERT_TRUE(open_elsewhere.execute("SELECT 1").ok());

  ASSERT_TRUE(clear_local_database().ok());
  // Compared before the settings and recipes are read below, since their tables are gone at this
  // point.
  EXPECT_EQ(tables(), (std::vector<std::string>{"audio_chunks", "simple_transcripts", "user_settings", "waveform_peaks"}));
  EXPECT_EQ(columns("simple_transcripts").size(), 50u);
  EXPECT_EQ(columns("user_settings").size(), 22u);
  EXPECT_TRUE(get_all_transcripts()->empty());
  EXPECT_FALSE(get_user_settings()->email.has_value());
  EXPECT_TRUE(list_saved_recipes()->empty());
  EXPECT_FALSE(get_setting("k").value().has_value());
  // The connection opened before sees the cleared file too.
  EXPECT_EQ(query_count(open_elsewhere, "SELECT COUNT(1) FROM simple_transcripts", {}).value(), 0);
  // Clearing again works on an already cleared file while the other connection is still open.
  ASSERT_TRUE(clear_local_database().ok());
}

TEST_F(ClearTest, WithoutProjectOrDataFolderNothingIsTouched) {
  fs::path outside = temp() / "elsewhere";
  fs::create_directories(outside);
  fs::current_path(outside);
  // With these variables unset and no project folder above the current one, database_location has
  // nowhere left to point to.
  zel::test::EnvGuard a("APPDATA", std::nullopt), x("XDG_DATA_HOME", std::nullopt), h("HOME", std::nullopt);
  auto s = clear_local_database();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Could not find project root");
}

}  // namespace
}  // namespace zel::db
