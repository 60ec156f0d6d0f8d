// The start-up pass over runs that their process did not live to finish.
#include "intake/cut_short_runs.hpp"

#include <array>
#include <string>

#include <spdlog/spdlog.h>

#include "audio/channel_split.hpp"
#include "db/transcripts.hpp"

namespace zel::intake {

// Start-up clean-up in two steps: one database call marks each transcript outside the settled
// statuses as failed and returns its id, then the split scratch files of those ids are removed.
CutShortRuns fail_cut_short_runs() {
  static constexpr std::array<std::string_view, 4> kSettled{"COMPLETED", "ERROR", "AUDIO_ONLY", "PENDING"};
  CutShortRuns done;
  auto failed = db::fail_transcripts_unless(kSettled, std::string(kRunCutShortText));
  // On a database error both counts stay zero and no file is touched.
  if (!failed) {
    spdlog::warn("[zel:intake] could not look for runs cut short: {}", failed.error());
    return done;
  }
  for (const auto& id : *failed) {
    done.files += audio::remove_split_intermediates(id);
    spdlog::info("[zel:intake] transcript {} was being processed when the program closed; marked as failed", id);
  }
  done.transcripts = failed->size();
  return done;
}

}  // namespace zel::intake
