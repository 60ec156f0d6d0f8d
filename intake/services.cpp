// The program's own services behind intake and the recipe runner.
#include "intake/services.hpp"

#include "audio/channel_split.hpp"
#include "audio/files.hpp"
#include "audio/peaks/decoder.hpp"
#include "audio/peaks/env.hpp"
#include "audio/peaks/mix_peaks.hpp"
#include "audio/tools.hpp"
#include "cloud/replicate.hpp"
#include "db/kv_settings.hpp"
#include "model/text.hpp"

namespace zel::intake {

// Connects intake and the recipe runner to the real audio, peaks, database and cloud functions by
// filling structs of callables, so that tests can replace single entries. Errors of the wrapped
// calls are passed on as results. The WhisperX version is looked up while the pipeline services
// are built, so a later change of the setting needs new services.
std::string whisperx_model_version() {
  // An unreadable setting falls back to the built-in version, as the interface does.
  if (auto stored = db::get_setting("whisperx.modelVersion"); stored && *stored) {
    std::string_view v = trim_unicode(**stored);
    if (!v.empty()) return std::string(v);
  }
  return ZEL_WHISPERX_MODEL_VERSION;
}

IntakeServices default_intake_services(jobs::JobManager* jobs, const audio::PeaksScheduler& scheduler,
                                       const peaks::TrmRepairHook& repair) {
  IntakeServices s;
  s.jobs = jobs;
  s.peaks = scheduler;
  s.transcript_dir = [](const std::string& id) { return audio::get_transcript_dir(id); };
  s.probe = [](const std::string& path) -> Result<json::Value> { return audio::run_ffprobe(path); };
  s.channel_count = [](const std::string& path) -> Result<int32_t> {
    ZEL_TRY(d, peaks::decoder());
    return d->channels(path);
  };
  // The scheduler is copied into the callable but `jobs` is a bare pointer, so the job manager
  // must outlive these services. The same holds for the mix peaks below.
  s.split_channels = [jobs, scheduler](const std::string& path, const std::string& id) -> Status {
    ZEL_CHECK(audio::split_audio_channels(jobs, scheduler, path, id));
    return {};
  };
  s.mix_peaks = [jobs, repair](const std::string& id, const std::string& path, int64_t bins) -> Status {
    ZEL_CHECK(peaks::compute_and_save_waveform_peaks(id, path, bins, peaks::db_peaks_store(),
                                                     peaks::db_resolve_deps(jobs, repair)));
    return {};
  };
  return s;
}

PipelineServices default_pipeline_services() {
  PipelineServices s;
  s.convert_to_mp3 = [](const std::string& path, const std::string& id) -> Result<std::string> {
    ZEL_TRY(out, audio::convert_audio_to_mp3(path, id));
    auto it = out.find("file_path");
    // The converter answers with a JSON object; a missing or non-text path becomes an error here,
    // before the runner could use it.
    if (it == out.end() || !it->is_string()) return err("Audio conversion gave no file path");
    return it->get<std::string>();
  };
  s.client = cloud::default_client();
  s.whisperx_version = whisperx_model_version();
  return s;
}

}  // namespace zel::intake
