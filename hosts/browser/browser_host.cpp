// Loopback HTTP server of the browser host (Boost.Beast, one I/O thread, coroutines per connection,
// under a cap on connections and with read and write timeouts).
#include "hosts/browser/browser_host.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "hosts/router.hpp"
#include "model/json/json.hpp"
#include "model/random.hpp"
#include "model/text.hpp"

namespace zel::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

// Turns text into a JavaScript string literal, quotes included. JSON quoting handles quotes,
// backslashes and control characters, and the loop then rewrites each "</" as "<\/", which a
// script reads as the same two characters. The value "</script>" becomes "<\/script>". The search
// resumes three characters on, past the replacement it has just written.
std::string json_string(std::string_view s) {
  std::string out = nlohmann::json(std::string(s)).dump();
  // Keeps "</script>" inside a value from closing the inline script.
  for (size_t i = out.find("</"); i != std::string::npos; i = out.find("</", i + 3)) out.replace(i, 2, "<\\/");
  return out;
}

}  // namespace

// Decides on one request from its Host, Origin and token, in that order. The views in `r` must
// still be alive, as nothing is copied. A single matching token is enough: a wrong one in another
// place does not refuse the request.
Access check_access(const RequestFacts& r, uint16_t port, std::string_view token) {
  std::string p = ":" + std::to_string(port);
  bool host_ok = r.host == "127.0.0.1" + p || iequals_ascii(r.host, "localhost" + p);
  if (!host_ok) return Access::Forbidden;
  if (r.needs_origin && r.has_origin && r.origin != "http://" + std::string(r.host)) return Access::Forbidden;
  for (std::string_view given : {r.path_token, r.token_header, r.query_token})
    if (!given.empty() && token_matches(given, token)) return Access::Allowed;
  return Access::Forbidden;
}

// Splits "/t/abc/ipc/x" into the returned "abc" and a `path` of "/ipc/x". Both are views into the
// caller's string, which must outlive them. "/t//x" has an empty name and is left whole, as is a
// path without the prefix.
std::string_view take_path_token(std::string_view& path) {
  if (!path.starts_with(kTokenPrefix)) return {};
  std::string_view rest = path.substr(kTokenPrefix.size());
  size_t end = rest.find('/');
  std::string_view given = rest.substr(0, end);
  if (given.empty()) return {};
  path = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
  return given;
}

Result<std::string> new_token() { return random_hex(16, "no random source for the access token"); }

// Edits the page in two passes: first its root addresses get the token's folder, then the host
// object's script goes in. Only the double-quoted forms listed below are matched, so a page that
// writes root addresses in another form keeps them unchanged.
std::string inject_host_script(std::string html, const HostInfo& info, std::string_view token) {
  const std::string base = std::string(kTokenPrefix) + std::string(token);
  // The page's own addresses (scripts, styles, fonts) are written from the root; under the token's
  // folder each request for them carries the token.
  for (std::string_view lead : {"src=\"/", "href=\"/", "url(\"/"}) {
    for (size_t i = html.find(lead); i != std::string::npos; i = html.find(lead, i + lead.size())) {
      // `after` is the position just behind the address's leading slash. For src="/app.js" and
      // base "/t/abc" the insertion at after - 1 lands before that slash and gives
      // src="/t/abc/app.js".
      size_t after = i + lead.size();
      if (after < html.size() && html[after] == '/') continue;  // another host's address
      html.insert(after - 1, base);
      // Moves past the inserted folder, so the next search starts behind the address that was just
      // changed.
      i += base.size();
    }
  }
  // Loaded from the start-up address (the token in the query), the page moves under the token's
  // folder before its scripts run, so that a reload and every address it makes keep the token.
  std::string script =
      "<script>window.__ZEL_HOST__={kind:\"browser\",base:" + json_string(base) +
      ",fileServer:{port:" + std::to_string(info.file_server_port) + ",token:" + json_string(info.file_server_token) +
      (info.file_server_error.empty() ? "" : ",error:" + json_string(info.file_server_error)) + "}};(function(b){var l=location,p=l.pathname;if(p!==b&&p.indexOf(b+\"/\")!==0){var q=new URLSearchParams(l.search);"
      "q.delete(\"token\");var s=q.toString();history.replaceState(null,\"\",b+p+(s?\"?\"+s:\"\")+l.hash)}})"
      "(window.__ZEL_HOST__.base)</script>";
  // The script goes in front of the first closing head tag. A page without one gets it before all
  // of its text, so the host object is set in either case.
  size_t at = html.find("</head>");
  if (at == std::string::npos) return script + html;
  html.insert(at, script);
  return html;
}

// ---- server

namespace {

// The largest command arguments read: ten times a long hearing's words.
constexpr uint64_t kMaxCommandBody = 256u * 1024 * 1024;
// The head is 18 bytes and the tail 1. Both are sent around the reply's own JSON text, so their
// sizes take part in the Content-Length computed in session().
constexpr std::string_view kReplyHead = "{\"ok\":true,\"body\":";
constexpr std::string_view kReplyTail = "}";
constexpr size_t kReplySlice = 4u << 20;

// The pieces of a long reply on their way from the command thread to the session that writes them.
// The session's wake timer and its use belong to the server's thread.
struct PieceQueue final : ReplySink {
  explicit PieceQueue(std::shared_ptr<asio::io_context> io) : io(std::move(io)) {}

  // Called by the producer of the list. False means that the client is gone and the piece was
  // dropped, so making further pieces is of no use. The lock is released before the wake-up is
  // posted.
  bool piece(std::string text) override {
    {
      std::lock_guard lk(mu);
      if (gone) return false;
      queue.push_back(std::move(text));
    }
    wake_up();
    return true;
  }
  // Marks the end of the list. Pieces still queued are sent first, as write_pieces looks at
  // `ended` only once the queue is empty. A value in `why` makes the answer end unfinished; its
  // text is not sent.
  void end(std::optional<std::string> why) override {
    {
      std::lock_guard lk(mu);
      ended = true;
      error = std::move(why);
    }
    wake_up();
  }
  // The timer may be touched only on the server's thread, so the cancel is posted there. The
  // handler holds a reference to the queue, which keeps it alive until the handler has run. Before
  // write_pieces has made the timer, or after it has dropped it, the wake-up does nothing.
  void wake_up() {
    asio::post(*io, [self = shared_from_this_queue()] {
      if (self->wake) self->wake->cancel();
    });
  }
  // Relies on self_ref, which call() sets right after creating the queue. A queue created without
  // that step would give a null pointer here, and wake_up's handler would go through it.
  std::shared_ptr<PieceQueue> shared_from_this_queue() { return self_ref.lock(); }

  // Shared, so that a producer that still holds the queue can post to the context even when the
  // host itself has let go of it.
  std::shared_ptr<asio::io_context> io;
  std::weak_ptr<PieceQueue> self_ref;
  std::unique_ptr<asio::steady_timer> wake;  // the server's thread only
  std::mutex mu;
  std::deque<std::string> queue;
  bool ended = false;
  std::optional<std::string> error;
  bool gone = false;  // the client went away: nothing more is kept
};

// One open event stream.
struct Client {
  // The timer is used as a signal, not a clock: it is set to the end of time, and a wait on it
  // finishes when emit() cancels it.
  explicit Client(asio::any_io_executor ex) : wake(ex, asio::steady_timer::time_point::max()) {}
  std::deque<std::string> queue;
  asio::steady_timer wake;
};

}  // namespace

// The state behind BrowserHost. accept_loop starts a session per connection; a session checks the
// request, then serves an asset, holds an event stream or passes a command to the router. All
// coroutines run on the one I/O thread, so sessions, clients and timers need no locks. Other
// threads come in by posting to `io`; only `info`, the piece queues and `done` have mutexes.
struct BrowserHost::Impl final : EventSink {
  // The hint of 1 tells Asio that one thread runs the context. Posting from other threads is still
  // allowed, and emit() and the command callbacks depend on it.
  Impl(CommandHandler& h, const AssetResolver& a, const PluginGate& g, HostInfo i)
      : assets(a), info(std::move(i)), router(h, g), io(std::make_shared<asio::io_context>(1)) {}

  // Held by reference: the resolver must outlive the host.
  const AssetResolver& assets;
  std::mutex info_mu;  // info is set once the file server knows the page's origin
  HostInfo info;
  hosts::Router router;
  std::shared_ptr<asio::io_context> io;
  // Empty until start() has a listening socket; accept_loop uses it without a check.
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  std::mutex done_mu;
  std::condition_variable done_cv;
  // Set by the server's thread after the context has stopped running, under done_mu; wait() sleeps
  // until then.
  bool done = false;
  // The port, token, limits and cap are written by start() before the server's thread exists,
  // which is why sessions read them without a lock.
  uint16_t port = 0;
  std::string token;
  platform::ServerLimits limits;
  std::shared_ptr<platform::ConnectionCap> cap;
  std::vector<std::weak_ptr<Client>> clients;  // touched on the I/O thread only

  // Can be called from any thread: the message is built once on the caller's thread and queued for
  // each stream on the I/O thread. The payload is pasted in as it is, so it must be valid JSON on
  // a single line, since a line break would end the "data:" field. An empty payload is sent as
  // null.
  void emit(std::string_view name, std::string payload_json) override {
    std::string msg = "data: {\"event\":" + nlohmann::json(std::string(name)).dump() +
                      ",\"payload\":" + (payload_json.empty() ? std::string("null") : payload_json) + "}\n\n";
    asio::post(*io, [this, msg = std::move(msg)] {
      // A stream leaves no notice when it ends; its weak pointer just expires, and the next event
      // clears it out.
      std::erase_if(clients, [](const auto& w) { return w.expired(); });
      for (auto& w : clients) {
        if (auto c = w.lock()) {
          // The message is queued before the cancel, so the woken stream finds it when it looks at
          // its queue again.
          c->queue.push_back(msg);
          c->wake.cancel();
        }
      }
    });
  }

  awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket sock = co_await acceptor->async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) {
        // Aborted means that the acceptor was closed or cancelled, so the loop ends. Other errors
        // are taken as passing, and accepting goes on after the pause.
        if (ec == asio::error::operation_aborted) co_return;
        // Out of file handles, say: accepting again at once would only spin.
        asio::steady_timer pause(*io, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      asio::co_spawn(*io, session(std::move(sock)), asio::detached);
    }
  }

  using Response = http::response<http::string_body>;

  // No page of another origin may show these answers in a frame.
  static void set_frame_rules(Response& res) {
    res.set("Content-Security-Policy", "frame-ancestors 'none'");
    res.set("X-Frame-Options", "DENY");
  }

  // Builds a complete answer for a request whose body has been read, so the connection may stay
  // open if the client asked for that. prepare_payload sets the Content-Length from the body, 0
  // for an empty one, which the command paths later replace or remove.
  Response plain(unsigned status, std::string body, const http::request<http::string_body>& req,
                 std::string type = "text/plain; charset=utf-8") {
    Response res{static_cast<http::status>(status), req.version()};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    set_frame_rules(res);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  // A command's answer: its reply, or for a long list the pieces as they are made.
  struct Answer {
    std::optional<Reply> reply;
    std::shared_ptr<PieceQueue> pieces;
  };

  // Runs a command through the router and suspends until it has either a full reply or a piece
  // queue. Both callbacks may come from another thread, so they only post; the slot and the timer
  // are touched on the I/O thread alone. They are shared because the callbacks may outlive this
  // coroutine.
  awaitable<Answer> call(std::string name, nlohmann::json args) {
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    auto slot = std::make_shared<Answer>();
    auto keep_io = io;
    router.call(
        std::move(name), std::move(args), hosts::Caller{"main", true},
        [timer, slot, keep_io](Reply r) {
          asio::post(*keep_io, [timer, slot, r = std::move(r)]() mutable {
            slot->reply = std::move(r);
            timer->cancel();
          });
        },
        [timer, slot, keep_io]() -> std::shared_ptr<ReplySink> {
          auto pieces = std::make_shared<PieceQueue>(keep_io);
          pieces->self_ref = pieces;
          asio::post(*keep_io, [timer, slot, pieces] {
            slot->pieces = pieces;
            timer->cancel();
          });
          return pieces;
        });
    // A cancelled wait reports an error, which is ignored: what counts is whether the slot has
    // been filled.
    while (!slot->reply && !slot->pieces) {
      beast::error_code ec;
      co_await timer->async_wait(asio::redirect_error(use_awaitable, ec));
    }
    co_return std::move(*slot);
  }

  // Turns the connection into an event stream until a write fails. The coroutine owns the Client
  // and `clients` holds only a weak pointer, so returning from here is what unregisters the
  // stream.
  awaitable<void> serve_events(beast::tcp_stream& stream) {
    stream.expires_never();
    auto client = std::make_shared<Client>(co_await asio::this_coro::executor);
    // Registered before the head is sent: an event emitted after the client has seen ": open" is
    // sure to be queued for it.
    clients.push_back(client);
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: keep-alive\r\n\r\n: open\n\n";
    beast::error_code ec;
    stream.expires_after(limits.write_timeout);
    co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(use_awaitable, ec));
    while (!ec) {
      // No event can slip in between this test and the wait, because emit() changes the queue on
      // this same thread and the coroutine gives it up only by waiting.
      if (client->queue.empty()) {
        client->wake.expires_at(asio::steady_timer::time_point::max());
        // Kept apart from `ec`, since the cancel that announces an event would otherwise end the
        // loop as if the stream had failed.
        beast::error_code wait_ec;
        co_await client->wake.async_wait(asio::redirect_error(use_awaitable, wait_ec));
        continue;
      }
      std::string msg = std::move(client->queue.front());
      client->queue.pop_front();
      stream.expires_after(limits.write_timeout);
      co_await asio::async_write(stream, asio::buffer(msg), asio::redirect_error(use_awaitable, ec));
      stream.expires_never();
    }
  }

  // Serves one connection, request after request: read the head, check access, read the body if
  // there is one, then answer. Returning destroys the stream and thereby closes the connection.
  awaitable<void> session(tcp::socket sock) {
    // Shared only so that the cap's callback can hold a weak pointer. If the session has already
    // ended, the callback finds nothing to close.
    auto kept = std::make_shared<beast::tcp_stream>(std::move(sock));
    beast::tcp_stream& stream = *kept;
    // The stream's executor, not the context: the slot must not keep the context alive.
    auto slot = cap->admit([weak = std::weak_ptr<beast::tcp_stream>(kept), ex = stream.get_executor()] {
      asio::post(ex, [weak] {
        if (auto s = weak.lock()) s->close();
      });
    });
    if (!slot) co_return;  // every connection is busy: this one is closed at once
    // Lives across requests, because a read may take in bytes of the next request along with the
    // current one.
    beast::flat_buffer buf;
    for (;;) {
      // The idle and busy marks tell the cap which connections are between requests; at the cap,
      // the one that has been idle longest is closed for a new one.
      slot->idle();
      // A Beast parser reads a single message, so each request gets its own.
      http::request_parser<http::string_body> parser;
      // The head is checked before any of the body is read, and a body only when it is allowed.
      parser.body_limit(boost::none);
      // This deadline also covers the wait for the next request on a kept connection, so a client
      // that sends nothing for the read timeout is disconnected.
      stream.expires_after(limits.read_timeout);
      beast::error_code ec;
      co_await http::async_read_header(stream, buf, parser, asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      slot->busy();
      // False when the head announces no body or one of length 0.
      const bool body_follows = !parser.is_done();
      auto& head = parser.get();
      const bool keep_alive = head.keep_alive();
      // Answers given without reading the body end the connection: what follows is no request.
      auto refuse = [&](unsigned status, std::string text) {
        Response res{static_cast<http::status>(status), head.version()};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.set(http::field::cache_control, "no-store");
        set_frame_rules(res);
        res.keep_alive(keep_alive && !body_follows);
        res.body() = std::move(text);
        res.prepare_payload();
        return res;
      };

      // Accepts only a target of the form /path?query. An absolute address in the request line is
      // answered with 400.
      auto target = boost::urls::parse_origin_form(head.target());
      if (!target) {
        co_await write(stream, refuse(400, "bad request target"), ec);
        co_return;
      }
      // The path is percent-decoded here, so "/ipc/plugin:fs%7Cexists" names the command
      // "plugin:fs|exists". The string must stay alive while `rest` and `path_token` point into
      // it.
      std::string full_path = target->path();
      std::string_view rest = full_path;
      std::string_view path_token = take_path_token(rest);
      std::string path(rest);
      bool is_ipc = path.starts_with("/ipc/");
      bool is_events = path == "/events";

      RequestFacts f;
      f.method = head.method_string();
      f.host = head[http::field::host];
      f.has_origin = head.find(http::field::origin) != head.end();
      f.origin = head[http::field::origin];
      f.path_token = path_token;
      f.token_header = head["X-Zel-Token"];
      // Holds the decoded value, because RequestFacts keeps only a view of it; it is declared
      // outside the block so that it still exists when check_access runs.
      std::string query_token;
      if (auto it = target->params().find("token"); it != target->params().end()) {
        query_token = (*it).value;
        f.query_token = query_token;
      }
      // Plain GETs of pages and assets are let through whatever their Origin says; they still need
      // the right Host and the token.
      f.needs_origin = is_ipc || is_events || head.method() != http::verb::get;
      Access access = check_access(f, port, token);
      if (access == Access::Forbidden) {
        Response res = refuse(403, "forbidden");
        co_await write(stream, std::move(res), ec);
        // A refused request without a body leaves the connection at a clean boundary and the next
        // one can be read. With an unread body, its bytes would be taken for a request.
        if (ec || !keep_alive || body_follows) co_return;
        continue;
      }
      if (body_follows) {
        // An announced length is judged before any body byte is read. A body without one counts as
        // 0 here and goes on to the parser's own limit.
        if (parser.content_length().value_or(0) > kMaxCommandBody) {
          co_await write(stream, refuse(413, "request body too large"), ec);
          co_return;
        }
        parser.body_limit(kMaxCommandBody);  // a chunked body is counted as it comes
        // One deadline for the whole body, not one for each read.
        stream.expires_after(limits.read_timeout);
        co_await http::async_read(stream, buf, parser, asio::redirect_error(use_awaitable, ec));
        if (ec) {
          if (ec == http::error::body_limit) co_await write(stream, refuse(413, "request body too large"), ec);
          co_return;
        }
      }
      auto req = parser.release();

      Response res;
      // A command's answer goes out as three pieces around the reply's own text (set as the
      // response's length, with an empty body), so a list of hundreds of megabytes is not copied.
      std::optional<std::string> reply;
      std::shared_ptr<PieceQueue> pieces;  // a long list, written in chunks as it is made
      if (is_ipc) {
        if (req.method() != http::verb::post) {
          res = plain(405, "commands are POST requests", req);
        } else {
          // Drops the five characters of "/ipc/"; "/ipc/echo" calls "echo". An empty body stands
          // for an empty argument object.
          std::string name = path.substr(5);
          nlohmann::json args = nlohmann::json::object();
          std::string bad;
          if (!req.body().empty()) {
            auto parsed = json::parse(req.body());
            if (parsed)
              args = parsed.take();
            else
              bad = "invalid JSON arguments: " + parsed.error();
          }
          if (!bad.empty()) {
            // Only unreadable arguments give status 400. A command that ran and failed is answered
            // with 200 and "ok":false, so the page must look at the body.
            res = plain(400, "{\"ok\":false,\"error\":" + nlohmann::json(bad).dump() + "}", req, "application/json");
          } else {
            Answer answer = co_await call(std::move(name), std::move(args));
            // With pieces there is no reply, and the empty one made here only fills the variable:
            // the branch for pieces is tested first.
            Reply r = answer.reply ? std::move(*answer.reply) : Reply{true, std::string()};
            if (answer.pieces) {
              res = plain(200, std::string(), req, "application/json");
              pieces = std::move(answer.pieces);
            } else if (r.ok) {
              res = plain(200, std::string(), req, "application/json");
              // Replaces the length 0 set by plain(). For the reply [1,2,3] it is 18 + 7 + 1 = 26
              // bytes, and write_reply must send exactly that many for the connection to remain
              // usable.
              res.content_length(kReplyHead.size() + r.body.size() + kReplyTail.size());
              reply = std::move(r.body);
            } else {
              res = plain(200, "{\"ok\":false,\"error\":" + nlohmann::json(r.body).dump() + "}", req, "application/json");
            }
          }
        }
      } else if (is_events) {
        // The stream takes over the connection for good, so no further request is read from it.
        co_await serve_events(stream);
        co_return;
      } else if (req.method() != http::verb::get) {
        res = plain(405, "method not allowed", req);
      } else if (auto asset = assets.resolve(path)) {
        std::string bytes = std::move(asset->bytes);
        if (asset->content_type.starts_with("text/html")) {
          // A copy is taken under the lock, so set_host_info() on another thread waits only for
          // the copying and not for the page to be built and sent.
          HostInfo current;
          {
            std::lock_guard<std::mutex> lk(info_mu);
            current = info;
          }
          bytes = inject_host_script(std::move(bytes), current, token);
        }
        res = plain(200, std::move(bytes), req, asset->content_type);
      } else {
        res = plain(404, "not found", req);
      }
      if (pieces)
        co_await write_pieces(stream, std::move(res), *pieces, ec);
      else if (reply)
        co_await write_reply(stream, std::move(res), *reply, ec);
      else
        co_await write(stream, std::move(res), ec);
      if (ec || !req.keep_alive()) co_return;
    }
  }

  // Each part must be taken within the write timeout: a client that stops reading is dropped.
  awaitable<void> write(beast::tcp_stream& stream, Response res, beast::error_code& ec) {
    http::response_serializer<http::string_body> sr(res);
    while (!ec && !sr.is_done()) {
      stream.expires_after(limits.write_timeout);
      co_await http::async_write_some(stream, sr, asio::redirect_error(use_awaitable, ec));
    }
  }

  // The head of `res` for a chunked body, then {"ok":true,"body": <pieces> } a piece a chunk as
  // the pieces come. A list cut short by an error after its first pieces went has no way back to
  // {"ok":false}: the response then ends unfinished (the connection is closed), which the page
  // takes as a failed call.
  awaitable<void> write_pieces(beast::tcp_stream& stream, Response res, PieceQueue& pieces, beast::error_code& ec) {
    // Made here, on the server's thread. Wake-ups that came earlier found no timer, and nothing is
    // lost, because the loop below looks at the queue before its first wait.
    pieces.wake = std::make_unique<asio::steady_timer>(stream.get_executor(), asio::steady_timer::time_point::max());
    http::response<http::empty_body> head{res.result(), res.version()};
    for (const auto& field : res) head.set(field.name_string(), field.value());
    // plain() had set a length of 0, which must not stand beside chunked coding.
    head.erase(http::field::content_length);
    head.keep_alive(res.keep_alive());
    head.chunked(true);
    http::response_serializer<http::empty_body> sr(head);
    stream.expires_after(limits.write_timeout);
    co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
    if (!ec) {
      stream.expires_after(limits.write_timeout);
      co_await asio::async_write(stream, http::make_chunk(asio::buffer(kReplyHead)), asio::redirect_error(use_awaitable, ec));
    }
    bool failed = false;
    while (!ec) {
      std::string piece;
      bool got = false, done = false;
      {
        // The lock covers only taking one piece out; the producer can add more while that piece is
        // being written.
        std::lock_guard lk(pieces.mu);
        if (!pieces.queue.empty()) {
          piece = std::move(pieces.queue.front());
          pieces.queue.pop_front();
          got = true;
        } else if (pieces.ended) {
          done = true;
          failed = pieces.error.has_value();
        }
      }
      if (done) break;
      if (!got) {
        pieces.wake->expires_at(asio::steady_timer::time_point::max());
        beast::error_code wait_ec;
        co_await pieces.wake->async_wait(asio::redirect_error(use_awaitable, wait_ec));
        continue;
      }
      // A chunk of size zero marks the end of a chunked body, so an empty piece must not be
      // written.
      if (piece.empty()) continue;
      stream.expires_after(limits.write_timeout);
      co_await asio::async_write(stream, http::make_chunk(asio::buffer(piece)), asio::redirect_error(use_awaitable, ec));
    }
    // Skips the tail and the last chunk and makes session() close the connection, so the client
    // sees an incomplete body.
    if (!ec && failed) ec = asio::error::connection_aborted;
    if (!ec) {
      stream.expires_after(limits.write_timeout);
      co_await asio::async_write(stream, http::make_chunk(asio::buffer(kReplyTail)), asio::redirect_error(use_awaitable, ec));
    }
    if (!ec) {
      stream.expires_after(limits.write_timeout);
      co_await asio::async_write(stream, http::make_chunk_last(), asio::redirect_error(use_awaitable, ec));
    }
    // A wake-up already posted then finds no timer. Setting `gone` makes the producer's next
    // piece() return false, and the pieces not sent are freed at once.
    pieces.wake.reset();
    std::lock_guard lk(pieces.mu);
    pieces.gone = true;
    pieces.queue.clear();
  }

  // The head of `res` (its length already set), then {"ok":true,"body": <reply> } in slices,
  // each within the write timeout.
  awaitable<void> write_reply(beast::tcp_stream& stream, Response res, const std::string& reply, beast::error_code& ec) {
    http::response_serializer<http::string_body> sr(res);
    stream.expires_after(limits.write_timeout);
    co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
    // All three parts go through the same loop. With a slice of 4 MiB, a reply of 9 MiB is written
    // as 4, 4 and 1 MiB, each with a fresh deadline, so a large answer on a slow connection may
    // take longer than one timeout in total.
    for (std::string_view part : {kReplyHead, std::string_view(reply), kReplyTail}) {
      while (!ec && !part.empty()) {
        const size_t n = std::min(part.size(), kReplySlice);
        stream.expires_after(limits.write_timeout);
        co_await asio::async_write(stream, asio::buffer(part.data(), n), asio::redirect_error(use_awaitable, ec));
        part.remove_prefix(n);
      }
    }
  }
};

BrowserHost::BrowserHost(CommandHandler& handler, const AssetResolver& assets, const PluginGate& gate, HostInfo info)
    : impl_(std::make_unique<Impl>(handler, assets, gate, std::move(info))) {}

// Joins the server's thread before impl_ is destroyed, since that thread and its handlers use a
// plain pointer to it.
BrowserHost::~BrowserHost() { stop(); }

platform::ServerLimits BrowserHost::default_limits() {
  return platform::ServerLimits{.max_connections = 64, .read_timeout = std::chrono::minutes(2)};
}

// Makes the token, binds, fills in the state that sessions read, and starts the thread last. On an
// error the thread is not started and the acceptor stays empty. The host is meant to be started
// once.
Status BrowserHost::start(uint16_t port, platform::ServerLimits limits) {
  auto tok = new_token();
  if (!tok) return tok.take_error();
  impl_->token = tok.take();
  beast::error_code ec;
  // A local acceptor is moved into Impl only after it listens. Each step runs only if the one
  // before succeeded, so `ec` keeps the first error for the message.
  tcp::acceptor acc(*impl_->io);
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  acc.open(ep.protocol(), ec);
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  // Asked from the socket, because a requested port of 0 is replaced by one that the system picks.
  // The Host check and url() need the real number.
  impl_->port = acc.local_endpoint().port();
  impl_->limits = limits;
  impl_->cap = platform::ConnectionCap::create(platform::connection_cap_for(limits.max_connections));
  impl_->acceptor.emplace(std::move(acc));
  // Only queues the loop, which begins when the thread below calls run(). The pending accept then
  // keeps run() from returning for lack of work.
  asio::co_spawn(*impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->io->run();
    std::lock_guard lk(impl->done_mu);
    impl->done = true;
    impl->done_cv.notify_all();
  });
  return {};
}

uint16_t BrowserHost::port() const { return impl_->port; }
const std::string& BrowserHost::token() const { return impl_->token; }
// Affects pages served from now on; a page that is already loaded keeps the object it was given.
void BrowserHost::set_host_info(HostInfo info) {
  std::lock_guard<std::mutex> lk(impl_->info_mu);
  impl_->info = std::move(info);
}

std::string BrowserHost::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}
EventSink& BrowserHost::events() { return *impl_; }

void BrowserHost::wait() {
  // The signals are caught only while wait() is running. Their handler runs on the server's thread
  // and captures the context rather than the host. Stopping it ends run(), which sets `done`.
  asio::signal_set signals(*impl_->io, SIGINT, SIGTERM);
  signals.async_wait([io = impl_->io](const beast::error_code& ec, int) {
    if (!ec) io->stop();
  });
  std::unique_lock lk(impl_->done_mu);
  impl_->done_cv.wait(lk, [&] { return impl_->done; });
}

// Can be called again, or without a started server: stopping twice is harmless and only a joinable
// thread is joined. It must not be called from the server's own thread, which cannot join itself.
// Open connections are not finished first.
void BrowserHost::stop() {
  impl_->io->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace zel::browser
