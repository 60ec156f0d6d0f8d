// The audio paths transcript records name, read without touching the rows' large texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace zel::db {

// Adds the index that the path lookup reads instead of the transcript rows; a no-op once it exists.
DbStatus ensure_record_paths_index(const Connection& c);

// The paths a channel-files document names: its mix path and its channel paths (nothing when the
// text is no JSON object).
std::vector<std::string> channel_file_paths(std::string_view text);

// Every path as stored: each transcript's source file path and file URL (a "file://" kept), the
// mix and channel paths of its channel files, and every audio chunk's file path. A missing chunk
// table counts as no chunks.
DbResult<std::vector<std::string>> record_paths(const Connection& c);

}  // namespace zel::db
