// The audio tools: probe, conversion to MP3, concatenation, segmenting, segment extraction,
// channel export with gain, remix with boosts and the listing of recorder files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/files.hpp"
#include "model/result.hpp"

namespace zel::audio {

using Value = nlohmann::json;

// ffprobe's streams, channels, layouts and duration as its JSON.
Result<Value> run_ffprobe(const std::string& path);

// A mono 44.1 kHz MP3 of the recording with short fades: {file_path, file_size, metadata,
// original_file_size}. `keep` (when given) holds the output name for the caller's own span.
Result<Value> convert_audio_to_mp3(const std::string& path, const std::optional<std::string>& transcript_id,
                                   std::vector<NameClaim>* keep = nullptr);
// The audio filter of a conversion: fade-in, and a fade-out only when the duration allows one.
std::string fade_filter(double duration, double fade_seconds);

// Joins the files in order into one MP3 in "zel_outputs": {file_path, file_size}.
Result<Value> concatenate_audio_files(const std::vector<std::string>& paths);
// One concat-list line for a path ("file '...'\n" with single quotes escaped).
std::string concat_list_line(const std::string& path);

// Cuts a recording into MP3 chunks: {dir, files, segmentSeconds}.
Result<Value> segment_audio_file(const std::string& path, std::optional<uint32_t> segment_seconds,
                                 const std::optional<std::string>& transcript_id);
// The chunk files of a chunk folder, sorted by their bytes.
Result<std::vector<std::string>> chunk_files_in_read_dir(const fs::path& dir);

Result<std::string> extract_audio_segment(const std::string& path, double start, double end,
                                          std::optional<int32_t> channel);
Result<std::string> export_channel_with_gain(const std::string& path, int32_t channel, double gain);
Result<std::string> remix_with_channel_boosts(const std::string& path, const std::vector<double>& boosts);
// The filter graph of a remix.
std::string boost_filter_graph(const std::vector<double>& boosts);

Result<std::vector<std::string>> list_trm_files_in_directory(const std::string& dir);

}  // namespace zel::audio
