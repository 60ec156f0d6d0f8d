// .zel packages: gathering a transcript's audio and documents into one archive, and opening an
// archive again into extracted files and the values a new transcript is restored from.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "db/transcripts.hpp"
#include "model/chunks.hpp"
#include "model/package.hpp"
#include "model/peaks.hpp"
#include "model/result.hpp"
#include "package/interrupted_work.hpp"

namespace zel::package {

// The columns of a transcript row that a package carries.
struct PackageSourceRow {
  std::string filename;
  std::string status;
  std::optional<double> duration;
  std::optional<std::string> raw_json, paragraphs_json, case_metadata, scheduled_start_at, selection_history_json,
      checkpoints_json, step_results, reviewer_status;
  std::optional<double> progress_percent;
  std::optional<std::string> channel_files, activity_analysis, channel_peaks_json, source_file_path, file_url;
};

// Adds `candidate` when it is not blank, names an existing entry and is not listed yet.
void add_existing_asset_path(std::vector<std::string>& list, std::set<std::string>& seen, const std::string& candidate);
// The source recording, the file address, the channel files and the chunk files, in that order.
std::vector<std::string> collect_package_asset_paths(const PackageSourceRow& row,
                                                     const std::vector<AudioChunkInsert>& chunks);
// A transcript opened from a package owns its extracted recording's folder, and what the program
// made for it later (in `program_folders`: the data folder and the scratch folder). Rows stored
// by an import that kept the paths a package named may still point anywhere: for such a row every
// asset but its recording outside those folders is left out, with a log line, so the next export
// cannot carry another case's files. Other rows' assets are kept as they are.
std::vector<std::string> keep_owned_assets(std::vector<std::string> assets, const PackageSourceRow& row,
                                           const std::vector<std::string>& program_folders);
std::vector<AudioChunkInsert> audio_chunk_rows_to_inserts(const std::vector<AudioChunkRecord>& rows);

// The recording the package is about: source path, else file address, else the first asset.
Result<std::string> choose_source_audio_path(const PackageSourceRow& row, const std::vector<std::string>& assets);
// "{stem}.zel" of the file name, or "transcript.zel".
std::string default_package_file_name(const std::string& filename);
// The chosen path with its extension made ".zel" unless it already is (in any letter case).
std::string normalise_package_path(const std::string& chosen);

ZelPackageTranscriptPayload build_package_payload(const PackageSourceRow& row, std::vector<AudioChunkInsert> chunks,
                                                  std::optional<WaveformPeaksDto> peaks, const std::string& audio_path);

// Asked of each asset once it is open, with its descriptor; an error refuses the export as
// "Failed to read asset {path}: {error}".
using AssetCheck = std::function<Status(const std::string& path, int fd)>;
// The export's check that an asset opened is the file its transcript stored: a file inside one of
// `program_folders` (the program's own, which it rewrites in place) is, and any other must be the
// file its path named when it was stored. A path stored before identities were kept keeps the
// file it names at its first export.
AssetCheck stored_asset_check(const std::vector<std::string>& program_folders);

// Writes the archive to a temporary file beside `target` and renames it into place once whole;
// on failure the temporary file is removed and an existing package stays as it was.
Status write_package_file(const std::string& target, const std::vector<std::string>& asset_paths,
                          const std::string& primary_audio, const ZelPackageTranscriptPayload& payload,
                          const AssetCheck& check = {});

// The entry name of the asset at `index`: "audio/{:03}_{}" with separators replaced.
std::string asset_entry_name(size_t index, const std::string& file_name);

// ---------------------------------------------------------------------------------------------
// Import

// Limits of an import. A package beyond them is refused before anything is written.
// Each document is read whole: its size and its count of values (each costs about a hundred
// bytes once parsed, whatever its length in the text) bound the import's memory. The transcript's
// long lists (words, paragraphs, history, checkpoints, step results) are kept as their text, so
// only their items count, not the values inside them. The program's own export of a long hearing
// (100,000 words, about 17 MB of words) fits well within both.
inline constexpr uint64_t kMaxPackageDocumentBytes = 64ull << 20;
inline constexpr size_t kMaxPackageDocumentValues = 600'000;
// The members of transcript.json that are held as text while they are imported.
inline constexpr std::string_view kPackageListsKeptAsText[] = {"words", "paragraphs", "selectionHistory",
                                                               "checkpoints", "stepResults"};
// Far beyond what a transcript refers to (its recording, channel files and segment files).
inline constexpr size_t kMaxPackageAssets = 10'000;
// Decoded bytes per stored byte. The program's own packages are Deflate of audio, far below this;
// what goes beyond it and above the floor is a bomb, not a recording.
inline constexpr uint64_t kMaxExpansionRatio = 200;
inline constexpr uint64_t kExpansionFloorBytes = 256ull << 20;
// Left free on the disk after the extraction.
inline constexpr uint64_t kFreeSpaceReserveBytes = 256ull << 20;

// What an extraction would write, against what the archive holds and the disk has free.
struct ExtractionBudget {
  struct Entry {
    std::string name;
    uint64_t size = 0;             // decoded, as the directory declares (the reader holds it to that)
    uint64_t compressed_size = 0;  // as stored
  };
  std::vector<Entry> entries;  // each entry once, however many assets name it
  uint64_t archive_size = 0;
  uint64_t free_bytes = 0;
};
// How many values a JSON text holds (objects, arrays, members' values and items), counted without
// parsing it; stops counting once past `limit`. A list that is the value of a top-level member
// named in `lists_as_text` counts its items only, whatever they hold.
size_t count_json_values(std::string_view text, size_t limit, std::span<const std::string_view> lists_as_text = {});

// The refusal for a budget beyond the limits above, or success.
Status check_extraction_budget(const ExtractionBudget& budget);

// ".{stem}_zel_assets" beside the package.
Result<std::string> extraction_folder_for(const std::string& zel_path);
// The asset's own file name reduced to one safe component ("audio.bin" when nothing is left).
std::string safe_asset_file_name(const std::string& file_name);

struct ExtractedPackage {
  ZelPackageManifest manifest;
  ZelPackageTranscriptPayload payload;  // paths already mapped to the extracted files
  std::string audio_path;
  std::map<std::string, std::string> path_map;
  std::string folder;
  // The import's record of unfinished work; dropping it marks the import as finished.
  std::unique_ptr<WorkRecord> work;
};

// Reads the documents, extracts every asset into the extraction folder and maps the paths. Every
// path of the payload that does not map to an extracted file is dropped: the import never stores
// a path the package did not ship. A failure leaves no temporary file, and no extracted file in a
// folder that this extraction created.
Result<ExtractedPackage> extract_package(const std::string& zel_path);

// Replaces the payload's paths by their extracted files; a path the map lacks becomes null (a
// channel or mix path) or takes its chunk with it (a chunk's file), and is logged.
void map_payload_paths(ZelPackageTranscriptPayload& payload, const std::map<std::string, std::string>& path_map);

// The column values the new transcript row is updated with.
using ImportColumns = db::ImportedTranscriptColumns;
std::vector<std::string> collect_word_texts(const json::ValueList& words);
ImportColumns import_column_values(const ZelPackageTranscriptPayload& payload);
// The same, with the words' text moved out of the payload (its words are left empty).
ImportColumns import_column_values_taking_words(ZelPackageTranscriptPayload& payload);

}  // namespace zel::package
