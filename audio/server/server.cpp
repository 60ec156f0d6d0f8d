// The listener of the file server: connections served asynchronously on threads of its own,
// with keep-alive, under a cap and timeouts, and the process-wide instance that start-up launches.
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <csignal>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include "audio/server/file_server.hpp"
#include "audio/server/record_paths.hpp"
#include "model/cpus.hpp"
#include "model/random.hpp"
#include "platform/folders.hpp"

namespace zel::file_server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

class Session;

// A response head as the serializer writes it ("HTTP/1.1 206 Partial Content", the fields, a blank
// line), rendered into a buffer that keeps its room from one answer to the next.
void render_head(const FileResponse& r, std::string& out) {
  out.clear();
  const unsigned v = r.version();
  const unsigned code = r.result_int();
  const char status[] = {'H',
                         'T',
                         'T',
                         'P',
                         '/',
                         static_cast<char>('0' + v / 10),
                         '.',
                         static_cast<char>('0' + v % 10),
                         ' ',
                         static_cast<char>('0' + code / 100),
                         static_cast<char>('0' + code / 10 % 10),
                         static_cast<char>('0' + code % 10),
                         ' '};
  out.append(status, sizeof status);
  out.append(r.reason());
  out.append("\r\n");
  for (const auto& f : r) {
    out.append(f.name_string());
    out.append(": ");
    out.append(f.value());
    out.append("\r\n");
  }
  out.append("\r\n");
}

// The deadlines of one thread's connections, looked at on a tick while any connection is open:
// a connection whose wait outlived its timeout is closed. Arming a timer for every read and write
// would cost two timer changes in the kernel a request.
class Deadlines {
 public:
  Deadlines(net::io_context& ioc, std::chrono::milliseconds tick) : timer_(ioc), tick_(tick) {}
  // With the threads ended: the connections still held by their contexts' waiting work are let go
  // after this list is, and forget it.
  ~Deadlines();
  void add(Session* s);
  void remove(Session* s);

 private:
  void arm();
  void sweep();
  net::steady_timer timer_;
  std::chrono::milliseconds tick_;
  Session* first_ = nullptr;
  bool armed_ = false;
};

// A connection: requests are read head first and answered without reading any body; each part
// of an answer must be taken within the write timeout.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Config> cfg, Deadlines& deadlines)
      : socket_(std::move(socket)), cfg_(std::move(cfg)), deadlines_(deadlines) {}
  ~Session() {
    if (listed_) deadlines_.remove(this);
  }

  // Runs under the cap; a connection the cap has no room for is closed at once.
  void run(platform::ConnectionCap& cap) {
    slot_ = cap.admit([weak = weak_from_this(), ex = socket_.get_executor()] {
      net::post(ex, [weak] {
        if (auto self = weak.lock()) self->close();
      });
    });
    if (!slot_) {
      close();
      return;
    }
    // Nothing waits for an acknowledgement: an answer's last part leaves at once (a head held back
    // for the file's bytes is joined to them with a flag of its own).
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->deadlines_.add(self.get());
      self->listed_ = true;
      self->read();
    });
  }

  // Closes the connection when its current wait began more than its timeout ago.
  void expire_by(std::chrono::steady_clock::time_point now) {
    if (now >= deadline_) close();
  }

 private:
  friend class Deadlines;

  void wait_at_most(std::chrono::milliseconds timeout) { deadline_ = std::chrono::steady_clock::now() + timeout; }
  void wait_done() { deadline_ = std::chrono::steady_clock::time_point::max(); }

  void read() {
    slot_->idle();
    parser_.emplace();
    wait_at_most(cfg_->limits.read_timeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    wait_done();
    slot_->busy();
    if (ec) {
      if (ec != http::error::end_of_stream && ec != net::error::operation_aborted && ec != net::error::bad_descriptor &&
          ec != net::error::connection_reset) {
        // A request that does not parse as HTTP: answer 400 and close.
        StringResponse res{http::status::bad_request, 11};
        res.keep_alive(false);
        res.prepare_payload();
        send(std::move(res));
        return;
      }
      close();
      return;
    }
    // A body is never read: the bytes after this head are not a request, so the answer ends
    // the connection.
    const bool body_follows = !parser_->is_done();
    Request req(std::move(parser_->release().base()));
    Response res;
    try {
      res = handle(req, *cfg_);
    } catch (const std::exception& e) {
      spdlog::error("[zel:audio] file server request failed: {}", e.what());
      StringResponse fail{http::status::internal_server_error, req.version()};
      fail.keep_alive(false);
      fail.prepare_payload();
      res = std::move(fail);
    }
    std::visit(
        [this, body_follows](auto& r) {
          if (body_follows) r.keep_alive(false);
          send(std::move(r));
        },
        res);
  }

  template <class Body>
  void send(http::response<Body>&& r) {
    auto res = std::make_shared<http::response<Body>>(std::move(r));
    write_part(res, std::make_shared<http::response_serializer<Body>>(*res));
  }

  // A file's answer: the head is rendered here. A small slice is read in after it and both leave
  // in one send; a larger one goes from the file to the socket in the kernel after the head. The
  // head is not held back for the file's bytes (MSG_MORE): joined to them, a 64 KB range cost the
  // server more time in the kernel than the two sends apart. Whatever the socket has no room for
  // waits, each part under the write timeout.
  void send(FileResponse&& r) {
    render_head(r, head_);
    file_ = std::move(r.body());
    keep_alive_ = r.keep_alive();
    if (!nonblocking()) return;
    if (file_.length <= kCopiedBody) {
      if (!slice_) slice_ = std::make_unique_for_overwrite<char[]>(kCopiedBody);
      const size_t want = static_cast<size_t>(file_.length);
      size_t got = 0;
      while (got < want) {
        const ssize_t n = ::pread(file_.fd, slice_.get() + got, want - got, static_cast<off_t>(file_.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // The file shrank or failed under us: end the connection rather than send short data.
          close();
          return;
        }
        got += static_cast<size_t>(n);
      }
      file_ = {};
      send_rest({net::buffer(head_), net::const_buffer(slice_.get(), want)},
                [self = shared_from_this()] { self->answered(self->keep_alive_); });
      return;
    }
    send_rest({net::buffer(head_), net::const_buffer()}, [self = shared_from_this()] {
      self->send_slice(static_cast<off_t>(self->file_.offset), self->file_.length);
    });
  }

  // Sends `parts` at once as far as the socket has room, the rest as the socket takes it; then
  // `next` runs. A failed send closes the connection instead.
  template <class Next>
  void send_rest(std::array<net::const_buffer, 2> parts, Next next) {
    for (;;) {
      const size_t left = parts[0].size() + parts[1].size();
      if (left == 0) {
        next();
        return;
      }
      iovec iov[2] = {{const_cast<void*>(parts[0].data()), parts[0].size()},
                      {const_cast<void*>(parts[1].data()), parts[1].size()}};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = 2;
      const ssize_t n = ::sendmsg(socket_.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0) {
        close();
        return;
      }
      consume(parts, static_cast<size_t>(n));
    }
    wait_at_most(cfg_->limits.write_timeout);
    socket_.async_wait(tcp::socket::wait_write,
                       [self = shared_from_this(), parts, next = std::move(next)](beast::error_code ec) mutable {
                         self->wait_done();
                         if (ec) {
                           self->close();
                           return;
                         }
                         self->send_rest(parts, std::move(next));
                       });
  }

  static void consume(std::array<net::const_buffer, 2>& parts, size_t n) {
    for (auto& p : parts) {
      const size_t k = std::min(n, p.size());
      p += k;
      n -= k;
    }
  }

  void send_slice(off_t at, uint64_t left) {
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kSliceStep));
      const ssize_t n = ::sendfile(socket_.native_handle(), file_.fd, &at, want);
      if (n > 0) {
        left -= static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait_at_most(cfg_->limits.write_timeout);
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), at, left](beast::error_code ec) {
          self->wait_done();
          if (ec) {
            self->close();
            return;
          }
          self->send_slice(at, left);
        });
        return;
      }
      // The file shrank or failed under us: end the connection rather than send short data.
      close();
      return;
    }
    file_ = {};
    answered(keep_alive_);
  }

  // The answer is out: the next request is read, or the connection ends.
  void answered(bool keep_alive) {
    if (keep_alive) {
      read();
    } else {
      close();
    }
  }

  // Whether the rest of the answer could not be written at once (the socket has no room for it)
  // and a wait is needed; on any other failure the connection is closed and `failed` set.
  template <class Body>
  bool write_now(http::response_serializer<Body>& sr, bool& failed) {
    failed = false;
    if (!nonblocking()) {
      failed = true;
      return false;
    }
    beast::error_code ec;
    while (!sr.is_done()) {
      http::write_some(socket_, sr, ec);
      if (ec == net::error::would_block || ec == net::error::try_again) return true;
      if (ec) {
        close();
        failed = true;
        return false;
      }
    }
    return false;
  }

  // The socket in non-blocking mode for the writes tried at once, so that one the socket has no room
  // for returns instead of waiting in the thread (out of the sweep's reach); false (closed) when it
  // cannot be.
  bool nonblocking() {
    if (socket_.non_blocking()) return true;
    beast::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) close();
    return !ec;
  }

  template <class Body>
  void write_part(std::shared_ptr<http::response<Body>> res, std::shared_ptr<http::response_serializer<Body>> sr) {
    // Most answers fit the socket's room: written at once, they need no trip through the loop.
    bool failed = false;
    if (!write_now(*sr, failed)) {
      if (!failed) answered(res->keep_alive());
      return;
    }
    wait_at_most(cfg_->limits.write_timeout);
    http::async_write_some(socket_, *sr, [self = shared_from_this(), res, sr](beast::error_code ec, size_t) {
      self->wait_done();
      if (ec) {
        self->close();
      } else if (!sr->is_done()) {
        self->write_part(res, sr);
      } else {
        self->answered(res->keep_alive());
      }
    });
  }

  void close() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  // Bodies up to this size are read in after the head and sent with it in one write.
  static constexpr uint64_t kCopiedBody = 16 * 1024;
  static constexpr uint64_t kSliceStep = 1024 * 1024;

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::shared_ptr<const Config> cfg_;
  std::shared_ptr<platform::ConnectionCap::Slot> slot_;
  // The file answer being sent: its rendered head, its file and, for a small slice, its bytes.
  std::string head_;
  FileSliceBody::value_type file_;
  std::unique_ptr<char[]> slice_;
  bool keep_alive_ = true;
  Deadlines& deadlines_;
  bool listed_ = false;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  Session* prev_ = nullptr;  // in the thread's deadlines
  Session* next_ = nullptr;
};

void Deadlines::add(Session* s) {
  s->prev_ = nullptr;
  s->next_ = first_;
  if (first_) first_->prev_ = s;
  first_ = s;
  if (!armed_) arm();
}

Deadlines::~Deadlines() {
  for (Session* s = first_; s != nullptr; s = s->next_) s->listed_ = false;
}

void Deadlines::remove(Session* s) {
  if (s->prev_)
    s->prev_->next_ = s->next_;
  else
    first_ = s->next_;
  if (s->next_) s->next_->prev_ = s->prev_;
  s->prev_ = s->next_ = nullptr;
}

void Deadlines::arm() {
  armed_ = true;
  timer_.expires_after(tick_);
  timer_.async_wait([this](beast::error_code ec) {
    armed_ = false;
    if (!ec) sweep();
  });
}

void Deadlines::sweep() {
  const auto now = std::chrono::steady_clock::now();
  for (Session* s = first_; s != nullptr; s = s->next_) s->expire_by(now);
  if (first_) arm();
}

// 64 hexadecimal characters, or "" when the system has no random source at all.
std::string random_token() {
  auto t = random_hex(32, "no random source for the file server's token");
  if (!t) spdlog::error("[zel:audio] {}", t.error());
  return t ? t.take() : std::string();
}

}  // namespace

// One I/O context per thread, each connection on one of them: a connection's handlers never
// meet another thread, and the threads share no scheduler lock.
struct Server::Impl {
  static std::vector<std::unique_ptr<net::io_context>> make_contexts(int threads) {
    std::vector<std::unique_ptr<net::io_context>> out;
    for (int i = 0; i < std::max(1, threads); ++i) out.push_back(std::make_unique<net::io_context>(1));
    return out;
  }
  explicit Impl(int threads) : contexts(make_contexts(threads)) {
    for (auto& c : contexts) idle_work.push_back(net::make_work_guard(*c));
  }
  std::vector<std::unique_ptr<net::io_context>> contexts;
  // One per context, made at listen. Its timer must go before its context does; the connections
  // the contexts still hold then go after it.
  std::vector<std::unique_ptr<Deadlines>> deadlines;
  // A context without a connection yet still runs: its thread waits for one.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> idle_work;
  size_t next = 0;  // touched by the accepting thread only
  tcp::acceptor acceptor{*contexts.front()};
  net::steady_timer pause{*contexts.front()};
  std::shared_ptr<const Config> cfg;
  std::shared_ptr<platform::ConnectionCap> cap;
  std::vector<std::thread> threads;

  void accept() {
    const size_t at = next++ % contexts.size();
    acceptor.async_accept(*contexts[at], [this, at](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of file handles, say: accepting again at once would only spin.
        pause.expires_after(std::chrono::milliseconds(50));
        pause.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec) accept();
        });
        return;
      }
      std::make_shared<Session>(std::move(socket), cfg, *deadlines[at])->run(*cap);
      accept();
    });
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  net::post(*impl_->contexts.front(), [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  for (auto& c : impl_->contexts) c->stop();
  for (auto& t : impl_->threads) t.join();
}

uint16_t Server::port() const { return impl_->cfg->port; }

Result<std::unique_ptr<Server>> Server::listen(uint16_t port, Config config, int threads) {
  auto impl = std::make_unique<Impl>(threads);
  beast::error_code ec;
  const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(ep.protocol(), ec);
  // A server killed with connections open leaves them waiting on the port for a while; without
  // this the next start could not listen there until they are gone. A port another listener
  // holds is still refused.
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return err(ec.message());
  auto cfg = std::make_shared<Config>(std::move(config));
  cfg->port = impl->acceptor.local_endpoint().port();
  if (!cfg->data_dir_canonical && !cfg->options.data_dir.empty()) {
    std::error_code canonical_ec;
    if (auto c = std::filesystem::canonical(cfg->options.data_dir, canonical_ec); !canonical_ec)
      cfg->data_dir_canonical = c;
  }
  impl->cap = platform::ConnectionCap::create(platform::connection_cap_for(cfg->limits.max_connections));
  // Timeouts are kept to within a quarter of the shorter one (and a second at most).
  const auto shorter = std::min(cfg->limits.read_timeout, cfg->limits.write_timeout);
  const auto tick = std::clamp(shorter / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  for (auto& c : impl->contexts) impl->deadlines.push_back(std::make_unique<Deadlines>(*c, tick));
  impl->cfg = std::move(cfg);
  impl->accept();
  for (auto& c : impl->contexts) {
    impl->threads.emplace_back([ioc = c.get()] {
      // sendfile has no flag against the signal a send to a peer gone away raises, as sends have:
      // blocked on these threads, the send fails with EPIPE instead of ending the program.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      ioc->run();
    });
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

namespace {

std::atomic<uint16_t> g_port{0};
std::string g_bind_error;  // set once, inside the call_once of start()
// The process-wide server; never destroyed, it serves until the process ends.
Server* g_server = nullptr;
std::once_flag g_started;

uint16_t configured_port() {
  const char* env = std::getenv(kPortEnv);
  if (env == nullptr || *env == '\0') return kDefaultPort;
  char* end = nullptr;
  const long v = std::strtol(env, &end, 10);
  if (*end != '\0' || v < 0 || v > 65535) return kDefaultPort;
  return static_cast<uint16_t>(v);
}

}  // namespace

const std::string& token() {
  static const std::string t = random_token();
  return t;
}

uint16_t port() { return g_port.load(); }

std::string bind_error() {
  // start() writes it before the once-flag is released, and every reader comes after start().
  return g_port.load() == 0 ? g_bind_error : std::string();
}

void start(Options options) {
  std::call_once(g_started, [&] {
    if (!options.record_paths && !options.record_path_match) {
      options.record_path_match = record_path_match_per_thread();
    }
    if (options.data_dir.empty()) {
      if (auto dir = platform::app_data_dir()) options.data_dir = *dir;
    }
    Config cfg;
    cfg.token = token();
    // Without a secret every file would be open to any local page: rather serve none.
    if (cfg.token.empty()) return;
    cfg.options = std::move(options);
    // A thread per core the process may use (as taskset narrows it), up to four: more threads
    // than cores only take turns on them.
    auto server = Server::listen(configured_port(), std::move(cfg), static_cast<int>(std::clamp(usable_cpus(), 1u, 4u)));
    if (!server.ok()) {
      spdlog::error("[zel:audio] local file server bind failed: {}", server.error());
      g_bind_error = "local file server bind failed: " + server.error();
      return;
    }
    g_port.store(server.value()->port());
    spdlog::info("[zel:audio] local file server listening on port {}", server.value()->port());
    g_server = server.take().release();
  });
}

}  // namespace zel::file_server
