// Each area of the program enters its commands into the table from its own file.
#pragma once

#include "app/dispatch.hpp"

namespace zel::app {

void add_shell_commands(CommandTable& t);      // start-up, usage trace, file and dialog commands
void add_db_commands(CommandTable& t);         // transcripts, settings, chunks, peaks store, recipes
void add_jobs_audio_commands(CommandTable& t); // job commands and the audio tools
void add_intake_commands(CommandTable& t);     // intake, recipes, log notes, transcript text update
void add_cloud_commands(CommandTable& t);      // prediction service client
void add_peaks_commands(CommandTable& t);      // waveform peaks
void add_package_commands(CommandTable& t);    // packages and side files
void add_plugin_commands(CommandTable& t);     // the framework plug-in commands of the page
void add_companion_commands(CommandTable& t);  // companion service link and sync

}  // namespace zel::app
