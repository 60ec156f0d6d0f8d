// The services the audio tools and the peaks code lend each other, handed to intake and the
// commands from the application state.
#pragma once

#include "audio/peaks/env.hpp"
#include "audio/peaks_queue.hpp"

namespace zel::app {

struct AppState;

// The two libraries cannot name each other in both directions: the channel split queues peaks
// jobs, and the peaks' path resolution repairs recorder playback files (a split again). Members
// left empty give what either side does on its own: peaks jobs that end in an error, no repair.
struct MediaServices {
  audio::PeaksScheduler scheduler;
  peaks::TrmRepairHook repair;
};

// The state's services, or empty ones for a state that the set-up step never saw.
const MediaServices& media_of(const AppState* app);

}  // namespace zel::app
