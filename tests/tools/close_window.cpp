// A test window manager's close: asks an X window to close the way a window manager does when the user
// clicks its close button, with a WM_DELETE_WINDOW message of the WM_PROTOCOLS kind.
//
// Usage: zel-close-window WINDOW_ID
//
// The window must offer WM_DELETE_WINDOW among its WM_PROTOCOLS (a window manager sends the message
// only then). Prints "sent" or "error: TEXT" and exits 0 only when the message was sent.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("error: usage: zel-close-window WINDOW_ID\n");
    return 2;
  }
  char* end = nullptr;
  Window w = std::strtoul(argv[1], &end, 0);
  if (!end || *end || !w) {
    std::printf("error: not a window id: %s\n", argv[1]);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::printf("error: cannot open the display\n");
    return 1;
  }
  Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  Atom* offered = nullptr;
  int count = 0;
  bool takes = false;
  if (XGetWMProtocols(dpy, w, &offered, &count)) {
    for (int i = 0; i < count; ++i) takes = takes || offered[i] == del;
    XFree(offered);
  }
  if (!takes) {
    std::printf("error: window %s does not take WM_DELETE_WINDOW\n", argv[1]);
    XCloseDisplay(dpy);
    return 1;
  }
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(del);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  std::printf("sent\n");
  return 0;
}
