// GTK thread ownership and the hand-over of work to it.
#include "hosts/desktop/gtk_thread.hpp"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>

namespace zel::desktop {

namespace {
std::atomic<bool> g_window_owned{false};
std::once_flag g_helper_once;
bool g_helper_ok = false;

void start_helper() {
  std::promise<bool> ready;
  auto fut = ready.get_future();
  std::thread([&ready] {
    bool ok = gtk_init_check(nullptr, nullptr);
    ready.set_value(ok);
    if (!ok) return;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
  }).detach();
  g_helper_ok = fut.get();
}

struct Job {
  const std::function<void()>* fn;
  std::promise<void> done;
};

gboolean run_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  (*job->fn)();
  job->done.set_value();
  return G_SOURCE_REMOVE;
}
}  // namespace

void set_gtk_owned_by_window() { g_window_owned = true; }

bool run_on_gtk_thread(const std::function<void()>& fn) {
  if (!g_window_owned) {
    std::call_once(g_helper_once, start_helper);
    if (!g_helper_ok) return false;
  }
  Job job{&fn, {}};
  auto fut = job.done.get_future();
  // Runs at once when the caller already owns the main context (the GTK thread itself).
  g_main_context_invoke(nullptr, run_job, &job);
  fut.wait();
  return true;
}

}  // namespace zel::desktop
