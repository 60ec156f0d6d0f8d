// A package opened through the program's command, with the intake's real jobs, on a real database.
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "app/state.hpp"
#include "db/test_fixture.hpp"
#include "db/transcripts.hpp"
#include "intake/test_audio.hpp"
#include "jobs/runtime.hpp"
#include "package/transcript_packages.hpp"
#include "tests/fixtures/test_env.hpp"

namespace zel::app {
namespace {

namespace fs = std::filesystem;

class PackageImportTest : public intake::testing::JobsDbTest {
 protected:
  // The command's answer: the new id, or the error text.
  Result<std::string> open_package(const fs::path& pkg) {
    AppState state{&sink_, &*manager_, nullptr, nullptr};
    Dispatcher d(build_command_table(), state);
    Request r;
    r.name = "open_transcript_from_zel_package";
    r.payload.args = json::Value{{"zelPath", pkg.string()}};
    std::promise<Reply> answer;
    auto f = answer.get_future();
    EXPECT_TRUE(d.invoke(std::move(r), [&](Reply rep) { answer.set_value(std::move(rep)); }));
    Reply rep = f.get();
    auto body = json::parse(rep.body);
    if (!rep.ok) return err(rep.body);
    return body ? body->get<std::string>() : std::string();
  }
};

// SQLite writes a whole row again for any column it updates: an analysis that the intake's job
// stores after the words are in would write their megabytes a second time. The import waits for
// it, so the row is written once with the words, and the analysis is still the probe's answer.
TEST_F(PackageImportTest, TheWordsAreWrittenOnceAfterTheAnalysisJobStores) {
  const fs::path src = temp() / "rec" / "day1.mp3";
  fs::create_directories(src.parent_path());
  zel::testing::write_file(src, std::string(4096, 'a'));
  exec("INSERT INTO simple_transcripts (id, filename, status, created_at, raw_json, source_file_path) VALUES "
       "('old', 'day1.mp3', 'COMPLETED', 'x', '[{\"word\":\"Good\"},{\"word\":\"day\"}]', '" +
       src.string() + "')");
  const fs::path pkg = temp() / "out" / "day1.zel";
  fs::create_directories(pkg.parent_path());
  auto exported = package::export_transcript_to_zel_package(
      "old", [&](const std::string&, const std::optional<std::string>&) { return std::optional(pkg.string()); });
  ASSERT_TRUE(exported.ok()) << exported.error();

  // A probe slower than the rest of the import, answering as ffprobe does.
  const fs::path bin = temp() / "bin";
  fs::create_directories(bin);
  zel::testing::write_fake_tool(bin, "ffprobe",
                                "sleep 0.4\necho '{\"streams\": [{\"index\": 0, \"channels\": 1}], "
                                "\"format\": {\"duration\": \"1.5\"}}'");
  zel::test::EnvGuard path("PATH", bin.string() + ":/usr/bin:/bin");
  exec("CREATE TABLE row_writes (id TEXT, analysed INTEGER);"
       "CREATE TRIGGER count_row_writes AFTER UPDATE ON simple_transcripts WHEN new.raw_json IS NOT NULL "
       "BEGIN INSERT INTO row_writes VALUES (new.id, new.audio_analysis IS NOT NULL); END");

  auto id = open_package(pkg);
  ASSERT_TRUE(id.ok()) << id.error();
  intake::testing::finished_jobs(*manager_, *id);
  auto row = db::get_transcript(*id);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->rawJson, R"([{"word":"Good"},{"word":"day"}])");
  EXPECT_EQ((*row)->fullText, "Good day");
  EXPECT_EQ((*row)->audioAnalysis, R"({"format":{"duration":"1.5"},"streams":[{"channels":1,"index":0}]})");
  auto c = raw();
  auto writes = db::query_count(c, "SELECT COUNT(*) FROM row_writes WHERE id = ?1", {std::string_view(*id)});
  ASSERT_TRUE(writes.ok());
  EXPECT_EQ(*writes, 1) << "the row holding the words was written again";
  auto analysed = db::query_count(c, "SELECT COUNT(*) FROM row_writes WHERE id = ?1 AND analysed = 1",
                                  {std::string_view(*id)});
  EXPECT_EQ(*analysed, 1);
  // The probe ran as the job always runs it, once.
  auto calls = zel::testing::fake_tool_calls(bin, "ffprobe");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].back(), (temp() / "out" / ".day1_zel_assets" / "day1.mp3").string());
}

}  // namespace
}  // namespace zel::app
