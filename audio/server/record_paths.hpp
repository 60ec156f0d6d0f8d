// Paths named by transcript records: source file, playback path, split files and chunk files.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zel::file_server {

// Every such path as stored (a playback path may keep its "file://"), or nullopt when the
// database cannot be opened or read.
std::optional<std::vector<std::string>> database_record_paths();

}  // namespace zel::file_server
