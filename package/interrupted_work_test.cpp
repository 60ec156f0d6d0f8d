// Records of unfinished work left by a process that died, and the sweep that undoes them.
#include "package/interrupted_work.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "db/chunks.hpp"
#include "db/peaks.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "package/zel_package.hpp"

namespace zel::package {
namespace {

namespace fs = std::filesystem;

class SweepTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    auto c = raw();
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
    folder_ = temp() / "user" / ".day1_zel_assets";
    fs::create_directories(folder_);
  }
  void add_transcript(const std::string& id) {
    exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('" + id +
         "', 'a.mp3', 'COMPLETED', 'x')");
  }
  // A child process starts the work, writes its temporary file and dies without any clean-up,
  // as a killed process does.
  void die_mid_work(const std::string& transcript_id, const std::string& file_name) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto* work = new WorkRecord(folder_);  // never destroyed
      std::ofstream(folder_ / work->temp_name(file_name)) << "half";
      if (!transcript_id.empty()) work->set_transcript(transcript_id);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
  }
  size_t files_in(const fs::path& dir) {
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
  }
  fs::path folder_;
};

TEST_F(SweepTest, DeadWorkIsUndoneAndLiveWorkIsLeft) {
  add_transcript("half");
  add_transcript("busy");
  add_transcript("kept");
  std::ofstream(folder_ / "day1.mp3") << "finished file";
  std::ofstream(folder_ / ".day1.mp3.0123456789abcdef.zel-partial") << "another token, not on record";

  die_mid_work("half", "day1.mp3");
  die_mid_work("", "ch0.mp3");
  WorkRecord live(folder_);
  std::ofstream(folder_ / live.temp_name("ch1.mp3")) << "being written";
  live.set_transcript("busy");
  ASSERT_EQ(files_in(folder_), 5u);
  ASSERT_EQ(files_in(*interrupted_work_dir()), 3u);

  SweepCounts c = sweep_interrupted_work();
  EXPECT_EQ(c.records, 2u);
  EXPECT_EQ(c.files, 2u);
  EXPECT_EQ(c.transcripts, 1u);
  EXPECT_FALSE(db::get_transcript("half")->has_value());
  EXPECT_TRUE(db::get_transcript("busy")->has_value());
  EXPECT_TRUE(db::get_transcript("kept")->has_value());
  EXPECT_TRUE(fs::exists(folder_ / "day1.mp3"));
  EXPECT_TRUE(fs::exists(folder_ / ".day1.mp3.0123456789abcdef.zel-partial"));
  EXPECT_TRUE(fs::exists(folder_ / live.temp_name("ch1.mp3")));
  EXPECT_EQ(files_in(*interrupted_work_dir()), 1u);

  // Finished work leaves no record, and a second sweep finds nothing to do.
  live.clear_transcript();
  fs::remove(folder_ / live.temp_name("ch1.mp3"));
  SweepCounts again = sweep_interrupted_work();
  EXPECT_EQ(again.records + again.files + again.transcripts, 0u);
  EXPECT_TRUE(db::get_transcript("busy")->has_value());
}

// An import killed after it extracted its files and wrote some rows: the next start removes the
// folder it made, with its files, and every row of its transcript; a kept import and a folder the
// import did not make stay as they are.
TEST_F(SweepTest, AnImportKilledAfterExtractingLeavesNeitherItsFolderNorItsRows) {
  const fs::path made = temp() / "user" / ".day2_zel_assets";
  const fs::path kept = temp() / "user" / ".day3_zel_assets";
  for (const auto& [id, dir] : {std::pair{std::string("half"), made}, {std::string("whole"), kept}}) {
    add_transcript(id);
    ASSERT_TRUE(db::save_waveform_peaks(id, 2, 1.0, "[0,0]", "[1,1]").ok());
    ASSERT_TRUE(db::save_audio_chunks(id, {{0, 0, (dir / "day.mp3").string(), 0.0, 1.0, 1.0, std::nullopt}}).ok());
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const auto& [id, dir] : {std::pair{std::string("half"), made}, {std::string("whole"), kept}}) {
      fs::create_directories(dir);
      auto* work = new WorkRecord(dir);  // never destroyed: the process dies holding it
      work->set_owns_folder();
      std::ofstream(dir / "day.mp3") << "extracted in full";
      std::ofstream(dir / work->temp_name("ch0.mp3")) << "half";
      work->set_transcript(id);
      if (id == "whole") {
        work->clear_transcript();
        work->keep_folder();
      }
    }
    // The sweep also leaves a folder an import did not make, though work on it died too.
    auto* other = new WorkRecord(folder_);
    std::ofstream(folder_ / "day1.mp3") << "an earlier import's file";
    (void)other;
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));

  SweepCounts c = sweep_interrupted_work();
  EXPECT_EQ(c.records, 3u);
  EXPECT_EQ(c.transcripts, 1u);
  EXPECT_EQ(c.folders, 1u);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(db::get_transcript("half")->has_value());
  EXPECT_FALSE(db::get_waveform_peaks("half")->has_value());
  EXPECT_TRUE(db::get_audio_chunks("half")->empty());

  EXPECT_TRUE(fs::exists(kept / "day.mp3"));
  EXPECT_EQ(files_in(kept), 1u);  // only its leftover temporary file went
  EXPECT_TRUE(db::get_transcript("whole")->has_value());
  EXPECT_TRUE(db::get_waveform_peaks("whole")->has_value());
  EXPECT_EQ(db::get_audio_chunks("whole")->size(), 1u);
  EXPECT_TRUE(fs::exists(folder_ / "day1.mp3"));
}

// An export killed while it writes leaves its hidden temporary package beside the target; the next
// start's sweep removes it and nothing else.
TEST_F(SweepTest, AnExportKilledMidWriteLeavesNothingAfterTheSweep) {
  const fs::path out = temp() / "user" / "exports";
  fs::create_directories(out);
  const fs::path recording = temp() / "user" / "day1.mp3";
  {
    std::mt19937 rng(5);
    std::string bytes(48 << 20, '\0');
    for (auto& c : bytes) c = char(rng());
    std::ofstream(recording, std::ios::binary) << bytes;
  }
  std::ofstream(out / "keep.txt") << "the user's";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ZelPackageTranscriptPayload payload;
    (void)write_package_file((out / "day1.zel").string(), {recording.string()}, recording.string(), payload);
    ::_exit(0);
  }
  bool seen = false;
  for (int i = 0; i < 20'000 && !seen; ++i) {
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().filename().string().find(".zel-partial") != std::string::npos) seen = true;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(seen) << "no temporary package appeared";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the export finished before it was killed";
  ASSERT_EQ(files_in(out), 2u);  // keep.txt and the hidden temporary package

  EXPECT_EQ(sweep_interrupted_work().files, 1u);
  EXPECT_EQ(files_in(out), 1u);
  EXPECT_TRUE(fs::exists(out / "keep.txt"));
  EXPECT_FALSE(fs::exists(out / "day1.zel"));
  EXPECT_EQ(files_in(*interrupted_work_dir()), 0u);
}

TEST_F(SweepTest, FinishedWorkLeavesNoRecord) {
  {
    WorkRecord w(folder_);
    w.set_transcript("x");
    w.clear_transcript();
  }
  EXPECT_EQ(files_in(*interrupted_work_dir()), 0u);
  EXPECT_EQ(sweep_interrupted_work().records, 0u);
}

}  // namespace
}  // namespace zel::package
