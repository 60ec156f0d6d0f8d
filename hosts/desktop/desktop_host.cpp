// The GTK 3 + WebKitGTK 4.1 window, its URI scheme, its script bridge and its event delivery.
#include "hosts/desktop/desktop_host.hpp"

#include "model/json/json.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "hosts/desktop/gtk_thread.hpp"
#include "hosts/desktop/message_parts.hpp"
#include "hosts/desktop/large_reply.hpp"
#include "hosts/desktop/reply_pipe.hpp"
#include "hosts/router.hpp"
#include "model/files.hpp"
#include "model/modules.hpp"
#include "model/random.hpp"
#include "platform/folders.hpp"
#include "platform/services.hpp"

namespace zel::desktop {

bool is_own_page(std::string_view uri) { return uri.starts_with(kOwnPagePrefix); }

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const auto& u : uris) {
    gchar* host = nullptr;
    gchar* p = g_filename_from_uri(u.c_str(), &host, nullptr);
    bool local = p && (!host || std::string_view(host) == "localhost");
    if (local) out.emplace_back(p);
    g_free(p);
    g_free(host);
  }
  return out;
}

std::optional<std::vector<std::string>> DropTracker::take() {
  auto out = dropped_paths(*uris_);
  drag_ = nullptr;
  dropped_ = nullptr;
  uris_.reset();
  return out;
}

std::optional<std::vector<std::string>> DropTracker::data(const void* drag, std::vector<std::string> uris) {
  drag_ = drag;
  uris_ = std::move(uris);
  if (dropped_ == drag) return take();
  return std::nullopt;
}

std::optional<std::vector<std::string>> DropTracker::drop(const void* drag) {
  if (drag == drag_ && uris_) return take();
  dropped_ = drag;
  return std::nullopt;
}

namespace {

// Runs `fn` on the GTK thread later (never inside the caller's stack).
void on_gtk_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Until the page's bridge takes over `emit`, events wait in `pending` (the latest 1000 of them).
// `key` goes with every call: the script runs in the main frame only, and no frame of another
// origin (a sandboxed one has an opaque origin) can read it there, though each can reach the
// message handler.
std::string host_script(const HostInfo& info, const std::string& bridge_key) {
  std::string token = nlohmann::json(info.file_server_token).dump();
  return "(function(){if(window.__ZEL_HOST__)return;var q=[];window.__ZEL_HOST__={kind:\"desktop\",key:" +
         nlohmann::json(bridge_key).dump() +
         ",fileServer:{port:" +
         std::to_string(info.file_server_port) + ",token:" + token +
         (info.file_server_error.empty() ? "" : ",error:" + nlohmann::json(info.file_server_error).dump()) +
         "},pending:q,emit:function(n,p){q.push([n,p]);if(q.length>1000)q.shift();}};})();";
}

// The toolkit paints an empty window in its theme's grey before the view's first frame.
void paint_first_colour(GtkWidget* window) {
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgb(%d, %d, %d); }",
                static_cast<int>(kFirstColour[0] * 255), static_cast<int>(kFirstColour[1] * 255),
                static_cast<int>(kFirstColour[2] * 255));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// A kept reply as the stream the scheme's response reads: always readable without waiting, so the
// web view reads it on the window's loop, slice after slice, without a thread per read.
struct ReplyStream {
  GInputStream parent;
  LargeReply* reply;
};
struct ReplyStreamClass {
  GInputStreamClass parent;
};
void reply_stream_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(ReplyStream, reply_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, reply_stream_pollable_init))

gssize reply_stream_read(ReplyStream* s, void* buffer, gsize count) {
  count = std::min<gsize>(count, kReplySlice);
  return s->reply ? static_cast<gssize>(s->reply->read(static_cast<char*>(buffer), count)) : 0;
}

void reply_stream_init(ReplyStream* s) { s->reply = nullptr; }

void reply_stream_class_init(ReplyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = [](GObject* o) {
    delete reinterpret_cast<ReplyStream*>(o)->reply;
    G_OBJECT_CLASS(reply_stream_parent_class)->finalize(o);
  };
  auto* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = [](GInputStream* s, void* buffer, gsize count, GCancellable*, GError**) -> gssize {
    return reply_stream_read(reinterpret_cast<ReplyStream*>(s), buffer, count);
  };
  // Closed (read to the end, or the page gave up), the reply's memory goes at once.
  in->close_fn = [](GInputStream* s, GCancellable*, GError**) -> gboolean {
    auto* r = reinterpret_cast<ReplyStream*>(s);
    delete r->reply;
    r->reply = nullptr;
    return TRUE;
  };
}

void reply_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = [](GPollableInputStream*) -> gboolean { return TRUE; };
  iface->is_readable = [](GPollableInputStream*) -> gboolean { return TRUE; };
  iface->create_source = [](GPollableInputStream* s, GCancellable* cancellable) -> GSource* {
    GSource* ready = g_timeout_source_new(0);
    GSource* source = g_pollable_source_new_full(s, ready, cancellable);
    g_source_unref(ready);
    return source;
  };
  iface->read_nonblocking = [](GPollableInputStream* s, void* buffer, gsize count, GError**) -> gssize {
    return reply_stream_read(reinterpret_cast<ReplyStream*>(s), buffer, count);
  };
}

GInputStream* reply_stream_new(std::unique_ptr<LargeReply> reply) {
  auto* s = static_cast<ReplyStream*>(g_object_new(reply_stream_get_type(), nullptr));
  s->reply = reply.release();
  return G_INPUT_STREAM(s);
}

void finish_not_found(WebKitURISchemeRequest* req, const char* uri) {
  GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

}  // namespace

struct DesktopHost::Impl final : EventSink {
  Impl(CommandHandler& h, const AssetResolver& a, const PluginGate& g, HostInfo i, WindowConfig w)
      : assets(a), info(std::move(i)), spec(std::move(w)), router(h, g) {
    // Without a key no call is taken at all (an empty one matches nothing).
    if (auto k = random_hex(16, "no random source for the bridge key")) bridge_key = k.take();
  }

  const AssetResolver& assets;
  HostInfo info;
  std::string bridge_key;  // what the main frame's calls carry
  WindowConfig spec;
  hosts::Router router;
  std::atomic<bool> live{false};
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded_once = false;
  std::span<const std::uint8_t> icon_rgba;
  int icon_size = 0;
  DropTracker drops;
  std::atomic<bool> smoke_running{false};
  std::thread smoke_ticker;
  LargeReplies replies;  // the window's thread only
  bool pipe_ready = false;
  MessageParts parts;  // calls the page sends in parts (the window's thread)  // the page's module reads long lists from a socket (the window's thread)

  void emit(std::string_view name, std::string payload_json) override {
    std::string script = "window.__ZEL_HOST__&&window.__ZEL_HOST__.emit(" + nlohmann::json(std::string(name)).dump() +
                         "," + (payload_json.empty() ? std::string("null") : payload_json) + ");";
    on_gtk_thread([this, script = std::move(script)] {
      if (!live || !view) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  // ---- scheme

  static void serve(WebKitURISchemeRequest* req, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    const char* path = webkit_uri_scheme_request_get_path(req);
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    if (!is_own_page(uri ? uri : "")) return finish_not_found(req, uri);
    if (auto token = reply_token(path ? path : "")) return self->serve_reply(req, *token, uri);
    auto asset = self->assets.resolve(path ? path : "/");
    if (!asset) return finish_not_found(req, uri);
    auto* bytes = new std::string(std::move(asset->bytes));
    GBytes* gb = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
    WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
    webkit_uri_scheme_response_set_content_type(res, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(res, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(req, res);
    g_object_unref(res);
    g_object_unref(stream);
    g_bytes_unref(gb);
  }

  // A kept reply goes to this window's own page only, by a plain read, once: a request from any other
  // page, or a second one for the same token, finds nothing.
  void serve_reply(WebKitURISchemeRequest* req, std::string_view token, const char* uri) {
    const char* page = webkit_uri_scheme_request_get_web_view(req) == view ? webkit_web_view_get_uri(view) : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    bool allowed = page && is_own_page(page) && method && std::string_view(method) == "GET" &&
                   (!origin || std::string_view(origin) == kOrigin);
    auto reply = allowed ? replies.take(token) : nullptr;
    if (!reply) return finish_not_found(req, uri);
    const auto size = static_cast<gint64>(reply->size());
    GInputStream* stream = reply_stream_new(std::move(reply));
    WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(res, "text/plain; charset=utf-8");
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(out, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(res, out);
    webkit_uri_scheme_response_set_status(res, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(req, res);
    g_object_unref(res);
    g_object_unref(stream);
  }

  // The value that answers a call: the reply's text, or for a long one the address to read it from.
  JSCValue* reply_value(JSCContext* ctx, std::string body) {
    if (body.size() >= kLargeReply) {
      if (auto token = random_hex(16, "no random source")) {
        std::string address = std::string(kReplyPath) + *token;
        bool parts = replies.keep(*token, std::move(body)).parts();
        // A reply the page never reads (it went away meanwhile) is dropped after a while.
        struct Expiry {
          Impl* self;
          std::string token;
        };
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(kReplyKept).count()),
            [](gpointer p) -> gboolean {
              auto* e = static_cast<Expiry*>(p);
              e->self->replies.take(e->token);
              return G_SOURCE_REMOVE;
            },
            new Expiry{this, *token}, [](gpointer p) { delete static_cast<Expiry*>(p); });
        std::string json = "{\"stream\":\"" + address + "\",\"parts\":" + (parts ? "true" : "false") + "}";
        return jsc_value_new_from_json(ctx, json.c_str());
      }
    }
    // From the text's bytes and length: the engine reads a text that is all ASCII (most replies) in
    // one copy, where from a C string it measures it and converts it to UTF-16 first.
    auto* kept = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
    JSCValue* value = jsc_value_new_string_from_bytes(ctx, bytes);
    g_bytes_unref(bytes);
    return value;
  }

  // The page's alert, confirm and prompt, titled as the program's own windows are instead of with
  // the page's address; the same message, buttons and answers as the view's own dialogs.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_PROMPT)
      return FALSE;
    const char* message = webkit_script_dialog_get_message(dialog);
    const auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(self->window), flags, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                            message ? message : "");
    gtk_window_set_title(GTK_WINDOW(box), self->spec.title.c_str());
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      entry = gtk_entry_new();
      const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
      gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), entry, FALSE, FALSE, 0);
      gtk_widget_show(entry);
    }
    const bool ok = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, ok);
    // A prompt that is cancelled answers null, which the view gives when no text is set.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok)
      webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
    gtk_widget_destroy(box);
    return TRUE;
  }

  // The page's module says it reads long replies through a socket.
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self_ptr) {
    const char* name = webkit_user_message_get_name(message);
    if (!name || kPipeReadyMessage != name) return FALSE;
    static_cast<Impl*>(self_ptr)->pipe_ready = true;
    return TRUE;
  }

  // ---- bridge

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    const char* page = webkit_web_view_get_uri(self->view);
    if (!page || !is_own_page(page)) {
      webkit_script_message_reply_return_error_message(reply, "calls are accepted from the program's own page only");
      return TRUE;
    }
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    // A long call comes in parts: each but the last is only held; the last gives the whole message.
    auto part = self->parts.feed(text ? std::string_view(text) : std::string_view());
    if (part.kind != MessageParts::Kind::NotPart) g_free(text);
    if (part.kind == MessageParts::Kind::Invalid) {
      webkit_script_message_reply_return_error_message(reply, "invalid bridge message: a part of a call that is not one");
      return TRUE;
    }
    if (part.kind == MessageParts::Kind::Held) {
      JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
      webkit_script_message_reply_return_value(reply, none);
      g_object_unref(none);
      return TRUE;
    }
    // The strict reader bounds the nesting depth of what the page sends.
    const std::string_view body = part.kind == MessageParts::Kind::Complete ? std::string_view(part.message)
                                                                            : std::string_view(text ? text : "");
    auto parsed = json::parse(body);
    if (part.kind == MessageParts::Kind::NotPart) g_free(text);
    nlohmann::json msg = parsed ? parsed.take() : nlohmann::json();
    const nlohmann::json* key = msg.is_object() && msg.contains("key") ? &msg["key"] : nullptr;
    if (self->bridge_key.empty() || !key || !key->is_string() ||
        !same_secret(key->get_ref<const std::string&>(), self->bridge_key)) {
      webkit_script_message_reply_return_error_message(reply, "calls are accepted from the program's own page only");
      return TRUE;
    }
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      webkit_script_message_reply_return_error_message(
          reply, "invalid bridge message: expected {\"cmd\": name, \"args\": {...}}");
      return TRUE;
    }
    nlohmann::json args = msg.contains("args") && !msg["args"].is_null() ? msg["args"] : nlohmann::json::object();
    webkit_script_message_reply_ref(reply);
    JSCContext* ctx = jsc_value_get_context(value);
    g_object_ref(ctx);
    // With the page's module there, a list made piece by piece goes to the page through a socket.
    OpenSinkFn open_sink;
    if (self->pipe_ready)
      open_sink = [self, reply, ctx]() -> std::shared_ptr<ReplySink> { return self->open_socket_reply(reply, ctx); };
    self->router.call(msg["cmd"].get<std::string>(), std::move(args), hosts::Caller{self->spec.label, true},
                      [self, reply, ctx](Reply r) {
                        on_gtk_thread([self, reply, ctx, r = std::move(r)]() mutable {
                          if (r.ok) {
                            JSCValue* v = self->reply_value(ctx, std::move(r.body));
                            webkit_script_message_reply_return_value(reply, v);
                            g_object_unref(v);
                          } else {
                            webkit_script_message_reply_return_error_message(reply, r.body.c_str());
                          }
                          webkit_script_message_reply_unref(reply);
                          g_object_unref(ctx);
                        });
                      },
                      std::move(open_sink));
    return TRUE;
  }

  // On the command thread: a socket pair whose one end takes the reply's pieces and whose other goes
  // to the page's module, the call answered with the token that names it. nullptr when no socket
  // could be made (the call is then answered as usual).
  std::shared_ptr<ReplySink> open_socket_reply(WebKitScriptMessageReply* reply, JSCContext* ctx) {
    auto token = random_hex(16, "no random source");
    if (!token) return nullptr;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    int room = 4 << 20;
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    auto sink = std::make_shared<SocketReply>(ends[0], kPipeWaitMs);
    on_gtk_thread([this, reply, ctx, fd = ends[1], token = *token] {
      GUnixFDList* fds = g_unix_fd_list_new();
      g_unix_fd_list_append(fds, fd, nullptr);  // the list keeps its own copy
      close(fd);
      std::string name(kReplyMessage);
      webkit_web_view_send_message_to_page(
          view, webkit_user_message_new_with_fd_list(name.c_str(), g_variant_new("(s)", token.c_str()), fds), nullptr,
          nullptr, nullptr);
      g_object_unref(fds);
      std::string json = "{\"pipe\":\"" + token + "\",\"parts\":true}";
      JSCValue* v = jsc_value_new_from_json(ctx, json.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
    return sink;
  }

  // ---- navigation

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    bool own = is_own_page(uri) || uri == "about:blank" || uri == "about:srcdoc";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Only what the user follows goes to the browser: a link click or a new window. Frames and
    // scripted loads of other origins are dropped.
    bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (!own && followed) {
      std::thread([uri] {
        auto s = platform::services().opener->open_url(uri);
        if (!s) spdlog::warn("link not opened: {}: {}", uri, s.error());
      }).detach();
    }
    return TRUE;
  }

  // The view asks for a drag's data when it enters, so data received is not yet a drop: the paths go
  // to the page only when the drag is released here (drag-drop), in whichever order the two come.
  static void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    std::vector<std::string> list;
    for (gchar** u = uris; *u; ++u) list.emplace_back(*u);
    g_strfreev(uris);
    self->hand_over(self->drops.data(drag, std::move(list)));
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->hand_over(self->drops.drop(drag));
    return FALSE;  // the view still finishes the drop with the page
  }

  void hand_over(const std::optional<std::vector<std::string>>& paths) {
    if (paths && !paths->empty()) emit("zel:files-dropped", nlohmann::json{{"paths", *paths}}.dump());
  }

  // ---- smoke hook

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (event != WEBKIT_LOAD_FINISHED || self->loaded_once) return;
    self->loaded_once = true;
    const char* script_path = std::getenv("ZEL_SMOKE_SCRIPT");
    if (!script_path) return;
    auto body = read_file(script_path);
    if (!body) {
      std::printf("smoke-result {\"error\":\"cannot read the smoke script\"}\n");
      std::fflush(stdout);
      gtk_main_quit();
      return;
    }
    self->smoke_running = true;
    // A bench that reads the window's CPU over the page's rests turns the event off: the window's
    // handling of it would fall in every reading.
    const char* events = std::getenv("ZEL_SMOKE_EVENTS");
    if (!events || std::string_view(events) != "0") {
      self->smoke_ticker = std::thread([self] {
        for (int n = 1; self->smoke_running; ++n) {
          self->emit("zel:smoke", "{\"n\":" + std::to_string(n) + "}");
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
    }
    webkit_web_view_call_async_javascript_function(self->view, body->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_smoke_done, self);
  }

  static void on_smoke_done(GObject*, GAsyncResult* res, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->smoke_running = false;
    GError* e = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(self->view, res, &e);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(self->window), &w, &h);
    std::printf("smoke-window %d %d\n", w, h);
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(self->window));
    std::printf("smoke-icon %d %d\n", icon ? gdk_pixbuf_get_width(icon) : 0, icon ? gdk_pixbuf_get_height(icon) : 0);
    if (!v) {
      std::printf("smoke-result %s\n", nlohmann::json{{"error", e ? e->message : "failed"}}.dump().c_str());
      if (e) g_error_free(e);
    } else {
      char* json = jsc_value_to_json(v, 0);
      std::printf("smoke-result %s\n", json ? json : "null");
      g_free(json);
      g_object_unref(v);
    }
    std::fflush(stdout);
    if (std::getenv("ZEL_SMOKE_SNAPSHOT")) {
      webkit_web_view_get_snapshot(self->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                   on_snapshot, self);
    } else {
      gtk_main_quit();
    }
  }

  static void on_snapshot(GObject*, GAsyncResult* res, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    GError* e = nullptr;
    cairo_surface_t* s = webkit_web_view_get_snapshot_finish(self->view, res, &e);
    if (s) {
      cairo_surface_write_to_png(s, std::getenv("ZEL_SMOKE_SNAPSHOT"));
      cairo_surface_destroy(s);
    } else {
      std::printf("smoke-snapshot-failed %s\n", e ? e->message : "");
      std::fflush(stdout);
      if (e) g_error_free(e);
    }
    gtk_main_quit();
  }

  // ---- closing

  // The user's close of the window gives the page a turn first: it stores what it still holds (notes
  // typed a moment ago, word marks) and answers, and the window closes then, or after kCloseWaitMs
  // when the page does not answer (busy, hung, or not loaded). A second close while waiting closes at
  // once.
  static constexpr guint kCloseWaitMs = 5000;
  static constexpr const char* kBeforeCloseScript =
      "if (typeof window.zelFinishBeforeClose === 'function') await window.zelFinishBeforeClose(); return true;";
  bool close_asked = false;
  guint close_timer = 0;
  GCancellable* close_call = nullptr;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (self->close_asked) {
      self->close_window();
      return TRUE;
    }
    self->close_asked = true;
    self->close_timer = g_timeout_add(kCloseWaitMs, on_close_wait_over, self);
    self->close_call = g_cancellable_new();
    webkit_web_view_call_async_javascript_function(self->view, kBeforeCloseScript, -1, nullptr, nullptr, nullptr,
                                                   self->close_call, on_page_closed_out, self);
    return TRUE;  // the window stays until the page has answered
  }

  static void on_page_closed_out(GObject* view, GAsyncResult* res, gpointer self_ptr) {
    GError* e = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &e);
    if (v) g_object_unref(v);
    bool cancelled = e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (e && !cancelled) spdlog::warn("the page did not finish before closing: {}", e->message);
    if (e) g_error_free(e);
    if (!cancelled) static_cast<Impl*>(self_ptr)->close_window();
  }

  static gboolean on_close_wait_over(gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->close_timer = 0;
    self->close_window();
    return G_SOURCE_REMOVE;
  }

  void close_window() {
    if (close_timer) g_source_remove(close_timer);
    close_timer = 0;
    if (close_call) {
      g_cancellable_cancel(close_call);
      g_object_unref(close_call);
      close_call = nullptr;
    }
    if (window) gtk_widget_destroy(window);
    window = nullptr;
  }

  int run(int& argc, char**& argv) {
    // This process's script engine only turns the page's messages and script results into values:
    // it runs no page code, so it compiles none, which spares it the compilers' code and memory. The
    // page's own process keeps its compilers (options are per process), and this must come before
    // the first value is made here.
    jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
    if (!gtk_init_check(&argc, &argv)) {
      std::fprintf(stderr, "cannot open the window: no display\n");
      return 1;
    }
    set_gtk_owned_by_window();

    auto base = platform::data_folder();
    std::string data_dir = base ? (*base / platform::kAppIdentifier / "webview").string() : std::string();
    WebKitWebsiteDataManager* data =
        data_dir.empty()
            ? webkit_website_data_manager_new(nullptr)
            : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                              (data_dir + "/cache").c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(ctx, kScheme, serve, this, nullptr);
    // The page's process loads the reader of long replies from its own folder beside the program.
    if (auto folder = beside_program(std::string(kPageModuleFolder)); folder && std::filesystem::is_directory(*folder))
      webkit_web_context_set_web_extensions_directory(ctx, folder->c_str());
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zel", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::zel", G_CALLBACK(on_message), this);
    WebKitUserScript* us = webkit_user_script_new(host_script(info, bridge_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);

    view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, spec.devtools);
    webkit_settings_set_enable_javascript(settings, TRUE);
    // The page is drawn without composited layers: the layers' tiles of a long transcript and their
    // GL buffers (a software renderer where there is no GPU) held about 200 MB in the web process,
    // and the page has no video, WebGL or 3-D transforms that would need them.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A smoke script can tell its test how far it got with console lines.
    if (std::getenv("ZEL_SMOKE_SCRIPT") && std::getenv("ZEL_SMOKE_CONSOLE"))
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);

    GdkRGBA first{kFirstColour[0], kFirstColour[1], kFirstColour[2], 1.0};
    webkit_web_view_set_background_color(view, &first);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    paint_first_colour(window);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    if (icon_size > 0 && icon_rgba.size() >= static_cast<std::size_t>(icon_size) * icon_size * 4) {
      GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_size, icon_size,
                                               icon_size * 4, nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window), pb);
      g_object_unref(pb);
    }
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (spec.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);

    live = true;
    // The page file is served at the root too; opening it there lets the page's router start at "/"
    // instead of at a path ("/index.html") that names no screen.
    std::string start = std::string(kOrigin) + "/" + (spec.url == "index.html" ? std::string() : spec.url);
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    gtk_main();
    live = false;
    smoke_running = false;
    if (smoke_ticker.joinable()) smoke_ticker.join();
    g_object_unref(ctx);
    return 0;
  }
};

DesktopHost::DesktopHost(CommandHandler& handler, const AssetResolver& assets, const PluginGate& gate, HostInfo info,
                         WindowConfig window)
    : impl_(std::make_unique<Impl>(handler, assets, gate, std::move(info), std::move(window))) {}
DesktopHost::~DesktopHost() = default;
EventSink& DesktopHost::events() { return *impl_; }
int DesktopHost::run(int& argc, char**& argv) { return impl_->run(argc, argv); }
void DesktopHost::set_icon(std::span<const std::uint8_t> rgba, int size) {
  impl_->icon_rgba = rgba;
  impl_->icon_size = size;
}

}  // namespace zel::desktop
