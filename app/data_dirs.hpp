// The per-user data folder, the per-transcript folders and the usage trace log.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "model/result.hpp"

namespace zel::app {

// "ZelII" in the user's application-data folder: `APPDATA` when set, otherwise the XDG data
// folder ($XDG_DATA_HOME, else $HOME/.local/share). Creates nothing. "No APPDATA env" when no
// such folder can be named (or the variable is not valid UTF-8).
Result<std::filesystem::path> get_app_data_dir();

// The transcript's folder inside the data folder, created with its six subfolders.
Result<std::filesystem::path> get_transcript_dir(const std::string& transcript_id);

// Appends "[time stamp] line" to the global usage trace log and, for a non-empty transcript
// id, to the transcript's own log (whose failures are ignored).
Status append_usage_trace_log(const std::string& line, const std::optional<std::string>& transcript_id);

// How a host shares the data folder with the other processes that run on it.
enum class DataFolderShare {
  Alone,     // no other host held it: `while_alone` ran
  Shared,    // another host holds it too
  Unlocked,  // no data folder to lock; nothing ran
};

// Takes the lock on the data folder (".host.lock" in it) that every host holds, shared, for the
// rest of the process. When no other process holds it and `while_alone` is given, that runs
// first with the lock held alone: the work of a process that is gone can be undone then without
// meeting another one's. A second call in the same process only answers Shared.
DataFolderShare hold_data_folder(const std::function<void()>& while_alone);

}  // namespace zel::app
