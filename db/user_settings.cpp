// The user settings table, its lenient row reader, its two commands and service key protection.
#include "db/user_settings.hpp"

#include <array>

#include <fmt/format.h>

#include "model/base64.hpp"
#include "model/random.hpp"
#include "model/text.hpp"
#include "platform/folders.hpp"
#include "platform/keystore.hpp"

namespace zel::db {

namespace {

// Stores the settings in one row found by the fixed local user id. The full load and save open the
// database and bring the schema up to date themselves; the narrower queries and link setters work
// on the caller's connection and expect the table to exist. On save the replicate and hf tokens
// are sealed before anything is written, and on load they are unsealed by the row reader. The
// select list, the reader's column numbers and the save's parameter lists share one order and must
// change together.
struct ColumnDef {
  std::string_view name;
  std::string_view declaration;
};

// The 16 columns of a newly created table. Six more, such as quarnApiKey and regexRecipesJson,
// exist only in the list of additions, so a new table also goes through those and ends with 22
// columns. A column added to this list alone would never reach a table that already exists.
constexpr ColumnDef kCreatedColumns[] = {
    {"id", "TEXT PRIMARY KEY"},
    {"userId", "TEXT UNIQUE"},
    {"email", "TEXT"},
    {"replicateToken", "TEXT"},
    {"hfToken", "TEXT"},
    {"defaultPromptId", "TEXT"},
    {"debugConsole", "INTEGER DEFAULT 0"},
    {"exportTemplate", "TEXT"},
    {"exportTemplateWord", "TEXT"},
    {"exportBlankLineBetweenParagraphs", "INTEGER DEFAULT 0"},
    {"splitTrmChannels", "INTEGER DEFAULT 0"},
    {"enableChunking", "INTEGER DEFAULT 1"},
    {"prioritizeFirst20m", "INTEGER DEFAULT 1"},
    {"segmentSeconds", "INTEGER"},
    {"createdAt", "TEXT"},
    {"updatedAt", "TEXT"},
};

// Applied in this order to a table that lacks the column.
constexpr ColumnDef kAddedColumns[] = {
    {"debugConsole", "INTEGER DEFAULT 0"},
    {"exportTemplate", "TEXT"},
    {"exportTemplateWord", "TEXT"},
    {"exportBlankLineBetweenParagraphs", "INTEGER DEFAULT 0"},
    {"splitTrmChannels", "INTEGER DEFAULT 0"},
    {"enableChunking", "INTEGER DEFAULT 1"},
    {"prioritizeFirst20m", "INTEGER DEFAULT 1"},
    {"segmentSeconds", "INTEGER"},
    {"createdAt", "TEXT"},
    {"updatedAt", "TEXT"},
    {"quarnApiKey", "TEXT"},
    {"quarnBaseUrl", "TEXT"},
    {"defaultRecipeId", "TEXT"},
    {"enableSummariesGlossary", "INTEGER DEFAULT 0"},
    {"guessSpeakerNames", "INTEGER DEFAULT 0"},
    {"regexRecipesJson", "TEXT"},
};

// The text is built on the first call and kept; the initialisation of a function-local static runs
// once even when several threads arrive together.
const std::string& create_statement() {
  static const std::string s = [] {
    std::string out = "CREATE TABLE IF NOT EXISTS user_settings (\n";
    bool first = true;
    for (const auto& c : kCreatedColumns) {
      // The comma goes before each column but the first, since SQLite rejects one after the last.
      if (!first) out += ",\n";
      first = false;
      out += fmt::format("            {} {}", c.name, c.declaration);
    }
    out += "\n        );";
    return out;
  }();
  return s;
}

// Pairs each column name with its statement, for example debugConsole with `ALTER TABLE
// user_settings ADD COLUMN debugConsole INTEGER DEFAULT 0`. The name is needed separately because
// SQLite's ADD COLUMN fails on a column that is already there.
const std::vector<ColumnAddition>& additions() {
  static const std::vector<ColumnAddition> list = [] {
    std::vector<ColumnAddition> v;
    for (const auto& c : kAddedColumns)
      v.push_back({std::string(c.name), fmt::format("ALTER TABLE user_settings ADD COLUMN {} {}", c.name, c.declaration)});
    return v;
  }();
  return list;
}

// `map_user_settings_row` reads this list by position, from email at 0 to regexRecipesJson at 15.
// A name inserted in the middle shifts every later index there.
constexpr std::string_view kSelect =
    "SELECT email, replicateToken, hfToken, defaultPromptId, debugConsole, exportTemplate, exportTemplateWord, "
    "exportBlankLineBetweenParagraphs, splitTrmChannels, enableChunking, prioritizeFirst20m, segmentSeconds, "
    "defaultRecipeId, enableSummariesGlossary, guessSpeakerNames, regexRecipesJson FROM user_settings WHERE userId = "
    "?1 LIMIT 1";

// A flag column: an integer is true when not 0; anything else gives `otherwise`.
bool lenient_flag(const Statement& st, int i, bool otherwise) {
  if (st.column_class(i) == StorageClass::Integer) return st.raw_int(i) != 0;
  return otherwise;
}

// A text column that never fails: text that is valid UTF-8 is the value, anything else none.
std::optional<std::string> lenient_text(const Statement& st, int i) { return st.text_if_valid(i); }

// A key column: a text or NULL (other storage classes fail the read), unsealed on the way out.
DbResult<std::optional<std::string>> key_column(const Statement& st, int i) {
  auto t = st.opt_text(i);
  if (!t) return t.take_error();
  // NULL means no key was saved and never reaches the key store. A sealed text that cannot be
  // opened also comes out as none, not as an error, so one unusable key does not block the rest of
  // the settings.
  if (!t.value()) return std::optional<std::string>{};
  return unprotect_service_key(*t.value());
}

// The user's key lives in a private folder of the data folder (or with the Secret Service).
std::optional<platform::KeyStore> key_store() {
  // The data folder is looked up on every call, so a changed folder takes effect at once. Without
  // a folder, sealing fails and a sealed text reads as absent.
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return platform::KeyStore(*dir / "keys");
}

// This prefix is all that separates a sealed text from a plain one. If it changed, values already
// stored would be returned as if they were plain keys.
constexpr std::string_view kMarker = "zel-protected:v1:";

}  // namespace

// An empty key is sealed like any other, so it reads back as empty and stays distinct from no key.
// A missing data folder is an error here; there is no fallback to plain text.
Result<std::string> protect_service_key(std::string_view key) {
  auto store = key_store();
  if (!store) return err("Failed to protect the service key: no data folder for the protection key");
  auto sealed = store->protect(key);
  if (!sealed) return sealed.take_error();
  return std::string(kMarker) + base64_encode(*sealed);
}

std::optional<std::string> unprotect_service_key(std::string_view stored) {
  // `substr` stops at the end of the text, so a stored value shorter than the marker, even an
  // empty one, compares unequal and is returned as it is.
  if (stored.substr(0, kMarker.size()) != kMarker) return std::string(stored);
  auto bytes = base64_decode(stored.substr(kMarker.size()));
  auto store = key_store();
  if (!bytes || !store) return std::nullopt;
  auto plain = store->unprotect(*bytes);
  // The unsealed bytes become a text setting, so bytes that are not valid UTF-8 count as no key.
  if (!plain || !is_valid_utf8(*plain)) return std::nullopt;
  return plain;
}

// This has to run before `kSelect` is prepared: on an older table that lacks one of its columns,
// preparing the query would fail.
DbStatus ensure_user_settings_schema(const Connection& c) {
  return ensure_table(c, "user_settings", create_statement(), additions());
}

// Two kinds of column are read here. Email, the two tokens, the prompt id and debugConsole fail
// the whole read on a wrong storage class; the others fall back to a default or to none.
DbResult<UserSettings> map_user_settings_row(Statement& st, const std::vector<Param>& values) {
  if (auto b = st.bind_all(values); !b) return b.take_error();
  auto row = st.step();
  if (!row) return row.take_error();
  // A missing row is reported as its own error, which `get_user_settings` turns into default
  // settings.
  if (!row.value()) return no_row_error();

  UserSettings s;
  auto email = st.opt_text(0);
  if (!email) return email.take_error();
  s.email = email.take();
  auto replicate = key_column(st, 1);
  if (!replicate) return replicate.take_error();
  s.replicateToken = replicate.take();
  auto hf = key_column(st, 2);
  if (!hf) return hf.take_error();
  s.hfToken = hf.take();
  auto prompt = st.opt_text(3);
  if (!prompt) return prompt.take_error();
  s.defaultPromptId = prompt.take();
  // Unlike `query_debug_console_and_prompt`, which passes NULL on as an empty value, this read
  // rejects NULL as an error.
  auto debug = st.i64(4);
  if (!debug) return debug.take_error();
  s.debugConsole = debug.value() != 0;
  s.exportTemplate = lenient_text(st, 5);
  s.exportTemplateWord = lenient_text(st, 6);
  s.exportBlankLineBetweenParagraphs = lenient_flag(st, 7, false);
  s.splitTrmChannels = lenient_flag(st, 8, false);
  // The fallback is true, in line with the column's DEFAULT 1, so a NULL in an existing row means
  // on. With no row at all the value comes from a default `UserSettings` instead, where it is
  // false.
  s.enableChunking = lenient_flag(st, 9, true);
  s.prioritizeFirst20m = lenient_flag(st, 10, true);
  // An integer is taken unchanged, even 0 or -5, and NULL means no value. A real, text or blob
  // gives 600.
  switch (st.column_class(11)) {
    case StorageClass::Integer: s.segmentSeconds = st.raw_int(11); break;
    case StorageClass::Null: s.segmentSeconds = std::nullopt; break;
    default: s.segmentSeconds = 600; break;
  }
  s.defaultRecipeId = lenient_text(st, 12);
  s.enableSummariesGlossary = lenient_flag(st, 13, false);
  s.guessSpeakerNames = lenient_flag(st, 14, false);
  s.regexRecipesJson = lenient_text(st, 15);
  return s;
}

DbResult<DebugConsoleAndPrompt> query_debug_console_and_prompt(Statement& st, const std::vector<Param>& values) {
  if (auto b = st.bind_all(values); !b) return b.take_error();
  auto row = st.step();
  if (!row) return row.take_error();
  if (!row.value()) return no_row_error();
  // The optional read lets a NULL debugConsole through as empty, while a wrong storage class still
  // fails.
  auto debug = st.opt_i64(0);
  if (!debug) return debug.take_error();
  auto prompt = st.opt_text(1);
  if (!prompt) return prompt.take_error();
  return DebugConsoleAndPrompt{debug.take(), prompt.take()};
}

// The schema is not ensured here, so a missing table or column shows up as a prepare error.
DbResult<DebugConsoleAndPrompt> get_debug_console_and_prompt(const Connection& c) {
  auto st = c.prepare("SELECT debugConsole, defaultPromptId FROM user_settings WHERE userId = ?1 LIMIT 1");
  if (!st) return st.take_error();
  return query_debug_console_and_prompt(*st, {kLocalUserId});
}

namespace {

// Whatever is not QuarnBaseUrl maps to quarnApiKey, so a further `LinkSetting` value would
// silently use the key column until it gets its own branch.
std::string_view link_column(LinkSetting which) {
  return which == LinkSetting::QuarnBaseUrl ? "quarnBaseUrl" : "quarnApiKey";
}

}  // namespace

DbResult<std::optional<std::string>> get_link_setting(const Connection& c, LinkSetting which) {
  return query_optional_text(c, fmt::format("SELECT {} FROM user_settings WHERE userId = ?1 LIMIT 1", link_column(which)),
                             {kLocalUserId});
}

DbStatus set_link_setting(const Connection& c, LinkSetting which, Param value) {
  // Only the fixed column names enter the statement text; the values are bound.
  const std::string_view column = link_column(which);
  // The count chooses between insert and update. An UPDATE alone would succeed without storing
  // anything when the row does not exist yet.
  auto count = query_count(c, "SELECT COUNT(1) FROM user_settings WHERE userId = ?1", {kLocalUserId});
  if (!count) return count.take_error();
  if (count.value() < 1) {
    // The id is passed as a `string_view`, so it needs a named string that lives until the
    // statement has run.
    const std::string id = new_uuid();
    // The columns not named here take the table's defaults, so a row made this way has
    // debugConsole 0 and enableChunking 1.
    return c.execute(fmt::format("INSERT INTO user_settings (id, userId, {}, createdAt, updatedAt) VALUES (?1, ?2, ?3, "
                                 "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                                 column),
                     {std::string_view(id), kLocalUserId, value});
  }
  return c.execute(fmt::format("UPDATE user_settings SET {} = ?1, updatedAt = CURRENT_TIMESTAMP WHERE userId = ?2", column),
                   {value, kLocalUserId});
}

// An UPDATE that matches no row is still a success in SQLite, so clearing needs no count first.
DbStatus clear_quarn_api_key(const Connection& c) {
  return c.execute("UPDATE user_settings SET quarnApiKey = NULL, updatedAt = CURRENT_TIMESTAMP WHERE userId = ?1",
                   {kLocalUserId});
}

Result<UserSettings> get_user_settings() {
  auto c = open_database();
  if (!c) return err(db_error_text(c.take_error()));
  if (auto s = ensure_user_settings_schema(*c); !s) return err(db_error_text(s.take_error()));
  auto st = c->prepare(kSelect);
  if (!st) return err(db_error_text(st.take_error()));
  auto r = map_user_settings_row(*st, {kLocalUserId});
  if (!r) {
    // No row yet is the normal state before the first save: the caller gets default settings and
    // nothing is inserted.
    if (r.error().is_no_row()) return UserSettings{};
    return err(db_error_text(r.take_error()));
  }
  return r.take();
}

// Replaces all sixteen settings, so a field left empty in `s` becomes NULL and does not keep its
// old value. To change one setting, load the settings, edit them and save the whole. On an
// existing row createdAt and the two quarn columns are left alone.
Status update_user_settings(const UserSettings& s) {
  auto c = open_database();
  if (!c) return err(db_error_text(c.take_error()));
  if (auto e = ensure_user_settings_schema(*c); !e) return err(db_error_text(e.take_error()));
  auto count = query_count(*c, "SELECT COUNT(1) FROM user_settings WHERE userId = ?1", {kLocalUserId});
  if (!count) return err(db_error_text(count.take_error()));

  // Both tokens are sealed before any statement writes. If either fails, the function returns with
  // the row untouched, the other fields included.
  std::optional<std::string> replicate, hf;
  if (s.replicateToken) {
    auto p = protect_service_key(*s.replicateToken);
    if (!p) return p.take_error();
    replicate = p.take();
  }
  if (s.hfToken) {
    auto p = protect_service_key(*s.hfToken);
    if (!p) return p.take_error();
    hf = p.take();
  }
  auto flag = [](bool b) -> Param { return int64_t{b ? 1 : 0}; };
  // The order here is that of ?1 to ?16 in the UPDATE below, and the same as in `kSelect`.
  // Parameters are matched by position alone, so two swapped entries of the same type would go
  // unnoticed by SQLite.
  std::vector<Param> fields = {text_or_null(s.email),
                               text_or_null(replicate),
                               text_or_null(hf),
                               text_or_null(s.defaultPromptId),
                               flag(s.debugConsole),
                               text_or_null(s.exportTemplate),
                               text_or_null(s.exportTemplateWord),
                               flag(s.exportBlankLineBetweenParagraphs),
                               flag(s.splitTrmChannels),
                               flag(s.enableChunking),
                               flag(s.prioritizeFirst20m),
                               int_or_null(s.segmentSeconds),
                               text_or_null(s.defaultRecipeId),
                               flag(s.enableSummariesGlossary),
                               flag(s.guessSpeakerNames),
                               text_or_null(s.regexRecipesJson)};
  if (count.value() > 0) {
    // The user id goes last and becomes ?17 in the WHERE clause.
    fields.push_back(kLocalUserId);
    return to_status(c->execute(
        "UPDATE user_settings SET email = ?1, replicateToken = ?2, hfToken = ?3, defaultPromptId = ?4, "
        "debugConsole = ?5, exportTemplate = ?6, exportTemplateWord = ?7, exportBlankLineBetweenParagraphs = ?8, "
        "splitTrmChannels = ?9, enableChunking = ?10, prioritizeFirst20m = ?11, segmentSeconds = ?12, "
        "defaultRecipeId = ?13, enableSummariesGlossary = ?14, guessSpeakerNames = ?15, regexRecipesJson = ?16, "
        "updatedAt = CURRENT_TIMESTAMP WHERE userId = ?17",
        fields));
  }
  std::string id = new_uuid();
  // Two values go in front, so each field's number rises by two: email moves from ?1 to ?3 and
  // regexRecipesJson from ?16 to ?18. The insert's column list starts with id and userId to match.
  fields.insert(fields.begin(), {std::string_view(id), kLocalUserId});
  return to_status(c->execute(
      "INSERT INTO user_settings (id, userId, email, replicateToken, hfToken, defaultPromptId, debugConsole, "
      "exportTemplate, exportTemplateWord, exportBlankLineBetweenParagraphs, splitTrmChannels, enableChunking, "
      "prioritizeFirst20m, segmentSeconds, defaultRecipeId, enableSummariesGlossary, guessSpeakerNames, "
      "regexRecipesJson, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "?15, ?16, ?17, ?18, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
      fields));
}

}  // namespace zel::db
