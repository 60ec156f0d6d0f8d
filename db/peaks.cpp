// The waveform peaks table: schema, the checked save and the read.
#include "db/peaks.hpp"

#include <vector>

#include <fmt/format.h>

namespace zel::db {

namespace {

// Keeps one row of waveform peaks for each transcript, with the two lists stored as JSON text. A
// save checks that both lists parse and have the announced length before it writes a row; a read
// turns the texts back into floats. Saving and reading create the table when it is missing, while
// deleting expects it to exist.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS waveform_peaks (\n"
    "            transcript_id TEXT PRIMARY KEY,\n"
    "            bins INTEGER NOT NULL,\n"
    "            duration REAL NOT NULL,\n"
    "            peaks_min TEXT NOT NULL,\n"
    "            peaks_max TEXT NOT NULL,\n"
    "            created_at TEXT DEFAULT CURRENT_TIMESTAMP,\n"
    "            updated_at TEXT DEFAULT CURRENT_TIMESTAMP\n"
    "        );";

// A save uses the parsed list only to check and count it; what is stored is the caller's text, not
// a new rendering of the floats.
Result<std::vector<float>> parse_list(std::string_view text) { return json::from_text<std::vector<float>>(text); }

}  // namespace

DbStatus ensure_waveform_peaks_schema(const Connection& c) { return c.execute_batch(kSchema); }

Status save_waveform_peaks(const std::string& transcript_id, int64_t bins, double duration,
                           const std::string& peaks_min, const std::string& peaks_max) {
  auto c = open_database();
  if (!c) return err(db_error_text(c.take_error()));
  return save_waveform_peaks_on(*c, transcript_id, bins, duration, peaks_min, peaks_max);
}

Status save_waveform_peaks_on(const Connection& c, const std::string& transcript_id, int64_t bins, double duration,
                              const std::string& peaks_min, const std::string& peaks_max) {
  if (auto s = ensure_waveform_peaks_schema(c); !s) return err(db_error_text(s.take_error()));
  auto min = parse_list(peaks_min);
  if (!min) return err("Invalid peaks_min JSON: " + min.error());
  auto max = parse_list(peaks_max);
  if (!max) return err("Invalid peaks_max JSON: " + max.error());
  auto n_min = static_cast<int64_t>(min->size()), n_max = static_cast<int64_t>(max->size());
  // Both lists must hold exactly `bins` numbers: bins 3 with two minima and three maxima is
  // refused as "bins 3 min 2 max 3". Zero bins with two empty lists passes, and a negative count
  // cannot match.
  if (n_min != n_max || n_min != bins) {
    return err(fmt::format("Peaks length mismatch: bins {} min {} max {}", bins, n_min, n_max));
  }
  // One list serves both statements below, so ?1 to ?5 must mean the same in each; the texts are
  // views of the arguments, which outlive the call.
  std::vector<Param> values{std::string_view(transcript_id), bins, duration, std::string_view(peaks_min),
                            std::string_view(peaks_max)};
  auto count = query_count(c, "SELECT COUNT(1) FROM waveform_peaks WHERE transcript_id = ?1",
                           {std::string_view(transcript_id)});
  if (!count) return err(db_error_text(count.take_error()));
  // transcript_id is the primary key, so the count is 0 or 1 and an INSERT over an existing row
  // would fail.
  if (count.value() >= 1) {
    return to_status(c.execute(
        "UPDATE waveform_peaks SET bins = ?2, duration = ?3, peaks_min = ?4, peaks_max = ?5, updated_at = "
        "CURRENT_TIMESTAMP WHERE transcript_id = ?1",
        values));
  }
  return to_status(c.execute(
      "INSERT INTO waveform_peaks (transcript_id, bins, duration, peaks_min, peaks_max) VALUES (?1, ?2, ?3, ?4, ?5)",
      values));
}

DbStatus delete_waveform_peaks(const Connection& c, std::string_view transcript_id) {
  // When no row matches, the statement changes nothing and still succeeds.
  return c.execute("DELETE FROM waveform_peaks WHERE transcript_id = ?1", {transcript_id});
}

Result<std::optional<WaveformPeaksDto>> get_waveform_peaks(const std::string& transcript_id) {
  auto c = open_database();
  if (!c) return err(db_error_text(c.take_error()));
  if (auto s = ensure_waveform_peaks_schema(*c); !s) return err(db_error_text(s.take_error()));
  auto st = c->prepare("SELECT bins, duration, peaks_min, peaks_max FROM waveform_peaks WHERE transcript_id = ?1 LIMIT 1");
  if (!st) return err(db_error_text(st.take_error()));
  if (auto b = st->bind_all({std::string_view(transcript_id)}); !b) return err(db_error_text(b.take_error()));
  auto row = st->step();
  if (!row) return err(db_error_text(row.take_error()));
  // A transcript without saved peaks is an empty result, not an error.
  if (!row.value()) return std::optional<WaveformPeaksDto>{};
  // The column numbers follow the order of the SELECT list above and must change with it.
  auto bins = st->i64(0);
  if (!bins) return err(db_error_text(bins.take_error()));
  auto duration = st->real(1);
  if (!duration) return err(db_error_text(duration.take_error()));
  auto min_text = st->text(2);
  if (!min_text) return err(db_error_text(min_text.take_error()));
  auto max_text = st->text(3);
  if (!max_text) return err(db_error_text(max_text.take_error()));
  WaveformPeaksDto dto;
  dto.bins = bins.value();
  dto.duration = duration.value();
  // A stored text that does not parse leaves its list as the DTO was created, and the read goes on
  // with the other values.
  if (auto m = parse_list(*min_text)) dto.min = m.take();
  if (auto m = parse_list(*max_text)) dto.max = m.take();
  return std::optional<WaveformPeaksDto>(std::move(dto));
}

}  // namespace zel::db
