// Test helpers: a temporary folder per test and audio fixtures made with the ffmpeg program.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/temp_dir.hpp"

extern char** environ;

namespace zel::peaks::testing {

using TempDir = zel::test::TempDir;

// Runs a program with an argument list (no shell); true when it exits with status 0.
inline bool run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ffmpeg with a lavfi source expression and output options, writing `out`.
inline bool make_audio(const std::string& lavfi, const std::vector<std::string>& out_options, const std::string& out) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                "-y",     "-f",       "lavfi",        "-i",        lavfi};
  argv.insert(argv.end(), out_options.begin(), out_options.end());
  argv.push_back(out);
  return run_program(argv);
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A well-formed 16-bit mono PCM WAV header whose data chunk is empty.
inline std::string empty_wav_bytes(uint32_t rate = 8000) {
  auto le32 = [](uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
  };
  auto le16 = [](uint16_t v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; };
  std::string h = "RIFF" + le32(36) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(rate) + le32(rate * 2) +
                  le16(2) + le16(16) + "data" + le32(0);
  return h;
}

}  // namespace zel::peaks::testing
