// Companion service link and sync: the commands of this area.
#include "app/commands/commands.hpp"
#include "companion/link.hpp"

namespace zel::app {

void add_companion_commands(CommandTable& t) {
  t.sync(
      "quarn_open_browser", [](std::string url) -> Status { return companion::quarn_open_browser(url); },
      arg::Text{"url"});
}

}  // namespace zel::app
