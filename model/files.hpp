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

// Makes `root` and every folder from it down to `dir` private to the user (mode 0700 exactly,
// whatever the umask), creating the missing ones; folders above `root` are made as usual. Used
// for the data folder, where every folder the program makes is private. Links on the way are
// followed (the user may keep the data folder elsewhere), but `dir` itself must be a real
// folder, not a link. `dir` must be `root` or lie inside it. The error is the bare I/O error text.
Status ensure_private_dirs(const std::filesystem::path& root, const std::filesystem::path& dir);

// Opens `file` with `flags` (O_CREAT is added), never through a link at its name; a new file is
// 0600 whatever the umask, and an existing one loses any group and other bits. Answers the
// descriptor, or the bare I/O error text.
Result<int> open_private_file(const std::filesystem::path& file, int flags);

}  // namespace zel
