// Companion service link and sync: the commands of this area.
#include "app/commands/commands.hpp"
#include "companion/link.hpp"
#include "companion/service.hpp"
#include "companion/settings.hpp"

namespace zel::app {

// Enters the companion-service commands as thin bodies over zel::companion, whose functions are
// found unqualified through the using directive. Settings, the key, the browser and the
// diagnostics are synchronous, while linking, polling, status and the two sync runs are
// asynchronous.
void add_companion_commands(CommandTable& t) {
  using namespace zel::companion;
  t.sync("quarn_get_base_url", []() -> Result<std::string> { return quarn_get_base_url(); });
  t.sync(
      "quarn_set_base_url", [](std::string url) -> Status { return quarn_set_base_url(url); }, arg::Text{"url"});
  // The command and the function differ in name here. The optional inside the Result keeps a reply
  // without a key apart from a failure to load one.
  t.sync("quarn_get_api_key", []() -> Result<std::optional<std::string>> { return load_quarn_api_key(); });
  t.sync(
      "quarn_store_api_key", [](std::string key) -> Status { return quarn_store_api_key(key); }, arg::Text{"key"});
  t.sync("quarn_clear_api_key", []() -> Status { return quarn_clear_api_key(); });
  t.sync(
      "quarn_open_browser", [](std::string url) -> Status { return quarn_open_browser(url); }, arg::Text{"url"});
  t.sync("quarn_get_sync_diagnostics", []() -> Result<QuarnSyncDiagnostics> { return quarn_get_sync_diagnostics(); });
  t.async(
      "quarn_link_device",
      [](std::optional<std::string> name) -> Result<QuarnLinkResponse> { return quarn_link_device(name); },
      arg::OptText{"deviceName"});
  t.async(
      "quarn_poll_link", [](std::string url) -> Result<QuarnPollResponse> { return quarn_poll_link(url); },
      arg::Text{"pollUrl"});
  t.async("quarn_get_status", []() -> Result<json::Value> { return quarn_get_status(); });
  t.async("quarn_run_initial_sync", []() -> Result<json::Value> { return quarn_run_initial_sync(); });
  // Runs push_sync_batch, the other place where a search for the command's name does not lead to
  // the function.
  t.async("quarn_push_local_transcripts", []() -> Result<json::Value> { return push_sync_batch(); });
}

}  // namespace zel::app
