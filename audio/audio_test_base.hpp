// Shared set-up of the audio tests: a project folder with its database, APPDATA, HOME and
// TMPDIR of the test's own, fake tools on PATH when asked, and a job manager.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "audio/files.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "jobs/job_manager.hpp"
#include "jobs/runtime.hpp"
#include "tests/fixtures/test_env.hpp"

namespace zel::audio::testing {

class AudioTest : public zel::db::testing::DbTest {
 protected:
  void TearDown() override {
    zel::runtime::wait_idle();
    path_.reset();
    DbTest::TearDown();
  }
  // Puts fake ffmpeg and ffprobe scripts (ffprobe printing `probe_json`) first on PATH; the
  // fake ffmpeg creates the file named by its last argument and then runs `ffmpeg_tail`.
  fs::path use_fake_tools(const std::string& probe_json = "{}", const std::string& ffmpeg_tail = "exit 0") {
    fs::path dir = temp() / "fakebin";
    fs::create_directories(dir);
    zel::testing::write_fake_tool(dir, "ffprobe", "cat <<'JSON'\n" + probe_json + "\nJSON");
    zel::testing::write_fake_tool(dir, "ffmpeg",
                                  "for last in \"$@\"; do :; done\n[ \"$last\" = - ] || : > \"$last\"\n" + ffmpeg_tail);
    path_.reset();
    path_.emplace("PATH", dir.string() + ":/usr/bin:/bin");
    return dir;
  }
  std::vector<std::vector<std::string>> calls(const std::string& tool) {
    return zel::testing::fake_tool_calls(temp() / "fakebin", tool);
  }
  fs::path base() { return temp_base().value(); }
  void add_transcript(const std::string& id, const std::optional<std::string>& source) {
    (void)db::get_transcript("schema");
    auto quote = [](std::string v) {
      std::string out = "'";
      for (char c : v) out += c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    };
    exec("INSERT INTO simple_transcripts (id, filename, status, created_at, source_file_path) VALUES ('" + id +
         "', 'f', 'PENDING', '2024-01-01T00:00:00Z', " + (source ? quote(*source) : std::string("NULL")) + ")");
  }

  zel::testing::RecordingSink sink_;
  jobs::JobManager jobs_{sink_, 4};

 private:
  std::optional<zel::test::EnvGuard> path_;
};

}  // namespace zel::audio::testing
