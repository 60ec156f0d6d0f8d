// Database location, opening, error texts, single-row queries, the busy timeout and the path test.
#include "db/database.hpp"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "db/test_fixture.hpp"

namespace zel::db {
namespace {

using testing::DbTest;
using testing::touch;
namespace fs = std::filesystem;

// Checks how the database file is found and opened, which error texts the queries give, the path
// test and the queue of writers. Opening takes no path, so several tests first move the process's
// working folder and then look at the path or error that results. Queries and errors are tried on
// small tables made for the test. Error texts are compared in full because commands answer with
// them unchanged.
class DatabaseTest : public DbTest {};

TEST_F(DatabaseTest, FindsTheNearestFolderHoldingBothNames) {
  // A folder with package.json only does not stop the walk; a folder named package.json counts.
  fs::path inner = root() / "a" / "b";
  fs::create_directories(inner);
  touch(root() / "a" / "package.json");
  // The walk starts in a/b, passes a, which has no pnpm-workspace.yaml, and ends at the fixture's
  // root.
  EXPECT_EQ(find_project_root(inner), root());

  fs::create_directories(inner / "package.json");
  touch(inner / "pnpm-workspace.yaml");
  EXPECT_EQ(find_project_root(inner), inner);

  // database_location takes no start folder: it works from the working folder, and a still lacks
  // the second name, so the root is found again.
  fs::current_path(root() / "a");
  auto loc = database_location();
  ASSERT_TRUE(loc.ok());
  EXPECT_EQ(loc->path, root() / "prisma" / "zel.db");
  EXPECT_FALSE(loc->in_data_dir);
}

TEST_F(DatabaseTest, OpensAndCreatesTheFileInPrisma) {
  auto c = open_database();
  ASSERT_TRUE(c.ok()) << c.error().text;
  EXPECT_TRUE(fs::exists(db_file()));
  // SQLite keeps this switch per connection, so it has to be asked on the connection that
  // open_database returned.
  auto fk = query_count(*c, "PRAGMA foreign_keys", {});
  ASSERT_TRUE(fk.ok());
  EXPECT_EQ(fk.value(), 0);
}

TEST_F(DatabaseTest, MissingPrismaFolderFailsWithThePathAndCreatesNothing) {
  // SQLite can create a missing file but not a missing folder, so the open fails; the last check
  // makes sure that the folder was not made on the way.
  fs::remove_all(root() / "prisma");
  auto c = open_database();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text, "unable to open database file: " + db_file().string());
  EXPECT_FALSE(fs::exists(root() / "prisma"));
}

TEST_F(DatabaseTest, WithoutAProjectFolderTheDatabaseLivesInThePrivateDataFolder) {
  fs::path outside = temp() / "elsewhere";
  fs::create_directories(outside);
  // From here the walk upwards must meet no folder with both names, or the data folder rule would
  // not apply.
  fs::current_path(outside);
  auto c = open_database();
  ASSERT_TRUE(c.ok()) << c.error().text;
  fs::path file = temp() / "appdata" / "ZelII" / "zel.db";
  ASSERT_TRUE(fs::exists(file));
  struct stat st_dir, st_file;
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st_dir), 0);
  ASSERT_EQ(::stat(file.c_str(), &st_file), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: the folder and the
  // file are open to their owner alone.
  EXPECT_EQ(st_dir.st_mode & 0777, 0700u);
  EXPECT_EQ(st_file.st_mode & 0777, 0600u);
}

TEST_F(DatabaseTest, NoProjectFolderAndNoDataFolderIsAnInvalidPath) {
  fs::path outside = temp() / "elsewhere";
  fs::create_directories(outside);
  fs::current_path(outside);
  // With none of the three variables there is no data folder to fall back on, and the error names
  // the project root instead.
  zel::test::EnvGuard a("APPDATA", std::nullopt), x("XDG_DATA_HOME", std::nullopt), h("HOME", std::nullopt);
  auto c = open_database();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text, "Invalid path: project root");
}

TEST_F(DatabaseTest, AWorkingFolderThatIsGoneIsAnInvalidPath) {
  fs::path gone = temp() / "gone";
  fs::create_directories(gone);
  fs::current_path(gone);
  // POSIX lets a process remove its own working folder; asking for the current path then fails,
  // before a search for the project can begin.
  fs::remove(gone);
  auto c = open_database();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text, "Invalid path: current directory");
}

TEST_F(DatabaseTest, SingleRowQueriesFollowTheStorageClassRules) {
  // The column `value` has no declared type, so each value keeps the storage class it was inserted
  // with. The cast relabels bytes as text without checking them: 41 is "A" and FF cannot occur in
  // UTF-8, hence the error of 1 byte at index 1.
  exec("CREATE TABLE t (k TEXT, value); INSERT INTO t VALUES ('int', 7), ('real', 2.5), ('null', NULL), "
       "('text', 'abc'), ('blob', x'00'), ('bad', CAST(x'41FF' AS TEXT));");
  auto c = raw();
  const std::string q = "SELECT value FROM t WHERE k = ?1";
  // One key with the outcome of each of the three query helpers. The optional and the plain text
  // read differ only in the null row, where the first gives nothing and the second a type error.
  struct Case {
    std::string key;
    std::string count, optional_text, setting;  // expected value or error text
  };
  const Case cases[] = {
      {"int", "7", "Invalid column type Integer at index: 0, name: value",
       "Invalid column type Integer at index: 0, name: value"},
      {"real", "Invalid column type Real at index: 0, name: value", "Invalid column type Real at index: 0, name: value",
       "Invalid column type Real at index: 0, name: value"},
      {"null", "Invalid column type Null at index: 0, name: value", "<none>",
       "Invalid column type Null at index: 0, name: value"},
      {"text", "Invalid column type Text at index: 0, name: value", "abc", "abc"},
      {"blob", "Invalid column type Blob at index: 0, name: value", "Invalid column type Blob at index: 0, name: value",
       "Invalid column type Blob at index: 0, name: value"},
      {"bad", "Invalid column type Text at index: 0, name: value",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 1",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 1"},
      {"missing", "Query returned no rows", "Query returned no rows", "Query returned no rows"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.key);
    // The parameter is a view of the key, which stays alive in the table of cases while the three
    // queries use it.
    std::vector<Param> p{std::string_view(tc.key)};
    auto n = query_count(c, q, p);
    EXPECT_EQ(n.ok() ? std::to_string(n.value()) : n.error().text, tc.count);
    auto o = query_optional_text(c, q, p);
    EXPECT_EQ(o.ok() ? o.value().value_or("<none>") : o.error().text, tc.optional_text);
    auto s = query_setting_value(c, q, p);
    EXPECT_EQ(s.ok() ? s.value() : s.error().text, tc.setting);
  }
  // Callers tell a missing row by its kind, not by comparing the text.
  EXPECT_TRUE(query_count(c, q, {std::string_view("missing")}).error().is_no_row());
}

TEST_F(DatabaseTest, StatementErrorsCarryTheirKindAndText) {
  exec("CREATE TABLE t (a TEXT);");
  auto c = raw();
  auto bad = c.prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad.ok());
  // The offset counts from the start of the statement: "SELECT " fills 0 to 6, so the unknown name
  // begins at 7.
  EXPECT_EQ(bad.error().text, "no such column: nope in SELECT nope FROM t at offset 7");
  auto many = query_count(c, "SELECT COUNT(1) FROM t WHERE a = ?1",
                          {std::string_view("a"), std::string_view("b"), std::string_view("c")});
  // Three values go in for one parameter but the text says 2, so the number is not simply the size
  // of the list.
  EXPECT_EQ(many.error().text, "Wrong number of parameters passed to query. Got 2, needed 1");
  auto none = query_count(c, "SELECT COUNT(1) FROM t WHERE a = ?1", {});
  EXPECT_EQ(none.error().text, "Wrong number of parameters passed to query. Got 0, needed 1");
  // E2 opens a sequence of three bytes and 82 is its second, so the text ends too early:
  // incomplete from index 1, where a wrong byte would be reported as invalid.
  auto incomplete = query_setting_value(c, "SELECT CAST(x'41E282' AS TEXT)", {});
  EXPECT_EQ(incomplete.error().text, "Conversion error from type Text at index: 0, incomplete utf-8 byte sequence from index 1");
}

TEST_F(DatabaseTest, PathTestStopsAtTheFirstElementThatFails) {
  fs::path file = root() / "a.wav";
  touch(file);
  fs::create_directories(root() / " lead");
  using json::Value;
  struct Case {
    std::vector<Value> values;
    bool expected;
  };
  // An empty list passes because nothing in it fails. Paths are taken as they stand, without
  // trimming: a space put before the file's path makes it a different path that does not exist,
  // while the folder whose name begins with a space is found.
  const Case cases[] = {
      {{}, true},
      {{file.string(), root().string()}, true},
      {{file.string(), "  \t"}, false},
      {{file.string(), 5}, false},
      {{Value(nullptr)}, false},
      {{Value::object()}, false},
      {{" " + file.string()}, false},
      {{(root() / " lead").string()}, true},
      {{"\u3000"}, false},
      {{(root() / "missing").string(), file.string()}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all_json_paths_exist(cases[i].values), cases[i].expected);
  }
}

// Writes of one process that hold the file longer than the busy timeout in all: eight writers of
// 0.75 s each queue for 5.25 s and more, and each takes its turn instead of failing. The other
// process's wait is still the busy timeout (see the transcript table's tests).
TEST_F(DatabaseTest, WritesOfOneProcessWaitForEachOtherPastTheBusyTimeout) {
  // No writer stores -1, so the value read at the end must come from one of them.
  exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (-1)");
  std::mutex mu;
  std::vector<int> committed;  // writers in the order their writes went in
  std::vector<std::string> failures;
  std::vector<std::thread> writers;
  const auto from = std::chrono::steady_clock::now();
  for (int w = 0; w < 8; ++w) {
    // The writer's number is copied because the loop goes on changing it; the shared variables are
    // captured by reference and outlive the threads, which are joined below.
    writers.emplace_back([&, w] {
      auto c = open_database_at(db_file());
      ASSERT_TRUE(c.ok());
      DbStatus s = c->transaction([&]() -> DbStatus {
        if (auto u = c->execute("UPDATE t SET v = ?1", {int64_t{w}}); !u) return u;
        // The sleep falls inside the transaction, so this writer keeps its turn and the others
        // have to queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(750));
        std::lock_guard<std::mutex> lock(mu);
        // Noted before the COMMIT, while the turn is still held, so the order in this list is the
        // order of the commits.
        committed.push_back(w);
        return ok_status();
      });
      // The lock taken in the body ended with the body, so taking the same mutex again on this
      // thread cannot block on itself.
      std::lock_guard<std::mutex> lock(mu);
      if (!s) failures.push_back(s.error().text);
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  ASSERT_EQ(committed.size(), 8u);
  // Eight sleeps of 750 ms one after another make 6000 ms; a shorter run would mean that two
  // transactions overlapped.
  EXPECT_GE(std::chrono::steady_clock::now() - from, std::chrono::milliseconds(6000));
  auto c = raw();
  EXPECT_EQ(query_count(c, "SELECT v FROM t", {}).value(), committed.back());  // the last write is kept
  EXPECT_EQ(query_setting_value(c, "PRAGMA integrity_check", {}).value(), "ok");
}

}  // namespace
}  // namespace zel::db
