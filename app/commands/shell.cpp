// Start-up, usage trace, file and dialog commands.
#include "app/commands/commands.hpp"
#include "app/data_dirs.hpp"
#include "app/dialog_commands.hpp"
#include "app/file_commands.hpp"

namespace zel::app {

// Fills the table with the commands for pending open paths, the trace log, plain file work and
// dialogs. The lambdas hold no logic: they hand the decoded arguments to functions of the same
// name, or to the pending-path state, and return the result as it is. Short state and file calls
// are registered as sync, while copying, opening in another program and the dialogs are async.
void add_shell_commands(CommandTable& t) {
  t.sync(
      "take_pending_zel_open_paths",
      [](PendingOpenZelPaths* pending) -> Result<std::vector<std::string>> { return pending->take(); }, arg::State{});
  t.sync(
      "append_usage_trace_log",
      [](std::string line, std::optional<std::string> id) -> Status { return append_usage_trace_log(line, id); },
      arg::Text{"line"}, arg::OptText{"transcriptId"});
  // The argument key here is "path", but the next two commands read "filePath"; a key changed on
  // one side only no longer matches what the page sends.
  t.sync(
      "delete_file", [](std::string path) -> Status { return delete_file(path); }, arg::Text{"path"});
  t.sync(
      "get_file_size", [](std::string path) -> Result<uint64_t> { return get_file_size(path); },
      arg::Text{"filePath"});
  t.sync(
      "read_text_file", [](std::string path) -> Result<std::string> { return read_text_file(path); },
      arg::Text{"filePath"});
  t.async(
      "copy_file_to_uploads", [](std::string path) -> Result<std::string> { return copy_file_to_uploads(path); },
      arg::Text{"sourcePath"});
  t.async(
      "open_path_in_default_app", [](std::string path) -> Status { return open_path_in_default_app(path); },
      arg::Text{"path"});
  t.async("select_files", []() -> Result<std::vector<std::string>> { return select_files(); });
  // An empty optional is a successful answer without a directory, distinct from an error.
  t.async("select_directory", []() -> Result<std::optional<std::string>> { return select_directory(); });
  t.async(
      "save_text_file_with_dialog",
      [](std::string content, std::string name, std::optional<std::string> ext) -> Result<std::optional<std::string>> {
        return save_text_file_with_dialog(content, name, ext);
      },
      arg::Text{"content"}, arg::Text{"defaultFileName"}, arg::OptText{"fileExtension"});
  // Unlike the text variant, this takes no extension argument.
  t.async(
      "save_docx_file_with_dialog",
      [](std::string content, std::string name) -> Result<std::optional<std::string>> {
        return save_docx_file_with_dialog(content, name);
      },
      arg::Text{"content"}, arg::Text{"defaultFileName"});
}

}  // namespace zel::app
