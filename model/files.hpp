// File helpers shared by every area: whole-file writes that never leave a half-written file,
// and private scratch folders.
#pragma once

#include <filesystem>
#include <string_view>

#include "model/result.hpp"

namespace zel {

// Writes `bytes` to a temporary file in the target's folder and renames it into place, so a
// failure leaves an existing file whole. The error is the bare I/O error text.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Makes sure `dir` is a folder private to the user (mode 0700), creating it (and missing
// parents) without following a link at its own name. An existing link or non-folder is refused.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace zel
