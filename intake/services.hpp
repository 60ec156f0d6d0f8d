// Intake and the recipe runner connected to the program's own audio tools, peaks, database and
// prediction-service client.
#pragma once

#include "intake/intake.hpp"
#include "intake/pipeline.hpp"

namespace zel::intake {

// The WhisperX model version of a prediction: the "whisperx.modelVersion" setting when it is
// present and not blank, else the version the build carries (the interface's default too).
std::string whisperx_model_version();

IntakeServices default_intake_services(jobs::JobManager* jobs);
PipelineServices default_pipeline_services();

}  // namespace zel::intake
