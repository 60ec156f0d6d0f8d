// The one thread that may touch GTK: the desktop window's main thread, or (in the hosts without a
// window) a helper thread started on first use.
#pragma once

#include <functional>

namespace zel::desktop {

// The desktop host calls this once GTK is initialised on its main thread and before its loop runs.
void set_gtk_owned_by_window();
// Runs `fn` on the GTK thread and waits for it. False (and `fn` not run) when GTK cannot be
// initialised, e.g. without a display.
bool run_on_gtk_thread(const std::function<void()>& fn);

}  // namespace zel::desktop
