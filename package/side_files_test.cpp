// Side files: names, reading with the second name, writing, and the probe, on real folders.
#include "package/side_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "tests/temp_dir.hpp"

namespace zel::package {
namespace {

namespace fs = std::filesystem;

// Exercises side-file naming, reading, writing and probing against real files in a temporary
// folder. put replaces a file's content and closes it before returning, so the next call sees the
// bytes on disk. The tests mostly change the folder step by step and ask again, so the order of
// steps within a test matters. The recording itself is seldom created, since the names come from
// its path alone.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(SideFiles, NamesFollowTheRecording) {
  struct Case {
    std::string audio, data, package;  // an empty `package` means the naming fails with `data`
  };
  // The last rows are the refusals: a root, an empty path and ".." have no usable final name, and
  // a stem with the byte 0xff is not UTF-8. "take.2.mp3" loses just its last extension.
  const Case cases[] = {
      {"/Hearings/day1.trm", "/Hearings/day1.zel.json", "/Hearings/day1.zel"},
      {"/Hearings/take.2.mp3", "/Hearings/take.2.zel.json", "/Hearings/take.2.zel"},
      {"day1.mp3", "day1.zel.json", "day1.zel"},
      {"/Hearings/.hidden", "/Hearings/.hidden.zel.json", "/Hearings/.hidden.zel"},
      {"/Hearings/day1/", "/Hearings/day1.zel.json", "/Hearings/day1.zel"},
      {"/rec.wav", "/rec.zel.json", "/rec.zel"},
      {"/", "Invalid audio path", ""},
      {"", "Invalid audio path", ""},
      {"/Hearings/..", "Invalid audio path", ""},
      {"/Hearings/bad\xff.mp3", "Invalid audio path", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.audio);
    auto d = get_zel_data_path_for_audio(c.audio);
    auto p = get_zel_package_path_for_audio(c.audio);
    if (c.package.empty()) {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error(), c.data);
      ASSERT_FALSE(p.ok());
      // Dereferencing a failed result would be wrong, so refused paths leave the loop body here.
      continue;
    }
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(*d, c.data);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, c.package);
  }
}

TEST(SideFiles, ReadPrefersTheFirstNameAndSkipsPackages) {
  test::TempDir dir;
  const std::string audio = (dir.path() / "day1.trm").string();
  const fs::path first = dir.path() / "day1.zel.json", second = dir.path() / "day1.zel";

  auto none = read_zel_data_file(audio);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // With no first file, the text under the second name is the answer.
  put(second, "{\"from\":\"second\"}");
  EXPECT_EQ(read_zel_data_file(audio)->value(), "{\"from\":\"second\"}");
  // Both files exist now, and the first name must win.
  put(first, "{\"from\":\"first\"}");
  EXPECT_EQ(read_zel_data_file(audio)->value(), "{\"from\":\"first\"}");

  fs::remove(first);
  // With the first name gone, the read reaches the second, where an archive must give success
  // without a value rather than an error.
  put(second, std::string("PK\x03\x04", 4) + "rest of a package");
  auto pkg = read_zel_data_file(audio);
  ASSERT_TRUE(pkg.ok()) << pkg.error();
  EXPECT_FALSE(pkg->has_value());

  put(second, "not \xff utf-8");
  auto bad = read_zel_data_file(audio);
  ASSERT_FALSE(bad.ok());
  // The word "fallback" in the message shows that the failure came from the second name.
  EXPECT_EQ(bad.error().rfind("Failed to read fallback zel data file: ", 0), 0u);

  // A folder under the first name exists, so the read must fail there and not move on to the
  // second; the message without "fallback" proves it.
  fs::create_directory(first);
  auto folder = read_zel_data_file(audio);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().rfind("Failed to read zel data file: ", 0), 0u) << folder.error();
}

TEST(SideFiles, ProbeFindsTheFirstRecordingWithASideFile) {
  test::TempDir dir;
  auto at = [&](const std::string& n) { return (dir.path() / n).string(); };
  fs::create_directory(at("a.zel.json"));       // a folder is not a side file
  put(at("b.zel"), std::string("PK\x03\x04", 4));  // a package is not a side file
  put(at("c.zel"), "{}");
  put(at("d.zel.json"), "{}");
  EXPECT_EQ(probe_adjacent_zel_data({}), std::nullopt);
  EXPECT_EQ(probe_adjacent_zel_data({at("a.mp3"), at("b.mp3")}), std::nullopt);
  // "/" has no side-file name and must not stop the search. The order of the list outweighs the
  // order of the names: c has just the second name, yet it comes before d, which has the first.
  EXPECT_EQ(probe_adjacent_zel_data({"/", at("a.mp3"), at("c.mp3"), at("d.mp3")}), at("c.mp3"));
  // The extra separators and "." must survive: the answer is the caller's own string, not a
  // cleaned path.
  const std::string spelled = dir.path().string() + "//./d.mp3";
  EXPECT_EQ(probe_adjacent_zel_data({at("none.mp3"), spelled}), spelled);
}

TEST(SideFiles, WriteReplacesTheFirstNameOnly) {
  test::TempDir dir;
  const std::string audio = (dir.path() / "day1.mp3").string();
  auto w = write_zel_data_file(audio, "{\"v\":1}");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(*w, (dir.path() / "day1.zel.json").string());
  // A second write over an existing file succeeds and replaces the whole text.
  ASSERT_TRUE(write_zel_data_file(audio, "{\"v\":2}").ok());
  EXPECT_EQ(read_zel_data_file(audio)->value(), "{\"v\":2}");
  EXPECT_FALSE(fs::exists(dir.path() / "day1.zel"));
  size_t files = 0;
  // is_regular_file() adds 0 or 1, so this counts the files in the folder.
  for (auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary file left behind

  // A missing folder is not created; the write reports an error instead.
  auto missing = write_zel_data_file((dir.path() / "no-such-folder" / "x.mp3").string(), "{}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Failed to write zel data file: ", 0), 0u);
}

// A FIFO under either side-file name fails the read at once and is no side file to the probe.
TEST(SideFiles, FifosUnderTheirNamesNeverStallTheReadOrTheProbe) {
  test::TempDir tmp;
  const fs::path audio = tmp.path() / "day1.mp3";
  put(audio, "audio");
  for (const char* name : {"day1.zel.json", "day1.zel"}) {
    SCOPED_TRACE(name);
    const fs::path fifo = tmp.path() / name;
    // A plain open of a FIFO for reading waits until some process opens it for writing, and here
    // nobody does.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Run on a second thread so that a blocked read shows up as a failure after five seconds
    // instead of hanging the test program.
    auto run = std::async(std::launch::async, [&] {
      auto r = read_zel_data_file(audio.string());
      return std::make_pair(r.ok() ? std::string("ok") : r.error(), probe_adjacent_zel_data({audio.string()}));
    });
    if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // With O_NONBLOCK this open cannot stall either: it fails at once if no reader is there.
      // Otherwise opening releases the reader, and closing gives it end of file.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the stuck reader finish
      if (w >= 0) ::close(w);
      ADD_FAILURE() << "blocked on the FIFO";
    }
    // Waits for the thread even after a timeout, so the locals it captured by reference are still
    // alive while it runs.
    auto [read, probed] = run.get();
    EXPECT_EQ(read, std::string(name) == "day1.zel" ? "Failed to read fallback zel data file: not a regular file"
                                                    : "Failed to read zel data file: not a regular file");
    EXPECT_EQ(probed, std::nullopt);
    // Removing the FIFO matters for the next round: "day1.zel" is reached only when nothing exists
    // under the first name.
    fs::remove(fifo);
  }
}

}  // namespace
}  // namespace zel::package
