// Package paths from the command line, the file-URL rules of both path families, the set-up's job
// manager outliving the host, and the media services connecting the split and the peaks.
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "audio/channel_split.hpp"
#include "db/peaks.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "jobs/job_manager.hpp"
#include "jobs/runtime.hpp"
#include "model/json/json.hpp"
#include "tests/fixtures/audio_fixtures.hpp"
#include "tests/fixtures/test_env.hpp"
#include "tests/temp_dir.hpp"

namespace zel::app {
namespace {

TEST(FileUrl, WindowsFlavour) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///C:/Cases/My%20Case.zel", "C:\\Cases\\My Case.zel"},
      {"file://localhost/C:/a.zel", "C:\\a.zel"},
      {"file:///C%3A/a.zel", "C:\\a.zel"},
      {"file:///c%3a/a.zel", "c:\\a.zel"},
      {"file://server/share/a.zel", "\\\\server\\share\\a.zel"},
      {"file:///C:/x.zel?copy=1#top", "C:\\x.zel"},
      {"file:///C:/a.zel/", "C:\\a.zel\\"},
      {"https://example.org/C:/a.zel", std::nullopt},
      {"file:///docs/a.zel", std::nullopt},
      {"file:///C:/bad%FF.zel", std::nullopt},
      {"C:\\Cases\\a.zel", std::nullopt},
      {"C:/Cases/a.zel", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_to_path(c.url, PathFlavor::Windows), c.path) << c.url;
}

TEST(FileUrl, PosixFlavour) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/u/My%20Case.zel", "/home/u/My Case.zel"},
      {"file://localhost/srv/a.zel", "/srv/a.zel"},
      {"file:///srv/x.zel?copy=1", "/srv/x.zel"},
      {"file://server/share/a.zel", std::nullopt},
      {"https://example.org/a.zel", std::nullopt},
      {"file:///bad%FF.zel", std::nullopt},
      {"/plain/path.zel", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_to_path(c.url, PathFlavor::Posix), c.path) << c.url;
}

TEST(ScanPackageArgs, KeepsOrderCaseAndDropsDuplicatesAndOptions) {
  using V = std::vector<std::string>;
  EXPECT_EQ(scan_package_args({"a.zel", "B.ZEL", "a.zel"}), (V{"a.zel", "B.ZEL"}));
  EXPECT_EQ(scan_package_args({"A.zel", "a.zel"}), (V{"A.zel", "a.zel"}));
  EXPECT_EQ(scan_package_args({"-open.zel", "", "report.zel.txt", "--serve"}), V{});
  EXPECT_EQ(scan_package_args({"file:///srv/My%20Case.zel", "/srv/My Case.zel"}), (V{"/srv/My Case.zel"}));
  // A web address ending in ".zel" does not convert and enters as given.
  EXPECT_EQ(scan_package_args({"https://example.org/a.zel"}), (V{"https://example.org/a.zel"}));
  // A converted path that no longer ends in ".zel" is dropped.
  EXPECT_EQ(scan_package_args({"file:///C:/a.zel/"}, PathFlavor::Windows), V{});
  EXPECT_EQ(scan_package_args({"C:\\Cases\\a.zel", "\\\\server\\share\\a.zel"}, PathFlavor::Windows),
            (V{"C:\\Cases\\a.zel", "\\\\server\\share\\a.zel"}));
  EXPECT_EQ(scan_package_args({std::string("bad\xFF.zel")}), V{});
}

TEST(PendingPaths, TakenOnce) {
  PendingOpenZelPaths p({"a.zel", "b.zel"});
  EXPECT_EQ(p.take(), (std::vector<std::string>{"a.zel", "b.zel"}));
  EXPECT_TRUE(p.take().empty());
}

// The window closes while a peaks job is still decoding: once the host has let go, the job's later
// reports must not reach the destroyed host's sink (they did, through the manager's reference to it).
TEST(SetupApp, JobsStillRunningWhenTheHostClosesEmitNowhere) {
  test::TempDir tmp;
  test::EnvGuard data("APPDATA", tmp.path().string());
  struct Counting final : EventSink {
    explicit Counting(std::atomic<int>& n) : seen(n) {}
    void emit(std::string_view, std::string) override { ++seen; }
    std::atomic<int>& seen;
  };
  std::atomic<int> seen{0};
  auto host = std::make_unique<Counting>(seen);
  AppState state;
  state.events = host.get();
  ASSERT_TRUE(setup_app(state));
  ASSERT_NE(state.jobs, nullptr);

  std::promise<void> running, closed;
  std::shared_future<void> closed_f = closed.get_future().share();
  state.jobs->spawn_job("t", jobs::JobKind::Peaks, [&running, closed_f](jobs::JobContext& ctx) -> Result<jobs::Value> {
    running.set_value();
    closed_f.wait();
    for (int i = 0; i < 50; ++i) ctx.set_progress("decode", static_cast<float>(i));
    return jobs::Value::object();
  });
  running.get_future().wait();
  const int before = seen.load();
  EXPECT_GE(before, 2);  // queued, running

  NullEventSink fallback;
  detach_host_events(state, fallback);
  host.reset();
  closed.set_value();
  runtime::wait_idle();
  EXPECT_EQ(seen.load(), before);
  EXPECT_EQ(state.events, &fallback);
}

class MediaServicesTest : public db::testing::DbTest {
 protected:
  void TearDown() override {
    runtime::wait_idle();
    DbTest::TearDown();
  }
};

// The split and the peaks reach each other only through the services made at start-up: the repair
// of a recorder transcript's playback files stores a split whose channel and mix peaks are queued
// through the bundle, the mix-peaks job among them carrying the bundle's repair for its path.
TEST_F(MediaServicesTest, RepairAndPeaksReachEachOtherThroughTheBundle) {
  const std::filesystem::path trm = zel::testing::make_recorder_file(temp() / "court.trm", 1.0);
  {
    auto c = raw();
    ASSERT_TRUE(db::ensure_simple_transcripts_schema(c).ok());
    for (const char* id : {"connected", "alone"}) {
      ASSERT_TRUE(db::insert_transcript(c, {.id = id, .filename = "court.trm", .status = "AUDIO_ONLY",
                                            .created_at = "2024-01-01T00:00:00Z"})
                      .ok());
      ASSERT_TRUE(db::set_transcript_source_file(c, id, trm.string()).ok());
    }
  }
  zel::testing::RecordingSink sink;
  jobs::JobManager manager(sink, 4);
  auto media = connect_audio_and_peaks();
  ASSERT_TRUE(media->repair.needs_repair(**db::get_transcript("connected")));
  auto repaired = media->repair.ensure_assets(manager, "connected");
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  EXPECT_EQ((*repaired)["repaired"], true);
  // Without the services the same repair stores the split, and its peaks jobs end in an error.
  const MediaServices none;
  ASSERT_TRUE(audio::ensure_trm_playback_assets(manager, none.scheduler, "alone").ok());
  runtime::wait_idle();

  auto row = db::get_transcript("connected");
  ASSERT_TRUE(row.ok() && *row);
  ASSERT_TRUE((*row)->channelPeaksJson);
  auto channel_peaks = json::parse(*(*row)->channelPeaksJson);
  ASSERT_TRUE(channel_peaks.ok());
  EXPECT_EQ(channel_peaks->size(), 4u);
  auto mix = db::get_waveform_peaks("connected");
  ASSERT_TRUE(mix.ok() && *mix);
  EXPECT_GT((*mix)->bins, 0);
  auto list = manager.list_jobs_for_transcript("connected");
  EXPECT_FALSE(list.empty());
  for (const auto& j : list) EXPECT_EQ(j.status, jobs::JobStatus::Done) << j.payload.dump();

  auto alone = db::get_transcript("alone");
  ASSERT_TRUE(alone.ok() && *alone);
  EXPECT_TRUE((*alone)->channelFiles);
  EXPECT_FALSE((*alone)->channelPeaksJson);
  EXPECT_FALSE(*db::get_waveform_peaks("alone"));
  auto failed = manager.list_jobs_for_transcript("alone");
  EXPECT_FALSE(failed.empty());
  for (const auto& j : failed) EXPECT_EQ(j.payload["error"], "waveform peaks are not available");
}

}  // namespace
}  // namespace zel::app
