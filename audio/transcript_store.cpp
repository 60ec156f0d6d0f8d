// The registered transcript store; without one every call fails with a clear text.
#include "audio/transcript_store.hpp"

#include <mutex>

namespace zel::audio {
namespace {
// Keeps one process-wide set of store functions behind a mutex. Registering replaces the whole
// set, and a reader gets a copy, so the lock is not held while a store function runs.
std::mutex g_mu;
TranscriptStore& current() {
  static TranscriptStore s;
  return s;
}
}  // namespace

void set_transcript_store(TranscriptStore store) {
  std::lock_guard<std::mutex> lk(g_mu);
  current() = std::move(store);
}

TranscriptStore transcript_store() {
  std::lock_guard<std::mutex> lk(g_mu);
  TranscriptStore s = current();
  if (!s.get) s.get = [](const std::string&) -> Result<std::optional<TranscriptFiles>> { return err("database is not available"); };
  if (!s.set_channel_files) s.set_channel_files = [](const std::string&, const std::string&) -> Status { return err("database is not available"); };
  if (!s.set_file_url) s.set_file_url = [](const std::string&, const std::string&) -> Status { return err("database is not available"); };
  return s;
}

}  // namespace zel::audio
