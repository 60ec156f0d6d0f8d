// A test drag source: offers files as "text/uri-list" and drags them onto a named X window with synthesised input.
//
// Usage: zel-drag-source [--window NAME | --window-id ID] [--at X,Y] [--cancel] [--timeout SECONDS] PATH...
//
// It opens a small source window away from the target, then, through the XTEST extension, presses in it,
// moves the pointer over the target (its centre, or X,Y inside it) until the target accepts the drag, and
// releases there. The drop goes through the toolkit's real XDND exchange, so the receiving program sees
// what a user's drag from a file manager gives it. With --cancel it hovers until accepted, then carries the
// drag back to its own window and releases there, so the target sees a drag that enters and leaves.
//
// Prints "dropped", "cancelled" or "error: TEXT" as its last line; exits 0 only when the intended end
// happened (the target accepted and received the drop, or the hover was accepted and then abandoned).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string window_name;
  Window window_id = 0;
  std::optional<std::pair<int, int>> at;
  bool cancel = false;
  double timeout_s = 30;
  std::vector<std::string> uris;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

enum class Step { WaitTarget, Press, Travel, Hover, Return, Released, Done };

struct State {
  Options opt;
  Display* dpy = nullptr;
  GtkWidget* window = nullptr;
  GdkDragContext* drag = nullptr;
  Step step = Step::WaitTarget;
  Rect source, target;
  int from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  int travel = 0;
  gint64 started_us = 0;
  bool accepted = false;
  bool failed = false;
  bool ended = false;
  int status = 1;
  std::string outcome = "error: timed out";
};

constexpr int kSourceSize = 80;
constexpr int kTravelSteps = 24;
constexpr guint kTickMs = 30;

std::string window_name(Display* dpy, Window w) {
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (!out.empty()) return out;
  }
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

bool viewable(Display* dpy, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

// Depth-first: top-level windows sit under the root without a window manager, under its frames with one.
Window find_named(Display* dpy, Window under, const std::string& name, Window skip) {
  Window root_ret, parent;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, under, &root_ret, &parent, &kids, &n)) return 0;
  Window found = 0;
  // Topmost first: the last child is stacked highest.
  for (unsigned i = n; i-- > 0 && !found;) {
    if (kids[i] == skip) continue;
    if (viewable(dpy, kids[i]) && window_name(dpy, kids[i]) == name) found = kids[i];
    if (!found) found = find_named(dpy, kids[i], name, skip);
  }
  if (kids) XFree(kids);
  return found;
}

std::optional<Rect> screen_rect(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return Rect{x, y, a.width, a.height};
}

// ZEL_DRAG_TRACE=1 prints each stage to stderr.
void trace(const State& s, const char* what) {
  static const bool on = std::getenv("ZEL_DRAG_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "drag %.3f s: %s\n", (g_get_monotonic_time() - s.started_us) / 1e6, what);
}

void move_to(State& s, int x, int y) {
  XTestFakeMotionEvent(s.dpy, -1, x, y, CurrentTime);
  XFlush(s.dpy);
}

void button(State& s, bool down) {
  XTestFakeButtonEvent(s.dpy, 1, down ? True : False, CurrentTime);
  XFlush(s.dpy);
}

// One step of a straight move in kTravelSteps steps; true once the pointer is at the end.
bool step_along(State& s, int x0, int y0, int x1, int y1) {
  ++s.travel;
  move_to(s, x0 + (x1 - x0) * s.travel / kTravelSteps, y0 + (y1 - y0) * s.travel / kTravelSteps);
  return s.travel >= kTravelSteps;
}

void finish(State& s, int status, std::string outcome) {
  s.status = status;
  s.outcome = std::move(outcome);
  s.step = Step::Done;
  gtk_main_quit();
}

gboolean tick(gpointer p) {
  auto& s = *static_cast<State*>(p);
  gint64 now = g_get_monotonic_time();
  if (s.step == Step::Done) return G_SOURCE_REMOVE;
  if (now - s.started_us > static_cast<gint64>(s.opt.timeout_s * 1e6)) {
    if (s.step == Step::Hover || s.step == Step::Travel) button(s, false);
    const char* why = s.step == Step::WaitTarget ? "error: the target window did not appear"
                      : s.step == Step::Hover    ? "error: the target window did not accept the drag"
                      : s.step == Step::Travel   ? "error: the drag did not start"
                                                 : "error: the drag did not end";
    finish(s, 1, why);
    return G_SOURCE_REMOVE;
  }
  switch (s.step) {
    case Step::WaitTarget: {
      Window own = gtk_widget_get_realized(s.window) ? GDK_WINDOW_XID(gtk_widget_get_window(s.window)) : 0;
      auto src = own ? screen_rect(s.dpy, own) : std::nullopt;
      Window target =
          s.opt.window_id ? s.opt.window_id : find_named(s.dpy, DefaultRootWindow(s.dpy), s.opt.window_name, own);
      auto dst = target ? screen_rect(s.dpy, target) : std::nullopt;
      if (!src || !dst) return G_SOURCE_CONTINUE;
      s.source = *src;
      s.target = *dst;
      s.from_x = s.source.x + s.source.w / 2;
      s.from_y = s.source.y + s.source.h / 2;
      s.to_x = s.target.x + (s.opt.at ? s.opt.at->first : s.target.w / 2);
      s.to_y = s.target.y + (s.opt.at ? s.opt.at->second : s.target.h / 2);
      move_to(s, s.from_x, s.from_y);
      trace(s, "target found");
      s.step = Step::Press;
      return G_SOURCE_CONTINUE;
    }
    case Step::Press:
      button(s, true);
      s.travel = 0;
      s.step = Step::Travel;
      return G_SOURCE_CONTINUE;
    case Step::Travel:
      if (step_along(s, s.from_x, s.from_y, s.to_x, s.to_y)) s.step = Step::Hover;
      return G_SOURCE_CONTINUE;
    case Step::Hover: {
      // The target answers each position with its status; keep moving a pixel until it accepts.
      int wiggle = (s.travel++ % 2) ? 1 : 0;
      move_to(s, s.to_x + wiggle, s.to_y);
      if (s.drag && gdk_drag_context_get_selected_action(s.drag) != 0) s.accepted = true;
      if (!s.accepted) return G_SOURCE_CONTINUE;
      trace(s, "accepted");
      if (s.opt.cancel) {
        s.step = Step::Return;
        s.travel = 0;
      } else {
        button(s, false);
        trace(s, "released on the target");
        s.step = Step::Released;
      }
      return G_SOURCE_CONTINUE;
    }
    case Step::Return:
      if (step_along(s, s.to_x, s.to_y, s.from_x, s.from_y)) {
        button(s, false);
        trace(s, "released away from the target");
        s.step = Step::Released;
      }
      return G_SOURCE_CONTINUE;
    case Step::Released:
      if (!s.ended) return G_SOURCE_CONTINUE;
      if (s.opt.cancel)
        finish(s, s.failed ? 0 : 1, s.failed ? "cancelled" : "error: the abandoned drag was taken");
      else
        finish(s, s.failed ? 1 : 0, s.failed ? "error: the target refused the drop" : "dropped");
      return G_SOURCE_REMOVE;
    case Step::Done:
      break;
  }
  return G_SOURCE_REMOVE;
}

void on_drag_begin(GtkWidget*, GdkDragContext* ctx, gpointer p) {
  static_cast<State*>(p)->drag = ctx;
  trace(*static_cast<State*>(p), "drag started");
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
  auto& s = *static_cast<State*>(p);
  std::vector<gchar*> list;
  for (auto& u : s.opt.uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
  trace(s, "data given");
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer p) {
  static_cast<State*>(p)->failed = true;
  trace(*static_cast<State*>(p), "drag failed");
  return TRUE;  // no snap-back animation to wait for
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer p) {
  auto& s = *static_cast<State*>(p);
  s.ended = true;
  s.drag = nullptr;
  trace(s, "drag ended");
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "zel-drag-source: %s\n", why);
  std::fprintf(stderr,
               "usage: zel-drag-source [--window NAME | --window-id ID] [--at X,Y] [--cancel] [--timeout S] PATH...\n");
  std::printf("error: %s\n", why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--window") {
      o.window_name = value();
    } else if (a == "--window-id") {
      o.window_id = static_cast<Window>(std::strtoul(value().c_str(), nullptr, 0));
    } else if (a == "--at") {
      std::string v = value();
      int x = 0, y = 0;
      if (std::sscanf(v.c_str(), "%d,%d", &x, &y) != 2) usage("--at takes X,Y");
      o.at = std::pair{x, y};
    } else if (a == "--cancel") {
      o.cancel = true;
    } else if (a == "--timeout") {
      o.timeout_s = std::atof(value().c_str());
    } else if (a == "--") {
      for (++i; i < argc; ++i) o.uris.emplace_back(argv[i]);
    } else if (a.starts_with("--")) {
      usage(("unknown option " + a).c_str());
    } else {
      o.uris.emplace_back(a);
    }
  }
  if (o.window_name.empty() && !o.window_id) usage("name the target with --window or --window-id");
  if (o.uris.empty()) usage("no paths to drag");
  // Paths become file URIs as a file manager gives them; anything with a scheme is passed as it is.
  for (auto& u : o.uris) {
    if (u.find("://") != std::string::npos) continue;
    gchar* abs = g_canonicalize_filename(u.c_str(), nullptr);
    gchar* uri = g_filename_to_uri(abs, nullptr, nullptr);
    g_free(abs);
    if (!uri) usage(("cannot make a URI of " + u).c_str());
    u = uri;
    g_free(uri);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) usage("cannot open the display");
  State s;
  s.opt = parse(argc, argv);
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) usage("not an X11 display");
  s.dpy = gdk_x11_display_get_xdisplay(display);
  int ev, err, major, minor;
  if (!XTestQueryExtension(s.dpy, &ev, &err, &major, &minor)) usage("the X server has no XTEST extension");

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), "zel-drag-source");
  gtk_window_set_decorated(GTK_WINDOW(s.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(s.window), kSourceSize, kSourceSize);
  gtk_window_set_keep_above(GTK_WINDOW(s.window), TRUE);
  // The bottom-right corner of the screen, where program windows (placed at the origin) leave room.
  Screen* scr = DefaultScreenOfDisplay(s.dpy);
  gtk_window_move(GTK_WINDOW(s.window), WidthOfScreen(scr) - kSourceSize, HeightOfScreen(scr) - kSourceSize);

  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(s.window), box);
  GtkTargetEntry uri_target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), &s);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), &s);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), &s);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &s);
  gtk_widget_show_all(s.window);

  s.started_us = g_get_monotonic_time();
  g_timeout_add(kTickMs, tick, &s);
  gtk_main();
  std::printf("%s\n", s.outcome.c_str());
  std::fflush(stdout);
  return s.status;
}
