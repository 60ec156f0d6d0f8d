// The framework plug-in commands through the program's command table, on real folders.
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "tests/temp_dir.hpp"

namespace zel::app {
namespace {
namespace fs = std::filesystem;

// Sends file-system plug-in calls through a command table and dispatcher and compares each reply's
// success flag and body text with exact expectations. The test writes its fixtures into a
// temporary tree, points the environment at it so that the app's data folder lies inside, then
// runs a list of calls in order, because some calls rely on folders made by earlier ones. At the
// end it looks at the disk itself to confirm what was created and what was refused.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// One call as a host routes it once the page's grants admitted it.
Reply call_table(const std::string& key, nlohmann::json args) {
  // Built once and reused by later calls; the pending list, state and dispatcher are new each
  // time, so between calls only the files on disk carry over.
  static auto table = build_command_table();
  PendingOpenZelPaths pending(std::vector<std::string>{});
  AppState state{nullptr, nullptr, &pending};
  Dispatcher d(table, state);
  // Stays in place if the command is accepted but its callback has not run by the time this
  // function returns.
  Reply out{false, "no reply"};
  // A false return means the table has no such key, which becomes the "not found" text that the
  // write_file case expects.
  if (!d.invoke(Request{key, Payload{false, std::move(args)}}, [&](Reply r) { out = std::move(r); }))
    return Reply{false, not_found_text(key)};
  return out;
}

TEST(PluginCommands, WorkInsideTheAppFoldersAndRefuseOthers) {
  test::TempDir tmp;
  test::EnvGuard a("APPDATA", (tmp.path() / "roam").string()), x("XDG_DATA_HOME", (tmp.path() / "data").string()),
      c("XDG_CONFIG_HOME", std::nullopt), k("XDG_CACHE_HOME", std::nullopt), h("HOME", tmp.path().string());
  fs::path app = tmp.path() / "data" / "com.zelii.app";
  // The explicit length is needed because the literal starts with a zero byte: read as a C string
  // it would give an empty file.
  write(app / "audio.bin", std::string("\x00\x01\xff", 3));
  write(app / "notes.txt", "h\xc3\xa9llo\r\n");
  write(app / "bad.txt", "\xff\xfe");
  write(tmp.path() / "other.txt", "no");
  auto call = [](std::string key, nlohmann::json args) { return call_table(key, std::move(args)); };
  auto path = [](const fs::path& p) { return nlohmann::json{{"path", p.string()}}; };

  // Order matters: the first mkdir of d1 succeeds so that the second can report that it exists.
  // The "../.." case climbs from data/com.zelii.app to the temporary root and names the real
  // other.txt, yet is refused, and the message repeats the path as given, not shortened.
  struct Case {
    std::string key;
    nlohmann::json args;
    bool ok;
    std::string body;
  } cases[] = {
      {"plugin:fs|read_file", path(app / "audio.bin"), true, "[0,1,255]"},
      {"plugin:fs|read_text_file", path(app / "notes.txt"), true, "\"h\xc3\xa9llo\\r\\n\""},
      {"plugin:fs|read_text_file", path(app / "bad.txt"), false, "stream did not contain valid UTF-8"},
      {"plugin:fs|exists", path(app / "audio.bin"), true, "true"},
      {"plugin:fs|exists", path(app / "none"), true, "false"},
      {"plugin:fs|read_file", path(app / "none"), false, "No such file or directory (os error 2)"},
      {"plugin:fs|read_file", path(tmp.path() / "other.txt"), false,
       "forbidden path: " + (tmp.path() / "other.txt").string()},
      {"plugin:fs|exists", path(app / ".." / ".." / "other.txt"), false,
       "forbidden path: " + (app / ".." / ".." / "other.txt").string()},
      {"plugin:fs|mkdir", path(app / "d1"), true, "null"},
      {"plugin:fs|mkdir", path(app / "d1"), false, "File exists (os error 17)"},
      {"plugin:fs|mkdir", {{"path", (app / "d2" / "d3").string()}, {"options", {{"recursive", true}}}}, true, "null"},
      {"plugin:fs|mkdir", path(tmp.path() / "escape"), false, "forbidden path: " + (tmp.path() / "escape").string()},
      {"plugin:fs|read_file", nlohmann::json::object(), false,
       "invalid args `path` for command `plugin:fs|read_file`: command plugin:fs|read_file missing required key path"},
      {"plugin:fs|exists",
       {{"path", 7}},
       false,
       "invalid args `path` for command `plugin:fs|exists`: invalid type: integer `7`, expected a string"},
      {"plugin:fs|write_file", path(app / "x"), false, "Command plugin:fs|write_file not found"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.key, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.key << " " << c.args.dump() << " " << r.body;
    EXPECT_EQ(r.body, c.body) << c.key << " " << c.args.dump();
  }
  // Neither d2 nor d3 existed before, so the recursive option had to make both levels.
  EXPECT_TRUE(fs::is_directory(app / "d2" / "d3"));
  // A refusal must leave the disk untouched, not merely report an error.
  EXPECT_FALSE(fs::exists(tmp.path() / "escape"));

  Reply dir = call("plugin:fs|read_dir", path(app));
  ASSERT_TRUE(dir.ok) << dir.body;
  auto entries = nlohmann::json::parse(dir.body);
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(e["name"].get<std::string>());
  // Compared as a set because directory order is unspecified; d3 is absent because the listing
  // does not descend into d2.
  EXPECT_EQ(names, (std::set<std::string>{"audio.bin", "notes.txt", "bad.txt", "d1", "d2"}));
}

}  // namespace
}  // namespace zel::app
