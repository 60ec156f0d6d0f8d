// Packages, side files and Word documents: the commands of this area.
#include <chrono>

#include <spdlog/spdlog.h>

#include "app/commands/commands.hpp"
#include "app/dialog_commands.hpp"
#include "app/media_services.hpp"
#include "intake/intake.hpp"
#include "intake/services.hpp"
#include "package/side_files.hpp"
#include "package/transcript_packages.hpp"

namespace zel::app {

namespace {
// Upper limit for the wait on a new import's audio probe. When it runs out, the import is not
// failed: a line is logged and the work goes on.
constexpr std::chrono::seconds kAnalysisWait{2};
}  // namespace

// Enters the commands for transcript packages and for the data files kept beside audio. Opening a
// package is the one with logic of its own: it gives the package code two callbacks, one that
// takes in the extracted audio and one that waits for its analysis.
void add_package_commands(CommandTable& t) {
  t.async(
      "export_transcript_to_zel_package",
      [](std::string id) -> Result<std::optional<std::string>> {
        // The chooser is passed as a function and not called here, so the package code decides
        // when to ask for a path.
        return package::export_transcript_to_zel_package(id, choose_package_path);
      },
      arg::Text{"transcriptId"});
  t.async(
      "open_transcript_from_zel_package",
      [](AppState* app, std::string zel_path) -> Result<std::string> {
        // Copied out so that the callbacks hold the pointer itself. It may be null, in which case
        // the second callback skips its wait.
        jobs::JobManager* jobs = app->jobs;
        const MediaServices& media = media_of(app);
        // The first callback holds media by reference, so that object has to last as long as the
        // callback is in use.
        return package::open_transcript_from_zel_package(
            zel_path, [jobs, &media](const std::string& audio, const ZelPackageTranscriptPayload& payload) {
              // Tells the intake what the package already brings, as channel files and as two
              // flags for peaks.
              intake::CarriedSplit carried;
              carried.channel_files = payload.channelFiles;
              carried.mix_peaks = payload.waveformPeaks.has_value();
              // True just for a non-empty JSON object. A missing value, null, a list or {} all
              // count as no channel peaks, while {"0": []} counts as present, since the contents
              // are not examined.
              carried.channel_peaks =
                  payload.channelPeaks && payload.channelPeaks->is_object() && !payload.channelPeaks->empty();
              return intake::process_single_audio_file(
                  intake::default_intake_services(jobs, media.scheduler, media.repair), audio, carried);
            },
            [jobs](const std::string& id) {
              // The probe of a file just extracted takes a fraction of a second; one that hangs
              // only costs the import its single write of the words.
              if (jobs && !jobs->wait_for_jobs(id, jobs::JobKind::Ffprobe, kAnalysisWait))
                spdlog::info("[zel:package] Stored the words of {} before its audio analysis ended", id);
            });
      },
      arg::App{}, arg::Text{"zelPath"});
  t.sync(
      "get_zel_data_path_for_audio",
      [](std::string audio) -> Result<std::string> { return package::get_zel_data_path_for_audio(audio); },
      arg::Text{"audioPath"});
  t.sync(
      "read_zel_data_file",
      [](std::string audio) -> Result<std::optional<std::string>> { return package::read_zel_data_file(audio); },
      arg::Text{"audioPath"});
  t.sync(
      "write_zel_data_file",
      [](std::string audio, std::string content) -> Result<std::string> {
        return package::write_zel_data_file(audio, content);
      },
      arg::Text{"audioPath"}, arg::Text{"jsonContent"});
  // Takes many paths but answers with one text at most; an empty optional is a normal reply.
  t.sync(
      "probe_adjacent_zel_data",
      [](std::vector<std::string> paths) -> Result<std::optional<std::string>> {
        return package::probe_adjacent_zel_data(paths);
      },
      arg::TextList{"paths"});
}

}  // namespace zel::app
