// The native dialog commands: pick files or a folder, save a text or a Word document, open a path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/result.hpp"
#include "platform/services.hpp"

namespace zel::app {

// The five filters of the open dialog, "Audio Files" first.
std::vector<platform::FileFilter> select_files_filters();
// The one filter of a text save for an extension argument ("  SRT " → "SRT.srt", *.srt); none
// when the argument is absent or blank.
std::vector<platform::FileFilter> text_save_filters(const std::optional<std::string>& file_extension);
// True when the text holds nothing but Unicode white space.
bool is_blank(const std::string& s);

Result<std::vector<std::string>> select_files();
Result<std::optional<std::string>> select_directory();
Result<std::optional<std::string>> save_text_file_with_dialog(const std::string& content,
                                                              const std::string& default_file_name,
                                                              const std::optional<std::string>& file_extension);
Result<std::optional<std::string>> save_docx_file_with_dialog(const std::string& content,
                                                              const std::string& default_file_name);
Status open_path_in_default_app(const std::string& path);
// The save dialog of a package export, proposing `default_file_name`. It starts in `start_folder`
// (the source recording's folder, so that Save puts "{stem}.zel" beside the recording), or in the
// user's documents folder when there is none.
std::optional<std::string> choose_package_path(const std::string& default_file_name,
                                               const std::optional<std::string>& start_folder);

}  // namespace zel::app
