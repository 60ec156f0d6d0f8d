// The user settings store: defaults, the lenient reader, upserts, migrations and protected keys.
#include "db/user_settings.hpp"

#include <gtest/gtest.h>

#include "db/test_fixture.hpp"

namespace zel::db {
namespace {

using testing::DbTest;
namespace fs = std::filesystem;

// Runs the settings load and save against a test database and checks the results from two sides.
// `stored` looks at the raw column text, which shows what was really written, and `read` goes
// through the public load, which shows what a caller gets back. Several tests write raw SQL
// between the two, to set up older tables, odd storage classes or damaged keys that the save
// itself would not produce.
class UserSettingsTest : public DbTest {
 protected:
  std::string stored(const std::string& column) {
    auto c = raw();
    // The column name is joined into the SQL, so it must be a literal from the tests. Errors and
    // NULL come back in angle brackets, so a failed lookup shows up in the comparison.
    auto v = query_optional_text(c, "SELECT " + column + " FROM user_settings WHERE userId = 'local_user'", {});
    if (!v) return "<" + v.error().text + ">";
    return v.value().value_or("<null>");
  }
  UserSettings read() {
    auto r = get_user_settings();
    // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded
    // and the test goes on with default settings.
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.take() : UserSettings{};
  }
};

TEST_F(UserSettingsTest, AnEmptyDatabaseGivesTheSixteenKeysWithTheirDefaults) {
  auto r = get_user_settings();
  ASSERT_TRUE(r.ok()) << r.error();
  // enableChunking and prioritizeFirst20m are false although their columns default to 1: no row
  // exists, so the struct's defaults apply, not the table's.
  EXPECT_EQ(json::to_json(*r),
            "{\"email\":null,\"replicateToken\":null,\"hfToken\":null,\"defaultPromptId\":null,\"debugConsole\":false,"
            "\"exportTemplate\":null,\"exportTemplateWord\":null,\"exportBlankLineBetweenParagraphs\":false,"
            "\"splitTrmChannels\":false,\"enableChunking\":false,\"prioritizeFirst20m\":false,\"segmentSeconds\":null,"
            "\"defaultRecipeId\":null,\"enableSummariesGlossary\":false,\"guessSpeakerNames\":false,"
            "\"regexRecipesJson\":null}");
  auto c = raw();
  // Loading creates the table but must not create the row.
  EXPECT_EQ(query_count(c, "SELECT COUNT(1) FROM user_settings", {}).value(), 0);
  // The sixteen created columns come first, then the six that only the additions supply, in the
  // order of that list.
  EXPECT_EQ(columns("user_settings"),
            (std::vector<std::string>{"id", "userId", "email", "replicateToken", "hfToken", "defaultPromptId",
                                      "debugConsole", "exportTemplate", "exportTemplateWord",
                                      "exportBlankLineBetweenParagraphs", "splitTrmChannels", "enableChunking",
                                      "prioritizeFirst20m", "segmentSeconds", "createdAt", "updatedAt", "quarnApiKey",
                                      "quarnBaseUrl", "defaultRecipeId", "enableSummariesGlossary",
                                      "guessSpeakerNames", "regexRecipesJson"}));
}

TEST_F(UserSettingsTest, TokensAreStoredProtectedAndReadBackPlain) {
  UserSettings s;
  s.replicateToken = "r8_abcdef123456";
  // An empty token is a value of its own, so it must be sealed and not stored as NULL.
  s.hfToken = "";
  s.email = "a@b.c";
  // A negative number shows that neither save nor load clamps this field.
  s.segmentSeconds = -5;
  s.enableChunking = true;
  ASSERT_TRUE(update_user_settings(s).ok());
  std::string column = stored("replicateToken");
  // `rfind` with position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(column.rfind("zel-protected:v1:", 0), 0u);
  EXPECT_EQ(column.find("r8_abcdef123456"), std::string::npos);
  EXPECT_EQ(stored("hfToken").rfind("zel-protected:v1:", 0), 0u);
  EXPECT_EQ(read(), s);  // the empty token comes back empty, not null
}

TEST_F(UserSettingsTest, TamperedForeignAndLegacyKeys) {
  UserSettings s;
  s.replicateToken = "r8_token";
  ASSERT_TRUE(update_user_settings(s).ok());
  // The sealed text is kept, both to damage a copy and to put it back later.
  std::string sealed = stored("replicateToken");

  struct Case {
    std::string stored;
    std::optional<std::string> expected;
  };
  std::string flipped = sealed;
  // Base64 ends in at most two padding characters, so the third from the end is a digit. It
  // becomes A, or B where it already was A, so the text is sure to differ.
  flipped[sealed.size() - 3] = flipped[sealed.size() - 3] == 'A' ? 'B' : 'A';
  // A marked text that cannot be opened must read as absent, even the bare marker with nothing
  // after it. The two unmarked texts, one of them empty, must come back unchanged.
  const Case cases[] = {
      {flipped, std::nullopt},
      {"zel-protected:v1:not base64!", std::nullopt},
      {"zel-protected:v1:", std::nullopt},
      {"r8_legacy_plain", "r8_legacy_plain"},
      {"", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.stored);
    auto c = raw();
    // No WHERE clause is needed, as the table holds a single row.
    ASSERT_TRUE(c.execute("UPDATE user_settings SET replicateToken = ?1", {std::string_view(tc.stored)}).ok());
    EXPECT_EQ(read().replicateToken, tc.expected);
  }

  // Sealed under another user's key (another data folder): absent.
  {
    auto c = raw();
    ASSERT_TRUE(c.execute("UPDATE user_settings SET replicateToken = ?1", {std::string_view(sealed)}).ok());
  }
  // This proves the restored text can be opened, so the absence checked next comes from the
  // changed folder and not from the damage done above.
  EXPECT_EQ(read().replicateToken, "r8_token");
  {
    zel::test::EnvGuard other("APPDATA", (temp() / "other-user").string());
    EXPECT_FALSE(read().replicateToken.has_value());
  }

  // A legacy plain value is stored protected by the next save.
  {
    auto c = raw();
    ASSERT_TRUE(c.execute("UPDATE user_settings SET hfToken = 'hf_plain'").ok());
  }
  // The load gives the plain text back as it stands; it is the save of the same settings that
  // seals it.
  UserSettings back = read();
  EXPECT_EQ(back.hfToken, "hf_plain");
  ASSERT_TRUE(update_user_settings(back).ok());
  EXPECT_EQ(stored("hfToken").rfind("zel-protected:v1:", 0), 0u);
  EXPECT_EQ(read().hfToken, "hf_plain");
}

TEST_F(UserSettingsTest, ProtectionThatCannotRunStoresNothing) {
  // The first save has no tokens, so nothing needs sealing and it succeeds. It leaves a row of
  // NULLs, against which a partial write by the second save would show.
  ASSERT_TRUE(update_user_settings(UserSettings{}).ok());
  // A file where the key folder must go: no key can be made.
  fs::create_directories(temp() / "appdata" / "ZelII");
  testing::touch(temp() / "appdata" / "ZelII" / "keys", "x");
  UserSettings s;
  s.email = "new@mail";
  s.replicateToken = "r8_secret";
  auto r = update_user_settings(s);
  ASSERT_FALSE(r.ok());
  // The email needs no sealing, yet it must not change either: the save gives up before it writes
  // any column.
  EXPECT_EQ(stored("email"), "<null>");
  EXPECT_EQ(stored("replicateToken"), "<null>");
}

TEST_F(UserSettingsTest, TheRowReaderIsLenientWhereTheColumnsAllowIt) {
  struct Case {
    std::string assignment;
    std::string expected;  // a field's JSON or the error text
    std::string key;
  };
  // An empty `key` marks a case where the whole load must fail, with `expected` as the exact error
  // text. The index in that text is the position in the load's select list, for example 4 for
  // debugConsole. The other cases name the JSON field to compare, among them text in
  // segmentSeconds, which gives 600, and NULL in enableChunking, which gives true.
  const Case cases[] = {
      {"segmentSeconds = 'abc'", "600", "segmentSeconds"},
      {"segmentSeconds = NULL", "null", "segmentSeconds"},
      {"segmentSeconds = 0", "0", "segmentSeconds"},
      {"enableChunking = NULL", "true", "enableChunking"},
      {"prioritizeFirst20m = 'x'", "true", "prioritizeFirst20m"},
      {"enableChunking = 0", "false", "enableChunking"},
      {"exportBlankLineBetweenParagraphs = NULL", "false", "exportBlankLineBetweenParagraphs"},
      {"debugConsole = 5", "true", "debugConsole"},
      {"debugConsole = 1.0", "Invalid column type Real at index: 4, name: debugConsole", ""},
      {"debugConsole = NULL", "Invalid column type Null at index: 4, name: debugConsole", ""},
      {"email = 7", "Invalid column type Integer at index: 0, name: email", ""},
      {"hfToken = x'00'", "Invalid column type Blob at index: 2, name: hfToken", ""},
      {"exportTemplate = 7", "null", "exportTemplate"},
      {"regexRecipesJson = x'00'", "null", "regexRecipesJson"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.assignment);
    // Declared column types would turn an INTEGER 7 in a TEXT column into text, so the odd
    // storage classes are stored in a typeless table of the same columns.
    exec("DROP TABLE IF EXISTS user_settings; CREATE TABLE user_settings (id, userId UNIQUE, email, "
         "replicateToken, hfToken, defaultPromptId, debugConsole, exportTemplate, exportTemplateWord, "
         "exportBlankLineBetweenParagraphs, splitTrmChannels, enableChunking, prioritizeFirst20m, segmentSeconds, "
         "createdAt, updatedAt, quarnApiKey, quarnBaseUrl, defaultRecipeId, enableSummariesGlossary, "
         "guessSpeakerNames, regexRecipesJson); "
         "INSERT INTO user_settings (id, userId, debugConsole) VALUES ('x', 'local_user', 0);");
    // Each case starts from a freshly made row, so an odd value from one case cannot affect the
    // next.
    exec("UPDATE user_settings SET " + tc.assignment);
    auto r = get_user_settings();
    if (tc.key.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), tc.expected);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      // The settings are turned into JSON and parsed again so that one field can be picked by name
      // and compared as JSON text, whatever its type.
      EXPECT_EQ(json::write(json::parse(json::to_json(*r)).value()[tc.key]), tc.expected);
    }
  }
}

TEST_F(UserSettingsTest, TheFirstSaveInsertsAndLaterOnesUpdateTheSameRow) {
  // This table has twenty columns, so the two additions land at positions 20 and 21 and make 22.
  exec("CREATE TABLE user_settings (id TEXT PRIMARY KEY, userId TEXT UNIQUE, email TEXT, replicateToken TEXT, "
       "hfToken TEXT, defaultPromptId TEXT, exportTemplate TEXT, exportTemplateWord TEXT, "
       "exportBlankLineBetweenParagraphs INTEGER DEFAULT 0, splitTrmChannels INTEGER DEFAULT 0, enableChunking "
       "INTEGER DEFAULT 1, prioritizeFirst20m INTEGER DEFAULT 1, segmentSeconds INTEGER, createdAt TEXT, updatedAt "
       "TEXT, quarnApiKey TEXT, quarnBaseUrl TEXT, defaultRecipeId TEXT, enableSummariesGlossary INTEGER DEFAULT 0, "
       "guessSpeakerNames INTEGER DEFAULT 0);"
       "INSERT INTO user_settings (id, userId, quarnApiKey, quarnBaseUrl, createdAt) "
       "VALUES ('row-1', 'local_user', 'k', 'https://q', '2000-01-01 00:00:00');");
  // A table without debugConsole and regexRecipesJson gains exactly these two, debugConsole first.
  UserSettings companion_row = read();
  auto cols = columns("user_settings");
  ASSERT_EQ(cols.size(), 22u);
  EXPECT_EQ(cols[20], "debugConsole");
  EXPECT_EQ(cols[21], "regexRecipesJson");
  // SQLite gives existing rows the DEFAULT 0 of an added column. Without that default the old row
  // would hold NULL, and the strict read of debugConsole would fail the load.
  EXPECT_FALSE(companion_row.debugConsole);
  // The row was inserted without these two columns, so the value 1 comes from the table's own
  // defaults.
  EXPECT_TRUE(companion_row.enableChunking);
  EXPECT_TRUE(companion_row.prioritizeFirst20m);

  UserSettings s;
  s.debugConsole = true;
  ASSERT_TRUE(update_user_settings(s).ok());
  // An unchanged id and createdAt show that the save updated the row and did not replace it.
  EXPECT_EQ(stored("id"), "row-1");
  EXPECT_EQ(stored("createdAt"), "2000-01-01 00:00:00");
  // The quarn columns are not part of `UserSettings`, so a full save must leave them as they were.
  EXPECT_EQ(stored("quarnApiKey"), "k");
  EXPECT_EQ(stored("quarnBaseUrl"), "https://q");
  EXPECT_NE(stored("updatedAt"), "<null>");
  EXPECT_EQ(read(), s);  // every field left out is now NULL or 0

  // With the row gone, the same save has to take the insert path.
  exec("DELETE FROM user_settings");
  ASSERT_TRUE(update_user_settings(s).ok());
  std::string id = stored("id");
  // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  // SQLite evaluates CURRENT_TIMESTAMP once per statement run, so both columns of the insert get
  // the same time.
  EXPECT_EQ(stored("createdAt"), stored("updatedAt"));
  EXPECT_EQ(stored("quarnApiKey"), "<null>");
}

TEST_F(UserSettingsTest, TheSyncReadOfDebugConsoleAndPrompt) {
  auto c = raw();
  ASSERT_TRUE(ensure_user_settings_schema(c).ok());
  auto st = c.prepare("SELECT debugConsole, defaultPromptId FROM user_settings WHERE userId = ?1 LIMIT 1");
  ASSERT_TRUE(st.ok());
  // The statement runs once without a row and again after the insert, so it also has to work when
  // bound and stepped a second time.
  auto none = query_debug_console_and_prompt(*st, {kLocalUserId});
  EXPECT_TRUE(!none.ok() && none.error().is_no_row());
  ASSERT_TRUE(c.execute("INSERT INTO user_settings (id, userId, defaultPromptId) VALUES ('1', 'local_user', 'p')").ok());
  auto row = query_debug_console_and_prompt(*st, {kLocalUserId});
  ASSERT_TRUE(row.ok());
  // The insert leaves debugConsole out, so the 0 is the column's default and not an empty value.
  EXPECT_EQ(row->debug_console, 0);
  EXPECT_EQ(row->default_prompt_id, "p");
}

TEST_F(UserSettingsTest, TheLinkColumnsAreSetOnOneRowAndTheKeyIsClearedOnlyWhereThereIsOne) {
  auto c = raw();
  ASSERT_TRUE(ensure_user_settings_schema(c).ok());
  // Clearing the key on an empty table must succeed and still leave it empty.
  ASSERT_TRUE(clear_quarn_api_key(c).ok());
  EXPECT_EQ(query_count(c, "SELECT COUNT(1) FROM user_settings", {}).value(), 0);
  EXPECT_TRUE(get_link_setting(c, LinkSetting::QuarnBaseUrl).error().is_no_row());

  ASSERT_TRUE(set_link_setting(c, LinkSetting::QuarnBaseUrl, std::string_view("http://a")).ok());
  ASSERT_TRUE(set_link_setting(c, LinkSetting::QuarnApiKey, std::string_view("k1")).ok());
  // CURRENT_TIMESTAMP counts in whole seconds, so two quick writes could carry the same time. A
  // made-up old value makes the change visible.
  exec("UPDATE user_settings SET updatedAt = '2000'");
  ASSERT_TRUE(set_link_setting(c, LinkSetting::QuarnBaseUrl, nullptr).ok());
  EXPECT_EQ(query_count(c, "SELECT COUNT(1) FROM user_settings", {}).value(), 1);
  // A row with NULL in the column gives an empty value, unlike the no-row error checked before the
  // first set. The key set earlier must survive the change to the other column.
  EXPECT_EQ(get_link_setting(c, LinkSetting::QuarnBaseUrl).value(), std::nullopt);
  EXPECT_EQ(get_link_setting(c, LinkSetting::QuarnApiKey).value(), "k1");
  EXPECT_NE(stored("updatedAt"), "2000");

  ASSERT_TRUE(clear_quarn_api_key(c).ok());
  EXPECT_EQ(stored("quarnApiKey"), "<null>");
  auto row = get_debug_console_and_prompt(c);  // the row made by the link setting has the defaults
  ASSERT_TRUE(row.ok()) << row.error().text;
  EXPECT_EQ(row->debug_console, 0);
  EXPECT_FALSE(row->default_prompt_id.has_value());
}

}  // namespace
}  // namespace zel::db
