// Audio intake: a new transcript row from recordings, the optional library copy and the
// analysis jobs that follow it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/peaks_queue.hpp"
#include "jobs/job_manager.hpp"
#include "model/intake.hpp"
#include "model/json/json.hpp"
#include "model/result.hpp"

namespace zel::intake {

// What intake reaches outside itself; the command layer fills it with the program's own.
struct IntakeServices {
  jobs::JobManager* jobs = nullptr;
  // How a carried split that intake keeps queues the peaks it lacks.
  audio::PeaksScheduler peaks;
  // The transcript's folder in the data folder, created with its subfolders.
  std::function<Result<std::filesystem::path>(const std::string& transcript_id)> transcript_dir;
  // The probe document of an audio file.
  std::function<Result<json::Value>(const std::string& path)> probe;
  // The channel count of an audio file's first audio stream, read in this process: asked only
  // when the probe above gives none.
  std::function<Result<int32_t>(const std::string& path)> channel_count;
  // The channel split of a recorder file, stored on the transcript (channel files, mix, peaks jobs).
  std::function<Status(const std::string& path, const std::string& transcript_id)> split_channels;
  // The transcript's mix peaks computed and stored (or found stored), with the path as hint.
  std::function<Status(const std::string& transcript_id, const std::string& path, int64_t bins)> mix_peaks;
};

// "Defendant: …" … "Known Speakers: A, B": the present fields' lines joined by "\n".
std::string case_metadata_text(const CaseMetadata& m);

// The last component of a path split at "\" and "/"; none for "", a bare root or a path ending
// in "..".
std::optional<std::string> final_component(std::string_view path);

// A name inside `folder` that nothing occupies yet: the source's own name, then stem_1.ext up to
// stem_999.ext.
Result<std::filesystem::path> unique_library_destination(const std::filesystem::path& folder,
                                                         std::string_view source_path);

// Writes the row, makes the library copy when asked, stores the audio path and submits the
// jobs; answers the new transcript id.
Result<std::string> process_audio_files(const IntakeServices& s, const AudioProcessingRequest& request);

// What a package carried beside its recording: its channel-files document (paths mapped to the
// extracted files) and whether it carried the mix's and the channels' peaks.
struct CarriedSplit {
  std::optional<json::Value> channel_files;
  bool mix_peaks = false;
  bool channel_peaks = false;
};

// The package import's intake: the one extracted audio file, empty case details and no copy. A
// recorder file whose package carried a whole split of it (a whole mix and one whole MP3 per
// channel of the recording) keeps that split: no split job runs, the transcript plays the carried
// mix, and only the peaks the package lacked are computed. Otherwise the recording is split. The
// recording's channel count is the probe's, run once: the analysis job stores that same answer.
Result<std::string> process_single_audio_file(const IntakeServices& s, const std::string& audio_path,
                                              const CarriedSplit& carried = {});

// Job bodies of the follow-up jobs.
Result<json::Value> run_intake_ffprobe_job(jobs::JobContext& ctx, const IntakeServices& s, const std::string& id,
                                           const std::string& path);
Result<json::Value> run_intake_channel_split_job(jobs::JobContext& ctx, const IntakeServices& s,
                                                 const std::string& id, const std::string& path);
Result<json::Value> run_intake_peaks_job(jobs::JobContext& ctx, const IntakeServices& s, const std::string& id,
                                         const std::string& path);

// Rust-style debug form of a list of texts: ["a", "b\\c"].
std::string debug_list(const std::vector<std::string>& items);

}  // namespace zel::intake
