// The desktop host: the GTK window "main" with its web view, the "zel" URI scheme for the
// embedded interface, and the bridge between the page and the native core.
//
// What the page sees:
//   window.webkit.messageHandlers.zel.postMessage(JSON.stringify({cmd, args}))
//     resolves with the reply's JSON text (a string) or rejects with the error text; a reply of
//     kLargeReply bytes or more resolves with {"stream": address, "parts": bool} instead, its text
//     read once, by this page only, from that address of the program's scheme (large_reply.hpp).
//   window.__ZEL_HOST__ = {kind: "desktop", fileServer: {port, token}, pending, emit(name, payload)},
//     set before any script of the page runs; the host calls emit() for every native event. The
//     page's bridge replaces emit() with its own dispatcher; until then events wait in `pending` as
//     [name, payload] pairs.
//   Files dropped on the window arrive as the event "zel:files-dropped" with {"paths": [native paths]},
//   once per drop; a drag that passes over the window without being released there sends nothing.
//   Until the page paints, the window and the view show kFirstColour, the start-up splash's first
//   colour, so the first frames match the splash instead of the toolkit's grey.
//   Links to other origins that the user follows (link clicks, new windows) open in the system
//   browser (http and https only); nothing of another origin ever loads in the view.
//
// Test hook: when ZEL_SMOKE_SCRIPT names a file, its text runs as the body of an async function
// once the page has loaded; the host then prints "smoke-window WIDTH HEIGHT" and
// "smoke-result JSON" on stdout, writes a snapshot of the view to ZEL_SMOKE_SNAPSHOT (a PNG path)
// when that is set, and quits; before the result it prints "smoke-icon WIDTH HEIGHT" (0 0 without
// an icon). While the script runs the host emits the event "zel:smoke" ({"n": count}) every
// 100 ms so the script can see an event cross the bridge, unless ZEL_SMOKE_EVENTS is "0" (a bench
// that reads the window's CPU time). With ZEL_SMOKE_CONSOLE set as well, the page's console lines
// are written out by the web process (as "CONSOLE LOG text" and the like; on this toolkit they
// arrive on stderr), so a test can follow the script while it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/host.hpp"
#include "hosts/window_config.hpp"
#include "model/events.hpp"

namespace zel::desktop {

inline constexpr const char* kScheme = "zel";
inline constexpr const char* kOrigin = "zel://localhost";
// The splash's first colour (white), as red, green, blue from 0 to 1.
inline constexpr double kFirstColour[3] = {1.0, 1.0, 1.0};

// True when `uri` is a page of the program's own scheme.
bool is_own_page(std::string_view uri);

// The local paths among dropped URIs (file:// of this machine), in order; others are left out.
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

// Hands out what a drag over the window carries only once it is dropped there. The web view fetches
// a drag's data as soon as it enters, so a drag that only passes over the window brings data too.
// Drags are told apart by an opaque key (the toolkit's drag context).
class DropTracker {
 public:
  // A drag's URI list arrived; returns its local paths when that drag was already released here.
  std::optional<std::vector<std::string>> data(const void* drag, std::vector<std::string> uris);
  // A drag was released over the window; returns its local paths once its data is known.
  std::optional<std::vector<std::string>> drop(const void* drag);

 private:
  std::optional<std::vector<std::string>> take();
  const void* drag_ = nullptr;
  std::optional<std::vector<std::string>> uris_;
  const void* dropped_ = nullptr;
};

class DesktopHost {
 public:
  DesktopHost(CommandHandler& handler, const AssetResolver& assets, const PluginGate& gate, HostInfo info,
              WindowConfig window = {});
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // The window's icon: `size` x `size` RGBA pixels, rows top to bottom, referred to (not copied),
  // so they must outlive the window. Without one the toolkit's default shows.
  void set_icon(std::span<const std::uint8_t> rgba, int size);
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
