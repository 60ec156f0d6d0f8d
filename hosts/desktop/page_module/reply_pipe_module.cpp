// The module the page's process loads: it takes the sockets of long replies from the window and
// gives the program's own page their elements as they arrive, parsed in this process.
//
// The page calls zelReplyPipe.read(token, onPart, onEnd): onPart(array) gets the elements of each
// part in order; then onEnd(null, count) once the whole reply came, or onEnd(text, count, own) when
// it did not, with the count of bytes read; `own` is true when the text is the command's own error. Only the main frame of the program's own page has the
// reader; its frames and other pages do not.
//
// Parsing here rather than in the page leaves no text of the parts behind for the page's collector:
// the whole reply's worth of it would otherwise be held until the page next collects. A part's long
// escaped strings are decoded by the module and the rest parsed by the engine (long_strings.hpp).
//
// On the socket each line is the inside of an array (a part); a line "." ends the reply, and a line
// "!" with a text ends it cut short by that error. Neither can be a part's text.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <webkit2/webkit-web-extension.h>

#include "hosts/desktop/long_strings.hpp"
#include "hosts/desktop/reply_pipe.hpp"

namespace {

using zel::desktop::kOwnPagePrefix;
using zel::desktop::kPipeWaitMs;
using zel::desktop::LineSplitter;
using zel::desktop::lift_long_strings;

// A reply the page asked for, read as its bytes arrive.
struct Reading {
  std::string token;
  int fd = -1;
  guint64 got = 0;
  bool complete = false;
  JSCContext* context = nullptr;
  JSCValue* on_part = nullptr;
  JSCValue* on_end = nullptr;
  LineSplitter lines;
  std::string text;   // "[" + a line + "]", reused from part to part
  std::string rest;   // a line without its long escaped strings
  std::vector<zel::desktop::LongString> taken;  // and those strings
  std::string texts;  // which are decoded here
  std::string error;  // why the reply did not come whole
  bool own_error = false;  // the error is the command's, sent by the window

  ~Reading() {
    if (fd >= 0) close(fd);
    if (on_part) g_object_unref(on_part);
    if (on_end) g_object_unref(on_end);
    if (context) g_object_unref(context);
  }
};

// Handed over by the window and not yet asked for, or asked for and not yet handed over; either
// side is dropped after a while.
struct Kept {
  int fd = -1;
  guint expiry = 0;
};
std::map<std::string, Kept> kept;
std::map<std::string, std::unique_ptr<Reading>> waiting;

void call_end(Reading& r) {
  JSCValue* arg = r.error.empty() ? jsc_value_new_null(r.context) : jsc_value_new_string(r.context, r.error.c_str());
  JSCValue* out =
      jsc_value_function_call(r.on_end, JSC_TYPE_VALUE, arg, G_TYPE_DOUBLE, static_cast<double>(r.got), G_TYPE_BOOLEAN,
                              r.own_error ? TRUE : FALSE, G_TYPE_NONE);
  if (out) g_object_unref(out);
  g_object_unref(arg);
  jsc_context_clear_exception(r.context);
}

// The engine's parse of "[" + text + "]".
JSCValue* parse_array(Reading& r, std::string_view text) {
  r.text.assign("[");
  r.text.append(text);
  r.text.append("]");
  return jsc_value_new_from_json(r.context, r.text.c_str());
}

// One line's value, as the engine's parse of the whole line gives it: its long escaped strings
// decoded here and put in their places after the engine parsed the rest (long_strings.hpp).
JSCValue* parse_part(Reading& r, std::string_view line) {
  if (!lift_long_strings(line, r.rest, r.taken, r.texts)) return parse_array(r, line);
  JSCValue* value = parse_array(r, r.rest);
  if (!value || jsc_context_get_exception(r.context)) return value;
  // A member as the engine's parse makes one: its own, writable, enumerable and configurable, in
  // the place its key first took.
  const auto flags = static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE |
                                                        JSC_VALUE_PROPERTY_WRITABLE);
  bool placed = true;
  for (auto& s : r.taken) {
    JSCValue* element = jsc_value_object_get_property_at_index(value, static_cast<guint>(s.element));
    GBytes* bytes = g_bytes_new_static(s.text.data(), s.text.size());
    JSCValue* text = jsc_value_new_string_from_bytes(r.context, bytes);
    placed = element && jsc_value_is_object(element) && text && !jsc_context_get_exception(r.context);
    if (placed) jsc_value_object_define_property_data(element, s.key.c_str(), flags, text);
    placed = placed && !jsc_context_get_exception(r.context);
    if (text) g_object_unref(text);
    g_bytes_unref(bytes);
    if (element) g_object_unref(element);
    if (!placed) break;
  }
  r.taken.clear();
  if (placed) return value;
  // Not as expected after all: the engine reads the line as it stands.
  g_object_unref(value);
  jsc_context_clear_exception(r.context);
  return parse_array(r, line);
}

// Parses one line and hands its elements to the page. False when nothing more is to be read: the
// line that ends the reply, or a failure (its reason in `error`).
bool take_part(Reading& r, std::string_view line) {
  if (r.complete || !r.error.empty()) return false;
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
  if (line == ".") {
    r.complete = true;
    return false;
  }
  if (line.starts_with('!')) {
    r.error = std::string(line.substr(1));
    r.own_error = !r.error.empty();
    if (r.error.empty()) r.error = "the reply failed";
    return false;
  }
  JSCValue* value = parse_part(r, line);
  JSCException* failed = jsc_context_get_exception(r.context);
  if (!failed && value) {
    JSCValue* out = jsc_value_function_call(r.on_part, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (out) g_object_unref(out);
    failed = jsc_context_get_exception(r.context);
  }
  if (value) g_object_unref(value);
  if (!failed) return true;
  const char* message = jsc_exception_get_message(failed);
  r.error = message ? message : "the reply could not be read";
  jsc_context_clear_exception(r.context);
  return false;
}

gboolean on_readable(gint fd, GIOCondition, gpointer p) {
  auto* r = static_cast<Reading*>(p);
  static char buffer[1 << 20];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  bool ok = true;
  if (n > 0) {
    r->got += static_cast<guint64>(n);
    r->lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                  [&](std::string_view line) { ok = ok && take_part(*r, line); });
    if (ok) return G_SOURCE_CONTINUE;
  } else if (n == 0) {
    r->lines.finish([&](std::string_view line) { ok = ok && take_part(*r, line); });
    if (!r->complete && r->error.empty()) r->error = "the reply was cut short";
  } else {
    r->error = "the reply could not be read";
  }
  call_end(*r);
  delete r;  // closes the socket, which tells the window to stop
  return G_SOURCE_REMOVE;
}

void start(std::unique_ptr<Reading> r, int fd) {
  r->fd = fd;
  g_unix_set_fd_nonblocking(fd, TRUE, nullptr);
  g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, r.release());
}

void end_now(std::unique_ptr<Reading> r, const char* why) {
  r->error = why;
  call_end(*r);
}

// zelReplyPipe.read(token, onPart, onEnd)
void read_reply(const char* token, JSCValue* on_part, JSCValue* on_end, gpointer) {
  if (!token || !jsc_value_is_function(on_part) || !jsc_value_is_function(on_end)) return;
  auto r = std::make_unique<Reading>();
  r->token = token;
  r->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(on_end)));
  r->on_part = JSC_VALUE(g_object_ref(on_part));
  r->on_end = JSC_VALUE(g_object_ref(on_end));
  if (auto it = kept.find(r->token); it != kept.end()) {
    Kept k = it->second;
    kept.erase(it);
    g_source_remove(k.expiry);
    return start(std::move(r), k.fd);
  }
  if (waiting.contains(r->token)) return end_now(std::move(r), "the reply is already being read");
  std::string key = r->token;
  waiting[key] = std::move(r);
  auto* boxed = new std::string(key);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPipeWaitMs,
      [](gpointer p) -> gboolean {
        auto it = waiting.find(*static_cast<std::string*>(p));
        if (it != waiting.end()) {
          auto r = std::move(it->second);
          waiting.erase(it);
          end_now(std::move(r), "the reply never came");
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::string*>(p); });
}

gboolean on_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (!name || zel::desktop::kReplyMessage != name) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)")) || !fds || g_unix_fd_list_get_length(fds) != 1)
    return TRUE;
  const char* token = nullptr;
  g_variant_get(params, "(&s)", &token);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  std::string key = token;
  if (auto it = waiting.find(key); it != waiting.end()) {
    auto r = std::move(it->second);
    waiting.erase(it);
    start(std::move(r), fd);
    return TRUE;
  }
  if (kept.contains(key)) {  // a token is handed over once
    close(fd);
    return TRUE;
  }
  auto* boxed = new std::string(key);
  guint expiry = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPipeWaitMs,
      [](gpointer p) -> gboolean {
        auto it = kept.find(*static_cast<std::string*>(p));
        if (it != kept.end()) {
          close(it->second.fd);
          kept.erase(it);
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::string*>(p); });
  kept[key] = Kept{fd, expiry};
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !std::string_view(uri).starts_with(kOwnPagePrefix)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* read = jsc_value_new_function(context, "read", G_CALLBACK(read_reply), nullptr, nullptr, G_TYPE_NONE, 3,
                                          G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* reader = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(reader, "read", read);
  jsc_context_set_value(context, std::string(zel::desktop::kPipeReaderName).c_str(), reader);
  g_object_unref(reader);
  g_object_unref(read);
  g_object_unref(context);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  std::string ready(zel::desktop::kPipeReadyMessage);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(ready.c_str(), nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
