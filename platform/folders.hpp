// Where the program keeps its per-user files: the data folder and the application's own folders.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "model/result.hpp"

namespace zel::platform {

inline constexpr const char* kAppIdentifier = "com.zelii.app";

// The program's data folder: "ZelII" in data_folder(), created nowhere. "No APPDATA env" when
// data_folder() names nothing. Every part of the program asks this one function.
Result<std::filesystem::path> app_data_dir();
// `APPDATA` when it is set, otherwise the XDG data folder ($XDG_DATA_HOME, or ~/.local/share).
// nullopt when neither can be formed (no APPDATA, no XDG_DATA_HOME and no HOME).
std::optional<std::filesystem::path> data_folder();
// The per-machine ("local") application-data folder: the XDG data folder.
std::optional<std::filesystem::path> local_data_folder();
// The application's own folders (data, local data, config, cache and log, each named after the
// identifier), the only places the page may read through its file-system calls.
std::vector<std::filesystem::path> app_folders();
// Where the user keeps documents: the XDG documents folder when it is set up, otherwise HOME;
// nullopt when neither names an existing folder.
std::optional<std::filesystem::path> documents_folder();
// The folder of the file log: "logs" in the identifier's folder of the local data folder.
std::optional<std::filesystem::path> log_folder();

}  // namespace zel::platform
