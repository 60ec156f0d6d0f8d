// Reference for the start-up benchmark: the smallest WebKitGTK window that loads one static page
// from a custom scheme and reports like the program's smoke hook ("smoke-result ...").
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {
// Opens one window, loads a fixed page, runs the script named by ZEL_SMOKE_SCRIPT in it and prints
// the result as JSON. Control passes through callbacks on the GTK main loop: serve answers the
// page request, loaded starts the script, and done prints and quits. main fills g_script before
// the loop starts.
const char kPage[] = "<!doctype html><html><head><title>ref</title></head><body><h1>reference</h1></body></html>";
std::string g_script;

void serve(WebKitURISchemeRequest* req, gpointer) {
  // The size leaves out the terminating zero. With no destroy function the stream never frees the
  // static page.
  GInputStream* s = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(req, s, sizeof kPage - 1, "text/html");
  g_object_unref(s);
}

void done(GObject* view, GAsyncResult* res, gpointer) {
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
  // A script that fails yields no value, which is printed as "null".
  char* json = v ? jsc_value_to_json(v, 0) : nullptr;
  std::printf("smoke-result %s\n", json ? json : "null");
  std::fflush(stdout);
  g_free(json);
  if (v) g_object_unref(v);
  gtk_main_quit();
}

void loaded(WebKitWebView* view, WebKitLoadEvent e, gpointer) {
  // The signal fires at several stages of a load; the script needs the finished page.
  if (e != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, g_script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, done,
                                                 nullptr);
}
}  // namespace

int main(int argc, char** argv) {
  const char* path = std::getenv("ZEL_SMOKE_SCRIPT");
  // Exit code 2 means no script was named, 1 that GTK could not start.
  if (!path) return 2;
  std::ifstream in(path);
  g_script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!gtk_init_check(&argc, &argv)) return 1;
  WebKitWebContext* ctx = webkit_web_context_get_default();
  // The scheme must be registered before the view loads an address that uses it.
  webkit_web_context_register_uri_scheme(ctx, "ref", serve, nullptr, nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), nullptr);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "ref://localhost/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
