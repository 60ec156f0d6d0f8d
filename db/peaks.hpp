// The waveform peaks table `waveform_peaks`: one cached set of mix peaks per transcript.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "model/peaks.hpp"
#include "model/result.hpp"

namespace zel::db {

DbStatus ensure_waveform_peaks_schema(const Connection& c);

// Checks both texts as JSON lists of numbers of `bins` entries, then inserts or replaces the
// row with the texts as received.
Status save_waveform_peaks(const std::string& transcript_id, int64_t bins, double duration,
                           const std::string& peaks_min, const std::string& peaks_max);
// The same on a connection the caller holds (inside its transaction).
Status save_waveform_peaks_on(const Connection& c, const std::string& transcript_id, int64_t bins, double duration,
                              const std::string& peaks_min, const std::string& peaks_max);

// Removes the transcript's peaks on a connection the caller holds (inside its transaction).
DbStatus delete_waveform_peaks(const Connection& c, std::string_view transcript_id);

// The stored peaks, or nothing without a row; a stored list that does not parse reads as empty.
Result<std::optional<WaveformPeaksDto>> get_waveform_peaks(const std::string& transcript_id);

}  // namespace zel::db
