// The channel split of recorder files, the ChannelFiles document stored on a transcript, and
// the repair of a recorder transcript's playback files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/files.hpp"
#include "audio/peaks_queue.hpp"
#include "jobs/job_manager.hpp"
#include "model/result.hpp"
#include "model/transcript.hpp"

namespace zel::audio {

using Value = nlohmann::json;

// Splits a recording into channel MP3s and a mix with a level analysis and primary channel;
// with a transcript id the result is also stored on the transcript (`jobs` receives the
// peaks jobs, queued through `peaks`). One ffmpeg run decodes the recording once for every output and level. The
// outputs replace an earlier split's only once all are whole.
Result<Value> split_audio_channels(jobs::JobManager* jobs, const PeaksScheduler& peaks, const std::string& path,
                                   const std::optional<std::string>& transcript_id);

// The channel count a split gives the recording of `path` from its probe: the first audio
// stream's, at least four for a recorder file.
int32_t split_channel_count(const Value& probe, const std::string& path);
// The same from the channel count the recording's first audio stream reports.
int32_t split_channel_count(int32_t reported, const std::string& path);
// True when the file is an MP3 that its encoder finished: the frame and byte counts of its
// first frame's header are filled in and the bytes match the file's length.
bool mp3_is_whole(const fs::path& path);
// True when a channel-files document can stand for a split of a recording with `channel_count`
// channels: a whole mix and one whole MP3 per channel.
bool channel_files_cover(const Value& doc, int32_t channel_count);
// Makes a carried split (a document that channel_files_cover accepts) the transcript's own: its
// file address moves to the mix, and the peaks that did not come with it are queued.
Status adopt_channel_split(jobs::JobManager& jobs, const PeaksScheduler& peaks, const std::string& transcript_id,
                           const Value& doc, bool have_mix_peaks, bool have_channel_peaks);

// The transcript's recorder-split folder for one file path text, created, in canonical form.
Result<fs::path> trm_split_dir(const std::string& transcript_id, const std::string& path);
// Removes the whole-recording WAVs that a split of the transcript's recordings writes before
// encoding them, as a split cut short leaves them; gives how many files went. Creates nothing.
std::size_t remove_split_intermediates(const std::string& transcript_id);
// A level from a volumedetect report, -100 when the key gives none.
double parse_volumedetect_db(const std::string& report, const std::string& key);
// SipHash-1-3 (zero key) of the text's bytes followed by 0xFF, as 16 hex digits.
std::string path_hash_hex(const std::string& text);

// The ChannelFiles document of a split result, written compactly.
std::string channel_files_json(const Value& split_result);
// Stores a split result on the transcript: channel_files, file_url, and the peaks jobs (through `peaks`).
Status persist_channel_split(jobs::JobManager& jobs, const PeaksScheduler& peaks, const std::string& transcript_id,
                             const Value& split_result);

std::vector<std::string> string_array_items(const Value& list);
std::optional<std::string> readable_trm_source(const TranscriptRecord& r);
bool trm_playback_needs_repair(const TranscriptRecord& r);

// Rebuilds a recorder transcript's split when its playback files are incomplete:
// {"message", "repaired"}. Two repairs of one transcript run one after the other.
Result<Value> ensure_trm_playback_assets(jobs::JobManager& jobs, const PeaksScheduler& peaks,
                                         const std::string& transcript_id);

}  // namespace zel::audio
