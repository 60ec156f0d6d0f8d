// The GUI module: the desktop window and the native file dialogs live in a shared module that
// is loaded the first time one of them is needed, so a run without a window (one-shot calls, the
// browser host until a dialog opens) never maps the toolkit's libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "hosts/host.hpp"
#include "hosts/window_config.hpp"
#include "model/events.hpp"
#include "model/result.hpp"
#include "platform/services.hpp"

namespace zel::gui {

// The module's file name; it is installed beside the program.
inline constexpr const char* kModuleFile = "zel-ii-gui.so";
// The module's one exported symbol: a function answering its GuiModule.
inline constexpr const char* kEntrySymbol = "zel_gui_module";
// Raised whenever GuiModule or DesktopRun change shape, so a stale module is refused.
inline constexpr int kAbi = 2;

struct DesktopRun {
  CommandHandler& handler;
  const AssetResolver& assets;
  const PluginGate& gate;
  HostInfo info;
  WindowConfig window;
  // Pixels of the window icon (square, RGBA rows top to bottom); they outlive the window.
  std::span<const std::uint8_t> icon_rgba;
  int icon_size = 0;
  // The services the program uses, handed to the module's own copy of the seam.
  platform::Services services;
  // Runs once the window's event sink exists and before its loop starts.
  std::function<void(EventSink&)> ready;
  // Runs once the loop has ended, while the window's event sink still exists.
  std::function<void()> closed;
};

struct GuiModule {
  int abi = kAbi;
  // Opens the window and runs its loop until it closes; the exit status.
  int (*run_desktop)(DesktopRun& run, int& argc, char**& argv) = nullptr;
  // The toolkit's file dialogs.
  std::shared_ptr<platform::Dialogs> (*make_dialogs)() = nullptr;
};

using EntryFn = const GuiModule* (*)();

// The module beside the running program (/proc/self/exe), loaded once; the error says why not.
Result<const GuiModule*> load();
// The module at `file`; each call loads it again (dlopen counts references).
Result<const GuiModule*> load_from(const std::filesystem::path& file);
// Where load() looks.
Result<std::filesystem::path> module_path();

// File dialogs that load the module on their first use; without it (no display, no module) a
// dialog answers "nothing" and the reason is logged.
std::shared_ptr<platform::Dialogs> make_lazy_dialogs();

}  // namespace zel::gui
