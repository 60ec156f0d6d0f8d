// Intake and the recipe runner connected to the program's own audio tools, peaks, database and
// prediction-service client.
#pragma once

#include "intake/intake.hpp"
#include "intake/pipeline.hpp"

namespace zel::intake {

// The WhisperX model version the native recipe runner asks the service for: the same version
// the interface's speech-recognition step uses. Empty until that version is settled; the runner
// then refuses to start a prediction.
inline constexpr std::string_view kWhisperxModelVersion = "";

IntakeServices default_intake_services(jobs::JobManager* jobs);
PipelineServices default_pipeline_services();

}  // namespace zel::intake
