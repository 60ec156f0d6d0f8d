// The desktop host: the GTK window "main" with its web view, the "zel" URI scheme for the
// embedded interface, and the bridge between the page and the native core.
//
// What the page sees:
//   window.webkit.messageHandlers.zel.postMessage(JSON.stringify({cmd, args}))
//     resolves with the reply's JSON text (a string) or rejects with the error text.
//   window.__ZEL_HOST__ = {kind: "desktop", fileServer: {port, token}, pending, emit(name, payload)},
//     set before any script of the page runs; the host calls emit() for every native event. The
//     page's bridge replaces emit() with its own dispatcher; until then events wait in `pending` as
//     [name, payload] pairs.
//   Files dropped on the window arrive as the event "zel:files-dropped" with {"paths": [native paths]}.
//   Links to other origins that the user follows (link clicks, new windows) open in the system
//   browser (http and https only); nothing of another origin ever loads in the view.
//
// Test hook: when ZEL_SMOKE_SCRIPT names a file, its text runs as the body of an async function
// once the page has loaded; the host then prints "smoke-window WIDTH HEIGHT" and
// "smoke-result JSON" on stdout, writes a snapshot of the view to ZEL_SMOKE_SNAPSHOT (a PNG path)
// when that is set, and quits. While the script runs the host emits the event "zel:smoke"
// ({"n": count}) every 100 ms so the script can see an event cross the bridge.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/events.hpp"
#include "hosts/host.hpp"

namespace zel::desktop {

struct WindowSpec {
  std::string label = "main";
  std::string title = "ZEL-II";
  int width = 1200;
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  bool center = true;
  bool devtools = true;
  std::string page = "index.html";
};

inline constexpr const char* kScheme = "zel";
inline constexpr const char* kOrigin = "zel://localhost";

// True when `uri` is a page of the program's own scheme.
bool is_own_page(std::string_view uri);

// The local paths among dropped URIs (file:// of this machine), in order; others are left out.
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

class DesktopHost {
 public:
  DesktopHost(CommandHandler& handler, const AssetResolver& assets, const PluginGate& gate, HostInfo info,
              WindowSpec window = {});
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Events to the page; usable from any thread, also before run().
  EventSink& events();
  // Initialises GTK, opens the window and runs the loop until the window closes.
  // Returns the exit status (1 when no display can be opened).
  int run(int& argc, char**& argv);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel::desktop
