// Side files next to recordings: "{stem}.zel.json", with "{stem}.zel" as the older second name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/result.hpp"

namespace zel::package {

Result<std::string> get_zel_data_path_for_audio(const std::string& audio_path);
Result<std::string> get_zel_package_path_for_audio(const std::string& audio_path);

// The side file's text, or nothing when neither name holds one. A "{stem}.zel" that is a
// package (a ZIP archive) is not a side file.
Result<std::optional<std::string>> read_zel_data_file(const std::string& audio_path);
// Writes the text to the first name (temporary file and rename); answers the path.
Result<std::string> write_zel_data_file(const std::string& audio_path, const std::string& json_content);
// The first given path with a side file under either name, spelled as it was given.
std::optional<std::string> probe_adjacent_zel_data(const std::vector<std::string>& paths);

// The final component's stem of a path as the naming rules take it (a trailing separator names
// the last folder; "a.tar.gz" gives "a.tar"; ".hidden" gives ".hidden"); nothing for a root or "..".
std::optional<std::string> path_stem(const std::string& path);

// True when the file begins like a ZIP archive.
bool looks_like_zip(const std::string& path);

}  // namespace zel::package
