// The entry point of the GUI module: the desktop window and the toolkit's file dialogs.
#include "hosts/desktop/desktop_host.hpp"
#include "hosts/desktop/gtk_dialogs.hpp"
#include "hosts/gui.hpp"
#include "model/built_in/module_log.hpp"

namespace {

int run_desktop(zel::gui::DesktopRun& run, int& argc, char**& argv) {
  // The module carries its own copy of the services seam: it uses what the program installed.
  zel::platform::install_services(run.services);
  zel::desktop::DesktopHost host(run.handler, run.assets, run.gate, run.info, run.window);
  host.set_icon(run.icon_rgba, run.icon_size);
  if (run.ready) run.ready(host.events());
  int status = host.run(argc, argv);
  // Whatever still holds the sink lets go of it before the host is destroyed.
  if (run.closed) run.closed();
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const zel::gui::GuiModule* zel_gui_module() {
  static const zel::gui::GuiModule m{zel::gui::kAbi, run_desktop, zel::desktop::make_gtk_dialogs};
  return &m;
}

extern "C" __attribute__((visibility("default"))) void zel_module_log_to(zel::ModuleLogFn fn) {
  zel::log_through_program(fn);
}
