// The page's file-system calls, limited to the application's own folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.hpp"

namespace zel::platform {

// Resolves `path` (links and ".." included) and admits it only inside one of `roots`;
// otherwise fails with "forbidden path: {path}".
Result<std::filesystem::path> admit_path(std::string_view path, const std::vector<std::filesystem::path>& roots);

}  // namespace zel::platform
