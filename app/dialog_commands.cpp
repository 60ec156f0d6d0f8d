// The native dialog commands.
#include "app/dialog_commands.hpp"

#include "model/files.hpp"
#include "model/text.hpp"
#include "package/docx.hpp"
#include "platform/folders.hpp"

namespace zel::app {

namespace {

// Puts the program's file dialogs and its open-with-default-application call on top of the
// platform services. The save commands ask for a path first and write only when one was chosen, so
// a dialog that yields no path is a success with an empty result, while a failed write is an
// error. Choosing a package path only returns the path and writes nothing. The small helpers
// prepare file filters and test for blank text.
std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool is_blank(const std::string& s) { return trim_unicode(s).empty(); }

std::vector<platform::FileFilter> select_files_filters() {
  return {
      {"Audio Files", {"trm", "mp3", "m4a", "wav"}},
      {"ZEL Packages", {"zel"}},
      {"Subtitle Files", {"srt", "vtt"}},
      {"Audio + Subtitles", {"trm", "mp3", "m4a", "wav", "srt", "vtt", "zel"}},
      {"Document Files", {"docx"}},
  };
}

// The extension is trimmed and lowered before use: " Txt " gives a filter labelled "TXT.txt" for
// "txt". A missing or blank extension gives no filter at all.
std::vector<platform::FileFilter> text_save_filters(const std::optional<std::string>& file_extension) {
  if (!file_extension) return {};
  std::string ext = ascii_lower(trim_unicode(*file_extension));
  if (ext.empty()) return {};
  return {{ascii_upper(ext) + "." + ext, {ext}}};
}

Result<std::vector<std::string>> select_files() {
  platform::DialogRequest req{select_files_filters(), std::nullopt};
  return platform::services().dialogs->open_files(req);
}

Result<std::optional<std::string>> select_directory() {
  return platform::services().dialogs->pick_folder(platform::DialogRequest{});
}

// Returns the chosen path once the content is written, so a caller can tell a saved file from a
// dismissed dialog by whether the result holds a value.
Result<std::optional<std::string>> save_text_file_with_dialog(const std::string& content,
                                                              const std::string& default_file_name,
                                                              const std::optional<std::string>& file_extension) {
  platform::DialogRequest req{text_save_filters(file_extension), default_file_name};
  auto chosen = platform::services().dialogs->save_file(req);
  if (!chosen) return std::optional<std::string>{};
  if (auto s = write_file_atomic(*chosen, content); !s) return err("Failed to save file: " + s.error());
  return chosen;
}

Result<std::optional<std::string>> save_docx_file_with_dialog(const std::string& content,
                                                              const std::string& default_file_name) {
  platform::DialogRequest req{{{"DOCX", {"docx"}}}, default_file_name};
  auto chosen = platform::services().dialogs->save_file(req);
  if (!chosen) return std::optional<std::string>{};
  // The document is built after the choice, so a dismissed dialog costs no work, and before the
  // write, so a failed build leaves the chosen file untouched.
  ZEL_TRY(bytes, package::build_docx_bytes(content));
  if (auto s = write_file_atomic(*chosen, bytes); !s) return err("Failed to save .docx file: " + s.error());
  return chosen;
}

// A given start folder wins; otherwise the documents folder is used, and if there is none the
// request's folder stays as it was.
std::optional<std::string> choose_package_path(const std::string& default_file_name,
                                               const std::optional<std::string>& start_folder) {
  platform::DialogRequest req{{{"ZEL package", {"zel"}}}, default_file_name};
  if (start_folder) {
    req.folder = *start_folder;
  } else if (auto docs = platform::documents_folder()) {
    req.folder = docs->string();
  }
  return platform::services().dialogs->save_file(req);
}

Status open_path_in_default_app(const std::string& path) {
  // Whitespace alone counts as empty. Any other path is passed on untrimmed, since spaces may
  // belong to a file name.
  if (is_blank(path)) return err("Path is empty");
  if (auto s = platform::services().opener->open_path(path); !s) return err("Failed to open path: " + s.error());
  return {};
}

}  // namespace zel::app
