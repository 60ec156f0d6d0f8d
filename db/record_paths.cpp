// The path lookup of the file server's allowed-file test, through a covering index when present.
#include "db/record_paths.hpp"

#include "model/json/json.hpp"

namespace zel::db {

namespace {

// Collects the path strings that transcripts and audio chunks name into one list, in the form they
// are stored and with duplicates kept. The transcript scan asks for the index by name, since that
// holds all three selected columns and spares reading the rows. Two columns are paths already; the
// third is a JSON text that `add_channel_files` takes apart, as it does for a single text in
// `channel_file_paths`.
constexpr std::string_view kIndexed =
    "SELECT source_file_path, file_url, channel_files FROM simple_transcripts INDEXED BY "
    "idx_simple_transcripts_record_paths";
constexpr std::string_view kPlain = "SELECT source_file_path, file_url, channel_files FROM simple_transcripts";

void add_channel_files(std::string_view text, std::vector<std::string>& out) {
  auto v = json::parse(text);
  // Each member is judged alone: {"allMixPath":1,"channelPaths":["a",2,"b"]} still adds "a" and
  // "b".
  if (!v.ok() || !v.value().is_object()) return;
  const json::Value& obj = v.value();
  if (auto it = obj.find("allMixPath"); it != obj.end() && it->is_string()) out.push_back(it->get<std::string>());
  if (auto it = obj.find("channelPaths"); it != obj.end() && it->is_array()) {
    for (const auto& e : *it)
      if (e.is_string()) out.push_back(e.get<std::string>());
  }
}

}  // namespace

std::vector<std::string> channel_file_paths(std::string_view text) {
  std::vector<std::string> out;
  add_channel_files(text, out);
  return out;
}

DbStatus ensure_record_paths_index(const Connection& c) {
  // The rows hold megabytes of words before these columns; the index keeps the three apart.
  return c.execute(
      "CREATE INDEX IF NOT EXISTS idx_simple_transcripts_record_paths ON simple_transcripts(source_file_path, "
      "file_url, channel_files)");
}

DbResult<std::vector<std::string>> record_paths(const Connection& c) {
  // INDEXED BY makes the prepare fail when the index is absent, instead of choosing another plan;
  // the plain query then gives the same columns from the rows.
  auto st = c.prepare(kIndexed);
  if (!st) st = c.prepare(kPlain);
  if (!st) return st.take_error();
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return row.take_error();
    if (!row.value()) break;
    // A column without text is passed over, and the row's other columns still count.
    for (int i = 0; i < 2; ++i)
      if (auto t = st->text_if_valid(i)) out.push_back(std::move(*t));
    if (auto cf = st->text_if_valid(2)) add_channel_files(*cf, out);
  }
  if (auto chunks = c.prepare("SELECT filePath FROM audio_chunks"); chunks) {
    for (;;) {
      auto row = chunks->step();
      if (!row || !row.value()) break;
      if (auto t = chunks->text_if_valid(0)) out.push_back(std::move(*t));
    }
  }
  return out;
}

}  // namespace zel::db
