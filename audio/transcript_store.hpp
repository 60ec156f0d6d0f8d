// The few transcript columns the audio tools read and write, behind functions the database
// side provides (registered at start-up).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "model/result.hpp"

namespace zel::audio {

// The columns of a transcript that decide a playback repair.
struct TranscriptFiles {
  std::optional<std::string> source_file_path;
  std::optional<std::string> file_url;
  std::optional<std::string> channel_files;
};

struct TranscriptStore {
  // The row's columns, nullopt when no row has the id, or the database's error text.
  std::function<Result<std::optional<TranscriptFiles>>(const std::string& id)> get;
  std::function<Status(const std::string& id, const std::string& channel_files)> set_channel_files;
  std::function<Status(const std::string& id, const std::string& file_url)> set_file_url;
};

void set_transcript_store(TranscriptStore store);
TranscriptStore transcript_store();

}  // namespace zel::audio
