// The small file commands of the page: delete, size, read as text, copy for upload, open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "model/result.hpp"

namespace zel::app {

Status delete_file(const std::string& path);
Result<uint64_t> get_file_size(const std::string& file_path);
Result<std::string> read_text_file(const std::string& file_path);

// Copies a recording into the private "zel_uploads" scratch folder as "{stamp}_{name}"; a name
// already taken gets a short suffix before its extension. Returns the copy's path.
Result<std::string> copy_file_to_uploads(const std::string& source_path);

// The last component of a path as a file name: none for "", "/", a path ending in "..".
std::optional<std::string> final_file_name(const std::string& path);

// The uploads folder inside the system temporary folder.
std::filesystem::path uploads_dir();

}  // namespace zel::app
