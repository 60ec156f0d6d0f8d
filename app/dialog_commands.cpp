// The native dialog commands.
#include "app/dialog_commands.hpp"

#include "model/files.hpp"
#include "package/docx.hpp"

namespace zel::app {

namespace {

std::string ascii_case(std::string s, bool upper) {
  for (char& c : s) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Length of the Unicode white-space character at s[i], or 0.
size_t white_space_len(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string trim_ascii_and_unicode(const std::string& s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = white_space_len(s, b);
    if (!n) break;
    b += n;
  }
  std::string rest = s.substr(b);
  // Trailing white space: scan forward and remember the end of the last non-blank character.
  size_t end = 0;
  for (size_t i = 0; i < rest.size();) {
    size_t n = white_space_len(rest, i);
    if (n) {
      i += n;
    } else {
      ++i;
      while (i < rest.size() && (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80) ++i;
      end = i;
    }
  }
  return rest.substr(0, end);
}

}  // namespace

bool is_blank(const std::string& s) { return trim_ascii_and_unicode(s).empty(); }

std::vector<platform::FileFilter> select_files_filters() {
  return {
      {"Audio Files", {"trm", "mp3", "m4a", "wav"}},
      {"ZEL Packages", {"zel"}},
      {"Subtitle Files", {"srt", "vtt"}},
      {"Audio + Subtitles", {"trm", "mp3", "m4a", "wav", "srt", "vtt", "zel"}},
      {"Document Files", {"docx"}},
  };
}

std::vector<platform::FileFilter> text_save_filters(const std::optional<std::string>& file_extension) {
  if (!file_extension) return {};
  std::string ext = ascii_case(trim_ascii_and_unicode(*file_extension), false);
  if (ext.empty()) return {};
  return {{ascii_case(ext, true) + "." + ext, {ext}}};
}

Result<std::vector<std::string>> select_files() {
  platform::DialogRequest req{select_files_filters(), std::nullopt};
  return platform::services().dialogs->open_files(req);
}

Result<std::optional<std::string>> select_directory() {
  return platform::services().dialogs->pick_folder(platform::DialogRequest{});
}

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
  ZEL_TRY(bytes, package::build_docx_bytes(content));
  if (auto s = write_file_atomic(*chosen, bytes); !s) return err("Failed to save .docx file: " + s.error());
  return chosen;
}

Status open_path_in_default_app(const std::string& path) {
  if (is_blank(path)) return err("Path is empty");
  if (auto s = platform::services().opener->open_path(path); !s) return err("Failed to open path: " + s.error());
  return {};
}

}  // namespace zel::app
