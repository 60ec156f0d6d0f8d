// The page's file-system calls: admission after resolving links and "..", and the calls themselves.
#include "platform/scoped_fs.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/temp_dir.hpp"

namespace zel::platform {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(ScopedFs, AdmitsOnlyPathsThatResolveInsideARoot) {
  test::TempDir tmp;
  fs::path root = tmp.path() / "app";
  fs::path outside = tmp.path() / "outside";
  write(root / "a" / "f.txt", "x");
  write(outside / "secret.txt", "s");
  fs::create_directories(tmp.path() / "app-evil");
  fs::create_directory_symlink(outside, root / "link-out");
  fs::create_symlink(root / "a" / "f.txt", outside / "link-in");
  std::vector<fs::path> roots{root};

  struct Case {
    fs::path path;
    bool admitted;
  } cases[] = {
      {root / "a" / "f.txt", true},
      {root, true},
      {root / "missing" / "new.txt", true},  // reads fail later; mkdir may create it
      {root / "a" / ".." / "a" / "f.txt", true},
      {root / ".." / "outside" / "secret.txt", false},
      {root / "a" / ".." / ".." / "outside", false},
      {root / "link-out" / "secret.txt", false},       // a link inside that leads out
      {root / "link-out" / ".." / "app" / "a", true},  // ".." after a link is taken from its target
      {outside / "link-in", true},                     // a link outside that leads in
      {tmp.path() / "app-evil", false},                // shares the root's name as a prefix only
      {"relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = admit_path(c.path.string(), roots);
    EXPECT_EQ(r.ok(), c.admitted) << c.path;
    if (!r) {
      EXPECT_EQ(r.error(), "forbidden path: " + c.path.string());
    }
  }
}

}  // namespace
}  // namespace zel::platform
