// Intake and the recipe runner connected to the program's own audio tools, peaks, database and
// prediction-service client.
#pragma once

#include "audio/peaks/env.hpp"
#include "audio/peaks_queue.hpp"
#include "intake/intake.hpp"
#include "intake/pipeline.hpp"

namespace zel::intake {

// The WhisperX model version of a prediction: the "whisperx.modelVersion" setting when it is
// present and not blank, else the version the build carries (the interface's default too).
std::string whisperx_model_version();

// Stored splits queue their peaks through `scheduler`, and the mix peaks' path resolution repairs
// recorder playback files through `repair`.
IntakeServices default_intake_services(jobs::JobManager* jobs, const audio::PeaksScheduler& scheduler,
                                       const peaks::TrmRepairHook& repair);
PipelineServices default_pipeline_services();

}  // namespace zel::intake
