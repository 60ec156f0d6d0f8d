// The saved recipe table: schema, row mapping, read, list, save with read-back, delete.
#include "db/saved_recipes.hpp"
#include "model/random.hpp"

#include <time.h>

#include <fmt/format.h>

namespace zel::db {

namespace {

// Keeps recipes by id and makes the time stamps they are sorted by. The read, list, save and
// delete calls each open a connection through `open_recipes`, which creates the table if needed,
// so callers have no set-up call to make first. A save writes the row and then loads it with
// `get_saved_recipe` over a second connection, so its answer is what the table holds and the write
// must be committed by then. The row JSON passes through unparsed, and database errors reach the
// caller as text.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS saved_recipes (\n"
    "            id TEXT PRIMARY KEY,\n"
    "            name TEXT NOT NULL,\n"
    "            description TEXT,\n"
    "            rowsJson TEXT NOT NULL,\n"
    "            createdAt TEXT NOT NULL,\n"
    "            updatedAt TEXT NOT NULL\n"
    "        );";

DbResult<Connection> open_recipes() {
  auto c = open_database();
  if (!c) return c.take_error();
  if (auto s = ensure_saved_recipes_schema(*c); !s) return s.take_error();
  return c.take();
}

// A description that is not text (NULL included) reads as none.
std::optional<std::string> description(const Statement& st, int i) { return st.text_if_valid(i); }

// Expects the columns in the order id, name, description, rowsJson, createdAt, updatedAt; a query
// feeding it must select them so. Any of them but the description fails the whole row when it is
// not text. The list query selects fewer columns, with updatedAt at 3, and so does its own
// reading.
DbResult<SavedRecipe> map_saved_recipe_row(const Statement& st) {
  SavedRecipe r;
  // Pairs a member with its column. Reading from left to right makes the error name the first
  // unreadable column.
  for (auto [member, index] : {std::pair{&SavedRecipe::id, 0}, {&SavedRecipe::name, 1}}) {
    auto v = st.text(index);
    if (!v) return v.take_error();
    r.*member = v.take();
  }
  r.description = description(st, 2);
  for (auto [member, index] :
       {std::pair{&SavedRecipe::rowsJson, 3}, {&SavedRecipe::createdAt, 4}, {&SavedRecipe::updatedAt, 5}}) {
    auto v = st.text(index);
    if (!v) return v.take_error();
    r.*member = v.take();
  }
  return r;
}

}  // namespace

// Expects nanoseconds from 0 to 999999999; a larger value would spill over the fraction's width.
std::string rfc3339_utc(int64_t seconds, int64_t nanoseconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0: for 1741079727 they are 125 and 2, giving 2025-03.
  std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanoseconds != 0) {
    // The coarsest unit is tried first, so the shortest exact form wins: 123000000 gives .123,
    // 123456000 gives .123456 and 123456700 needs all nine digits. The zero padding matters:
    // 5000000 must read .005, not .5.
    if (nanoseconds % 1000000 == 0) s += fmt::format(".{:03}", nanoseconds / 1000000);
    else if (nanoseconds % 1000 == 0) s += fmt::format(".{:06}", nanoseconds / 1000);
    else s += fmt::format(".{:09}", nanoseconds);
  }
  return s + "+00:00";
}

std::string rfc3339_now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return rfc3339_utc(ts.tv_sec, ts.tv_nsec);
}

DbStatus ensure_saved_recipes_schema(const Connection& c) { return c.execute_batch(kSchema); }

Result<std::optional<SavedRecipe>> get_saved_recipe(const std::string& id) {
  auto c = open_recipes();
  if (!c) return err(db_error_text(c.take_error()));
  auto st = c->prepare("SELECT id, name, description, rowsJson, createdAt, updatedAt FROM saved_recipes WHERE id = ?1 LIMIT 1");
  if (!st) return err(db_error_text(st.take_error()));
  if (auto b = st->bind_all({std::string_view(id)}); !b) return err(db_error_text(b.take_error()));
  auto row = st->step();
  if (!row) return err(db_error_text(row.take_error()));
  // An unknown id is a success with nothing in it, which callers can tell from a failed read.
  if (!row.value()) return std::optional<SavedRecipe>{};
  auto r = map_saved_recipe_row(*st);
  if (!r) return err(db_error_text(r.take_error()));
  return std::optional<SavedRecipe>(r.take());
}

Result<std::vector<SavedRecipeSummary>> list_saved_recipes() {
  auto c = open_recipes();
  if (!c) return err(db_error_text(c.take_error()));
  // Sorting the stamps as text gives time order, because date and time have fixed widths and the
  // offset is the same throughout. Differing fractions fit too: "+" sorts before "." and before
  // the digits, so "27+00:00" comes before "27.123+00:00", and that before "27.123456+00:00".
  auto st = c->prepare("SELECT id, name, description, updatedAt FROM saved_recipes ORDER BY updatedAt DESC");
  if (!st) return err(db_error_text(st.take_error()));
  std::vector<SavedRecipeSummary> list;
  for (;;) {
    auto row = st->step();
    if (!row) return err(db_error_text(row.take_error()));
    if (!row.value()) break;
    SavedRecipeSummary s;
    auto id = st->text(0);
    if (!id) return err(db_error_text(id.take_error()));
    auto name = st->text(1);
    if (!name) return err(db_error_text(name.take_error()));
    auto updated = st->text(3);
    if (!updated) return err(db_error_text(updated.take_error()));
    s.id = id.take();
    s.name = name.take();
    s.description = description(*st, 2);
    s.updatedAt = updated.take();
    list.push_back(std::move(s));
  }
  return list;
}

Result<SavedRecipe> save_saved_recipe(const SaveSavedRecipeInput& input) {
  // An empty id counts as none. A given id that has no row yet is inserted under that id, not
  // refused.
  std::string id = input.id && !input.id->empty() ? *input.id : new_uuid();
  // One reading serves both stamps of an insert, so a new recipe has equal createdAt and
  // updatedAt.
  std::string now = rfc3339_now();
  auto c = open_recipes();
  if (!c) return err(db_error_text(c.take_error()));
  auto count = query_count(*c, "SELECT COUNT(1) FROM saved_recipes WHERE id = ?1", {std::string_view(id)});
  if (!count) return err(db_error_text(count.take_error()));
  // The id is the primary key, so the count is 0 or 1. The update leaves createdAt out to preserve
  // it, and a missing description overwrites the old one with NULL.
  DbStatus written = count.value() > 0
                         ? c->execute("UPDATE saved_recipes SET name = ?1, description = ?2, rowsJson = ?3, "
                                      "updatedAt = ?4 WHERE id = ?5",
                                      {std::string_view(input.name), text_or_null(input.description),
                                       std::string_view(input.rowsJson), std::string_view(now), std::string_view(id)})
                         : c->execute("INSERT INTO saved_recipes (id, name, description, rowsJson, createdAt, "
                                      "updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                      {std::string_view(id), std::string_view(input.name),
                                       text_or_null(input.description), std::string_view(input.rowsJson),
                                       std::string_view(now), std::string_view(now)});
  if (!written) return err(db_error_text(written.take_error()));
  auto back = get_saved_recipe(id);
  if (!back) return back.take_error();
  // A row gone by the time of the read-back is an error, as there is no stored recipe to answer
  // with.
  if (!back.value()) return err("Failed to load saved recipe after write");
  return std::move(*back.value());
}

Status delete_saved_recipe(const std::string& id) {
  auto c = open_recipes();
  if (!c) return err(db_error_text(c.take_error()));
  // Deleting an id that has no row changes nothing and still succeeds.
  return to_status(c->execute("DELETE FROM saved_recipes WHERE id = ?1", {std::string_view(id)}));
}

}  // namespace zel::db
