// Package export and import against the database.
#include "package/transcript_packages.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "db/chunks.hpp"
#include "db/database.hpp"
#include "db/peaks.hpp"
#include "db/transcripts.hpp"
#include "model/files.hpp"
#include "model/text.hpp"
#include "package/zel_package.hpp"
#include "platform/folders.hpp"

namespace zel::package {

namespace {

PackageSourceRow source_row(const TranscriptRecord& t) {
  PackageSourceRow r;
  r.filename = t.filename;
  r.status = t.status;
  r.duration = t.duration;
  r.raw_json = t.rawJson;
  r.paragraphs_json = t.paragraphsJson;
  r.case_metadata = t.caseMetadata;
  r.scheduled_start_at = t.scheduledStartAt;
  r.selection_history_json = t.selectionHistoryJson;
  r.checkpoints_json = t.checkpointsJson;
  r.step_results = t.stepResults;
  r.reviewer_status = t.reviewerStatus;
  r.progress_percent = t.progressPercent;
  r.channel_files = t.channelFiles;
  r.activity_analysis = t.activityAnalysis;
  r.channel_peaks_json = t.channelPeaksJson;
  r.source_file_path = t.sourceFilePath;
  r.file_url = t.fileUrl;
  return r;
}

// The folder that holds the file, when it has one and it exists.
std::optional<std::string> existing_parent_folder(const std::string& file) {
  std::filesystem::path parent = std::filesystem::path(file).parent_path();
  std::error_code ec;
  if (parent.empty() || !std::filesystem::is_directory(parent, ec)) return std::nullopt;
  return parent.string();
}

}  // namespace

Result<std::optional<std::string>> export_transcript_to_zel_package(const std::string& transcript_id,
                                                                    const ChoosePackagePath& choose) {
  PackageSourceRow row;
  {
    auto c = db::open_database();
    if (!c) return err(db::db_error_text(c.take_error()));
    auto st = c->prepare(db::transcript_by_id_sql());
    if (!st) return err(fmt::format("Failed to load transcript: {}", db::db_error_text(st.take_error())));
    auto t = db::query_transcript_row(*st, transcript_id);
    if (!t) return err(fmt::format("Failed to load transcript: {}", db::db_error_text(t.take_error())));
    row = source_row(*t);
  }
  ZEL_TRY(chunk_rows, db::get_audio_chunks(transcript_id));
  auto chunks = audio_chunk_rows_to_inserts(chunk_rows);
  std::vector<std::string> program_folders{scratch_base_path().string()};
  if (auto data = platform::app_data_dir()) program_folders.push_back(data->string());
  auto assets = keep_owned_assets(collect_package_asset_paths(row, chunks), row, program_folders);
  ZEL_TRY(audio, choose_source_audio_path(row, assets));

  auto chosen = choose ? choose(default_package_file_name(row.filename), existing_parent_folder(audio)) : std::nullopt;
  if (!chosen) return std::optional<std::string>();
  const std::string target = normalise_package_path(*chosen);

  const auto began = std::chrono::steady_clock::now();
  std::optional<WaveformPeaksDto> peaks;
  if (auto p = db::get_waveform_peaks(transcript_id)) peaks = p.take();
  auto payload = build_package_payload(row, std::move(chunks), std::move(peaks), audio);
  ZEL_CHECK(write_package_file(target, assets, audio, payload, stored_asset_check(program_folders)));
  spdlog::info("[zel:package] Exported {} in {} ms", to_utf8_lossy(target),
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
  return std::optional<std::string>(to_utf8_lossy(target));
}

namespace {

// Steps 10 to 13 of an import: the new row's columns, peaks and chunks from the payload.
// The payload's words are moved into the row's column (it is left without them).
Status restore_imported_state(const std::string& id, ZelPackageTranscriptPayload& p,
                              const AwaitIntakeWrites& settle) {
  // The texts are made before the intake's own writes are waited for, so that the two overlap.
  std::optional<std::string> channel_peaks;
  if (p.channelPeaks && p.channelPeaks->is_object() && !p.channelPeaks->empty())
    channel_peaks = json::write(*p.channelPeaks);
  const ImportColumns columns = import_column_values_taking_words(p);
  std::optional<std::pair<std::string, std::string>> peaks;
  if (p.waveformPeaks) peaks.emplace(json::to_json(p.waveformPeaks->min), json::to_json(p.waveformPeaks->max));
  // SQLite rewrites (and journals) a whole row for any column it updates: once the words are in,
  // a write of the intake's analysis would write their megabytes again.
  if (settle) settle(id);

  auto c = db::open_database();
  if (!c) return err(db::db_error_text(c.take_error()));
  // One commit for all of it (one set of journal flushes instead of one per write). A failure
  // takes the new row out again, so the order of these writes is never seen; the channel peaks
  // go first, while the row is still small.
  auto failed = [](std::string text) -> db::DbStatus { return db::DbError{db::ErrorKind::Sqlite, std::move(text)}; };
  auto restored = c->transaction([&]() -> db::DbStatus {
    if (channel_peaks)
      if (auto s = db::update_transcript_text_on(*c, db::TextColumn::ChannelPeaks, id, *channel_peaks); !s)
        return failed(s.error());
    if (auto u = db::restore_imported_columns(*c, id, columns); !u)
      return failed(fmt::format("Failed to update imported transcript: {}", db::db_error_text(u.take_error())));
    if (peaks)
      if (auto s = db::save_waveform_peaks_on(*c, id, p.waveformPeaks->bins, p.waveformPeaks->duration, peaks->first,
                                              peaks->second);
          !s)
        return failed(s.error());
    if (p.audioChunks)
      if (auto s = db::save_audio_chunks_on(*c, id, *p.audioChunks); !s) return failed(s.error());
    return db::ok_status();
  });
  return db::to_status(std::move(restored));
}

}  // namespace

Result<std::string> open_transcript_from_zel_package(const std::string& zel_path, const CreateTranscript& create,
                                                     const AwaitIntakeWrites& settle) {
  ZEL_TRY(pkg, extract_package(zel_path));
  ZEL_TRY(id, create(pkg.audio_path, pkg.payload));
  // Until the restore is through, the new row is half an import: a crash leaves it to the next
  // start's sweep, and a failure here takes it out again, so the library only ever shows whole
  // imports.
  pkg.work->set_transcript(id);
  if (auto s = restore_imported_state(id, pkg.payload, settle); !s) {
    if (auto d = remove_half_import(id); d)
      pkg.work->clear_transcript();
    else
      pkg.work->leave_for_sweep();
    return s.take_error();
  }
  pkg.work->clear_transcript();
  pkg.work->keep_folder();
  return id;
}

}  // namespace zel::package
