// Test fixture of the database tests: a project folder of its own (package.json,
// pnpm-workspace.yaml, prisma/) as the working folder, with APPDATA, HOME and TMPDIR inside it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "tests/temp_dir.hpp"

namespace zel::db::testing {

namespace fs = std::filesystem;

inline void touch(const fs::path& p, const std::string& content = "{}") {
  std::ofstream(p) << content;
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path() / "project";
    fs::create_directories(root_ / "prisma");
    touch(root_ / "package.json");
    touch(root_ / "pnpm-workspace.yaml", "packages: []\n");
    fs::create_directories(tmp_.path() / "home");
    appdata_.emplace("APPDATA", (tmp_.path() / "appdata").string());
    home_.emplace("HOME", (tmp_.path() / "home").string());
    tmpdir_.emplace("TMPDIR", tmp_.path().string());
    dbus_.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  const fs::path& root() const { return root_; }
  fs::path db_file() const { return root_ / "prisma" / "zel.db"; }
  fs::path temp() const { return tmp_.path(); }

  // A connection of the test's own, beside the ones the code under test opens.
  Connection raw() {
    auto c = open_database_at(db_file());
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
    return c.take();
  }
  void exec(const std::string& sql) {
    auto c = raw();
    auto s = c.execute_batch(sql);
    ASSERT_TRUE(s.ok()) << s.error().text;
  }
  std::vector<std::string> columns(const std::string& table) {
    auto c = raw();
    auto cols = table_columns(c, table);
    return cols.ok() ? cols.take() : std::vector<std::string>{};
  }

 private:
  zel::test::TempDir tmp_;
  fs::path root_;
  fs::path old_cwd_;
  std::optional<zel::test::EnvGuard> appdata_, home_, tmpdir_, dbus_;
};

}  // namespace zel::db::testing
