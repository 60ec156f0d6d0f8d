// Commands of the background jobs and the audio tools: thin bodies over jobs/ and audio/.
#include "app/commands/commands.hpp"
#include "app/media_services.hpp"
#include "audio/audio_prep.hpp"
#include "audio/channel_split.hpp"
#include "audio/tools.hpp"
#include "jobs/job_manager.hpp"

namespace zel::app {

namespace {

using json::Value;
using OptText = std::optional<std::string>;

// Turns a missing job manager into an error reply. Commands that go on to dereference the manager
// call this first; without it they would follow a null pointer when the app has none.
Result<jobs::JobManager*> manager_of(AppState* app) {
  if (!app->jobs) return err("job manager is not available");
  return app->jobs;
}

// Two ways lead to the manager here. Status, cancel and lookup declare arg::Manager and receive
// the pointer ready, which they use unchecked, so it must not be null by then. Starting a job
// takes the whole app and goes through manager_of.
void add_job_commands(CommandTable& t) {
  t.sync(
      "jobs_status",
      [](jobs::JobManager* m, std::string transcript_id) -> Result<json::RawJson> {
        // The status is already JSON text, so it is wrapped as raw JSON and not built as a Value
        // like the other job replies.
        return json::RawJson{jobs::jobs_status_json(*m, transcript_id)};
      },
      arg::Manager{}, arg::Text{"transcriptId"});
  t.sync(
      "jobs_cancel", [](jobs::JobManager* m, std::string id) -> Status { return m->cancel_job(id); }, arg::Manager{},
      arg::Text{"jobId"});
  t.sync(
      "get_audio_prep_job",
      [](jobs::JobManager* m, std::string id) -> Result<Value> { return audio::get_audio_prep_job(*m, id); },
      arg::Manager{}, arg::Text{"jobId"});
  t.async(
      "start_audio_prep_job",
      [](AppState* app, std::vector<std::string> files, OptText transcript_id) -> Result<Value> {
        // Tested before the manager, so an empty list gives this message even when no job manager
        // exists.
        if (files.empty()) return err("No files provided");
        ZEL_TRY(m, manager_of(app));
        return audio::start_audio_prep_job(*m, files, transcript_id);
      },
      arg::App{}, arg::TextList{"filePaths"}, arg::OptText{"transcriptId"});
}

// Registers the audio tools. Paths, times, channels and gains go to the audio functions as they
// came, without range checks here, so limits such as an end before the start are theirs to judge.
void add_audio_commands(CommandTable& t) {
  t.async(
      "ffprobe_audio", [](std::string path) -> Result<Value> { return audio::run_ffprobe(path); },
      arg::Text{"filePath"});
  // Both names get the same body, which does not look at the name and so treats the two formats
  // alike. The names are string literals and outlive the loop.
  for (const char* name : {"convert_m4a_to_mp3", "convert_trm_to_mp3"}) {
    t.async(
        name,
        [](std::string path, OptText transcript_id) -> Result<Value> {
          return audio::convert_audio_to_mp3(path, transcript_id);
        },
        arg::Text{"filePath"}, arg::OptText{"transcriptId"});
  }
  t.async(
      "split_audio_channels",
      [](AppState* app, std::string path, OptText transcript_id) -> Result<Value> {
        // Passes the job manager as a pointer, possibly null, and does not call manager_of. The
        // split can therefore be asked for without a manager, where the commands that pass *m
        // answer with an error.
        return audio::split_audio_channels(app->jobs, media_of(app).scheduler, path, transcript_id);
      },
      arg::App{}, arg::Text{"filePath"}, arg::OptText{"transcriptId"});
  t.async(
      "ensure_trm_playback_assets",
      [](AppState* app, std::string transcript_id) -> Result<Value> {
        // The function below takes the manager itself and not a pointer, so its absence has to be
        // settled here.
        ZEL_TRY(m, manager_of(app));
        return audio::ensure_trm_playback_assets(*m, media_of(app).scheduler, transcript_id);
      },
      arg::App{}, arg::Text{"transcriptId"});
  t.async(
      "concatenate_audio_files",
      [](std::vector<std::string> paths) -> Result<Value> { return audio::concatenate_audio_files(paths); },
      arg::TextList{"filePaths"});
  // The length is an optional unsigned number: left out, it goes on empty, and no default is put
  // in here.
  t.async(
      "segment_audio_file",
      [](std::string path, std::optional<uint32_t> seconds, OptText transcript_id) -> Result<Value> {
        return audio::segment_audio_file(path, seconds, transcript_id);
      },
      arg::Text{"filePath"}, arg::OptCount{"segmentSeconds"}, arg::OptText{"transcriptId"});
  // An omitted channelIndex is passed on as an empty optional, which stays distinct from channel
  // 0.
  t.async(
      "extract_audio_segment",
      [](std::string path, double start, double end, std::optional<int32_t> channel) -> Result<std::string> {
        return audio::extract_audio_segment(path, start, end, channel);
      },
      arg::Text{"filePath"}, arg::Number{"startSec"}, arg::Number{"endSec"}, arg::OptSmallInt{"channelIndex"});
  t.async(
      "export_channel_with_gain",
      [](std::string path, int32_t channel, double gain) -> Result<std::string> {
        return audio::export_channel_with_gain(path, channel, gain);
      },
      arg::Text{"filePath"}, arg::SmallInt{"channelIndex"}, arg::Number{"gain"});
  t.async(
      "remix_with_channel_boosts",
      [](std::string path, std::vector<double> boosts) -> Result<std::string> {
        return audio::remix_with_channel_boosts(path, boosts);
      },
      arg::Text{"filePath"}, arg::NumberList{"boosts"});
  // The one synchronous command of this group; the others are registered as asynchronous.
  t.sync(
      "list_trm_files_in_directory",
      [](std::string dir) -> Result<std::vector<std::string>> { return audio::list_trm_files_in_directory(dir); },
      arg::Text{"dirPath"});
}

}  // namespace

void add_jobs_audio_commands(CommandTable& t) {
  add_job_commands(t);
  add_audio_commands(t);
}

}  // namespace zel::app
