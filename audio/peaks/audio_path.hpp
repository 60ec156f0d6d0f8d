// Finding the audio file of a transcript that its mix peaks are decoded from: the ordered
// candidates (caller hint, split files, playback path, source recording), their tests, and
// the recorder-file repair when none will do.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/json.hpp"
#include "model/result.hpp"

namespace zel::peaks {

// The columns of a transcript row that name its audio.
struct AudioPathRecord {
  std::optional<std::string> channel_files;  // JSON text
  std::optional<std::string> file_url;
  std::optional<std::string> source_file_path;
};

// Trims white space and one leading "file://", then appends unless empty or already listed.
void push_candidate_path(std::vector<std::string>& list, std::string_view raw);
std::vector<std::string> waveform_audio_candidates(const AudioPathRecord& rec, std::string_view hint);
// The first candidate that is not named like a video, exists, is no folder and has no RIFF/AVI header.
std::optional<std::string> first_readable_mix_candidate(const AudioPathRecord& rec, std::string_view hint);

// A text as a quoted literal: "\"a\\\\b\"", control characters escaped.
std::string quoted_literal(std::string_view s);

// What the resolution needs from the database and the audio tools.
struct ResolveDeps {
  // The transcript's record, nullopt when there is no such transcript, or the database's error.
  std::function<Result<std::optional<AudioPathRecord>>(const std::string& id)> load;
  // True when the transcript is a recorder transcript whose playback files are missing.
  std::function<bool(const AudioPathRecord& rec)> needs_repair;
  // Rebuilds the recorder split; answers {"message", "repaired"}.
  std::function<Result<json::Value>(const std::string& id)> repair;
};

Result<std::string> resolve_waveform_audio_path(const std::string& transcript_id, std::string_view hint,
                                                const ResolveDeps& deps);

}  // namespace zel::peaks
