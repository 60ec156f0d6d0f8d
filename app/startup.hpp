// Start-up of the program: package paths from the command line, the file logger, the set-up step.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/media_services.hpp"
#include "app/state.hpp"
#include "hosts/host.hpp"
#include "model/result.hpp"

namespace zel::app {

// File-URL rules of the two path families; Linux uses Posix, Windows examples stay testable.
enum class PathFlavor { Windows, Posix };

// The local path a file URL names, or nullopt when the text is no URL or names no local path.
std::optional<std::string> file_url_to_path(std::string_view text, PathFlavor flavor);

// Package paths among the arguments after the program's own path: options ("-…") skipped,
// file URLs converted, only names ending in ".zel" (any case) kept, byte-equal duplicates dropped.
std::vector<std::string> scan_package_args(const std::vector<std::string>& args, PathFlavor flavor = PathFlavor::Posix);

// Where the file logger writes: "ZEL-II.log" in "com.zelii.app/logs" of the local data folder.
std::optional<std::string> log_file_path();

// Installs the file logger when ZEL_DEBUG is set (level Info; standard output, or standard
// error when `console_to_stderr`, plus the log file, replaced at start when over 40,000 bytes);
// otherwise every log line goes nowhere.
Status install_logger(bool console_to_stderr);

// Writes a record of a module (its level and text) with the program's default logger: the function
// the modules are handed (set_module_log).
void write_module_record(int level, const char* text, std::size_t size);

// Runs `build` with a stack of 8 MiB and waits for it: on the calling thread when the process's stack
// limit allows that much, else on a thread of its own. A failure there prints a line to standard
// error and ends the process with status 101.
void run_on_context_thread(const std::function<void()>& build);

// First step of the set-up: starts the loopback file server (which goes on without it when the
// port is taken) and gives what the page needs to reach it.
HostInfo start_file_server(const std::string& page_origin);

// The rest of the set-up: creates the job manager with four permits and the media services, both
// living as long as the process. `state.events` must be set.
// The logger is installed before anything else runs (install_logger), so no line is lost.
Status setup_app(AppState& state);

// Before a host's event sink is destroyed: jobs still running emit nowhere from then on, and commands
// see `fallback`. Returns once no job is still emitting into the host's sink.
void detach_host_events(AppState& state, EventSink& fallback);

// The program's own services of the audio tools and the peaks code to each other. Each side's
// functions reach the other's through the bundle itself, so it stays where it is made and outlives
// every job queued through it.
std::unique_ptr<const MediaServices> connect_audio_and_peaks();

}  // namespace zel::app
