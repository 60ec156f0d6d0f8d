// Database-backed stores and the repair hook of the peaks code.
#include "audio/peaks/env.hpp"

#include <memory>
#include <mutex>

#include "db/peaks.hpp"
#include "db/transcripts.hpp"

namespace zel::peaks {

namespace {

std::mutex g_hook_mu;
std::shared_ptr<const TrmRepairHook> g_hook;

std::shared_ptr<const TrmRepairHook> current_hook() {
  std::lock_guard<std::mutex> lk(g_hook_mu);
  return g_hook;
}

}  // namespace

void set_trm_repair_hook(TrmRepairHook hook) {
  auto h = std::make_shared<const TrmRepairHook>(std::move(hook));
  std::lock_guard<std::mutex> lk(g_hook_mu);
  g_hook = std::move(h);
}

AudioPathRecord audio_path_record(const TranscriptRecord& rec) {
  return AudioPathRecord{rec.channelFiles, rec.fileUrl, rec.sourceFilePath};
}

PeaksStore db_peaks_store() {
  PeaksStore s;
  s.get = [](const std::string& id) { return db::get_waveform_peaks(id); };
  s.save = [](const std::string& id, int64_t bins, double duration, const std::string& mn, const std::string& mx) {
    return db::save_waveform_peaks(id, bins, duration, mn, mx);
  };
  return s;
}

ResolveDeps db_resolve_deps() {
  ResolveDeps d;
  d.load = [](const std::string& id) -> Result<std::optional<AudioPathRecord>> {
    ZEL_TRY(rec, db::get_transcript(id));
    if (!rec) return std::optional<AudioPathRecord>{};
    return std::optional<AudioPathRecord>{audio_path_record(*rec)};
  };
  d.needs_repair = [](const AudioPathRecord& r) {
    auto hook = current_hook();
    if (!hook || !hook->needs_repair) return false;
    TranscriptRecord rec;
    rec.channelFiles = r.channel_files;
    rec.fileUrl = r.file_url;
    rec.sourceFilePath = r.source_file_path;
    return hook->needs_repair(rec);
  };
  d.repair = [](const std::string& id) -> Result<json::Value> {
    auto hook = current_hook();
    if (!hook || !hook->ensure_assets) return err("recorder-file repair is not available");
    return hook->ensure_assets(id);
  };
  return d;
}

Status db_store_channel_peaks(const std::string& transcript_id, const std::string& map_json) {
  return db::update_transcript_channel_peaks(transcript_id, map_json);
}

}  // namespace zel::peaks
