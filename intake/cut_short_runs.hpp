// Transcripts whose run ended with the process that ran it: at start-up they are failed, so the
// library's actions apply to them, and the scratch files of the run are removed.
#pragma once

#include <cstddef>
#include <string_view>

namespace zel::intake {

inline constexpr std::string_view kRunCutShortText = "Processing stopped when the program closed; run it again";

struct CutShortRuns {
  std::size_t transcripts = 0;  // transcripts failed
  std::size_t files = 0;        // scratch files removed
};

// Every transcript whose status names work under way (anything but "COMPLETED", "ERROR", the
// resting "AUDIO_ONLY" of a fresh intake and the stored default "PENDING") becomes "ERROR" with
// kRunCutShortText. What its finished steps stored stays. Only for a process that knows no other
// one works on the data folder. Best effort: failures are logged.
CutShortRuns fail_cut_short_runs();

}  // namespace zel::intake
