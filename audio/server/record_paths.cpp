// The audio paths that transcript records name, read from the database for the allowed-file test.
#include "audio/server/record_paths.hpp"

#include "db/database.hpp"
#include "model/json/json.hpp"

namespace zel::file_server {

namespace {

void add_channel_files(const std::string& text, std::vector<std::string>& out) {
  auto v = json::parse(text);
  if (!v.ok() || !v.value().is_object()) return;
  const json::Value& obj = v.value();
  if (auto it = obj.find("allMixPath"); it != obj.end() && it->is_string()) out.push_back(it->get<std::string>());
  if (auto it = obj.find("channelPaths"); it != obj.end() && it->is_array()) {
    for (const auto& e : *it)
      if (e.is_string()) out.push_back(e.get<std::string>());
  }
}

}  // namespace

std::optional<std::vector<std::string>> database_record_paths() {
  auto conn = db::open_database();
  if (!conn.ok()) return std::nullopt;
  std::vector<std::string> out;
  auto st = conn->prepare("SELECT source_file_path, file_url, channel_files FROM simple_transcripts");
  if (!st.ok()) return std::nullopt;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return std::nullopt;
    if (!row.value()) break;
    for (int i = 0; i < 2; ++i)
      if (auto t = st->text_if_valid(i)) out.push_back(std::move(*t));
    if (auto cf = st->text_if_valid(2)) add_channel_files(*cf, out);
  }
  // The chunk table may not exist yet; the transcripts' own paths still count then.
  if (auto chunks = conn->prepare("SELECT filePath FROM audio_chunks"); chunks.ok()) {
    for (;;) {
      auto row = chunks->step();
      if (!row.ok() || !row.value()) break;
      if (auto t = chunks->text_if_valid(0)) out.push_back(std::move(*t));
    }
  }
  return out;
}

}  // namespace zel::file_server
