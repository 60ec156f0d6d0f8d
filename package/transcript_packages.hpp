// The two package commands: export a stored transcript to a package the user picks, and open a
// package as a new transcript.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "model/package.hpp"
#include "model/result.hpp"

namespace zel::package {

// Where the package goes: given the proposed file name and the folder to start in (the source
// recording's, when it exists), the chosen path or nothing (cancelled). The caller asks the user;
// the package code shows nothing itself.
using ChoosePackagePath = std::function<std::optional<std::string>(const std::string& default_file_name,
                                                                   const std::optional<std::string>& start_folder)>;
// The package path written, or nothing when no path was chosen.
Result<std::optional<std::string>> export_transcript_to_zel_package(const std::string& transcript_id,
                                                                    const ChoosePackagePath& choose);

// Makes the new transcript for an audio file (the program's intake) and answers its id; the
// payload (paths mapped to the extracted files) tells what the package carried besides.
using CreateTranscript =
    std::function<Result<std::string>(const std::string& audio_path, const ZelPackageTranscriptPayload& payload)>;
// Called with the new id once the restored columns are ready and before they are written: it
// waits for the intake's own writes to the row (the audio analysis its job stores), so that they
// land while the row is small and the words are written once.
using AwaitIntakeWrites = std::function<void(const std::string& transcript_id)>;
// Extracts the package, creates the transcript through `create` and restores its state.
Result<std::string> open_transcript_from_zel_package(const std::string& zel_path, const CreateTranscript& create,
                                                     const AwaitIntakeWrites& settle = {});

}  // namespace zel::package
