// File helpers shared by every area: whole-file reads, whole-file writes that never leave a
// half-written file, private scratch folders, and the recorder's file extension.
#pragma once

#include <filesystem>
#include <string_view>

#include "model/result.hpp"

namespace zel {

// Writes `bytes` to a temporary file in the target's folder and renames it into place, so a
// failure leaves an existing file whole. The error is the bare I/O error text.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The whole content of a file. On failure the bare I/O error text, and its errno in `*code` when
// asked. Opening does not wait for a writer, so a FIFO in place of a file cannot hang the caller.
Result<std::string> read_file(const std::filesystem::path& path, int* code = nullptr);

// Makes sure `dir` is a folder private to the user (mode 0700), creating it (and missing
// parents) without following a link at its own name. An existing link or non-folder is refused.
Status ensure_private_dir(const std::filesystem::path& dir);

// True when `path` ends in the recorder's extension ".trm", in any case.
bool has_recorder_extension(std::string_view path);

}  // namespace zel
