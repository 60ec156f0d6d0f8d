// Running ffmpeg and ffprobe: found on PATH, started without a shell, stdin from /dev/null,
// both pipes drained together, stopped with the job that started them and at program exit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/result.hpp"

namespace zel::audio {

struct ToolOutcome {
  std::optional<int> exit_code;  // none when the child ended by a signal
  std::string out;               // captured runs only
  std::string err;               // captured runs only
  bool success() const { return exit_code && *exit_code == 0; }
};

enum class RunMode { Captured, Plain };

// Starts `program` ("ffmpeg" or "ffprobe") with `args` and waits for it. The error side is
// the system's text for a child that could not be started (a program missing from PATH
// gives "No such file or directory (os error 2): <name> is not on the search path"). Plain runs drain the
// child's output and drop it. A child of a cancelled job is killed, and a job already
// cancelled starts nothing.
Result<ToolOutcome> run_tool(const std::string& program, const std::vector<std::string>& args,
                             RunMode mode = RunMode::Plain);

// The exit code as shown in error texts: "Some(1)", or "None" for a child killed by a signal.
std::string exit_debug(const std::optional<int>& code);

// Kills every child process still running (also registered to run at exit).
void kill_all_children();

// A path as handed to a tool: made absolute so that a leading "-" or a protocol prefix
// stays a file name. A path holding a NUL is refused.
Result<std::string> tool_path(const std::string& path);

// The options that open `arg` as an input of ffmpeg or ffprobe: local files only, and only the
// containers of the file kinds the program reads, so a recording that is really a playlist
// cannot point the tool at other files or at an address. Ends with "-i", `arg`.
std::vector<std::string> input_args(const std::string& arg);
// `head`, the input options of `arg`, then `tail`.
std::vector<std::string> with_input(std::vector<std::string> head, const std::string& arg,
                                    const std::vector<std::string>& tail);

}  // namespace zel::audio
