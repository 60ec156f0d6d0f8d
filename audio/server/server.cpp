// The listener of the file server: connections served asynchronously on threads of its own,
// with keep-alive, under a cap and timeouts, and the process-wide instance that start-up launches.
#include <sys/random.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include "audio/server/file_server.hpp"
#include "audio/server/record_paths.hpp"
#include "platform/folders.hpp"

namespace zel::file_server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// A connection: requests are read head first and answered without reading any body; each part
// of an answer must be taken within the write timeout.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Config> cfg) : stream_(std::move(socket)), cfg_(std::move(cfg)) {}

  // Runs under the cap; a connection the cap has no room for is closed at once.
  void run(platform::ConnectionCap& cap) {
    slot_ = cap.admit([weak = weak_from_this(), ex = stream_.get_executor()] {
      net::post(ex, [weak] {
        if (auto self = weak.lock()) self->close();
      });
    });
    if (!slot_) {
      close();
      return;
    }
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    slot_->idle();
    parser_.emplace();
    stream_.expires_after(cfg_->limits.read_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    slot_->busy();
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::operation_aborted &&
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

  template <class Body>
  void write_part(std::shared_ptr<http::response<Body>> res, std::shared_ptr<http::response_serializer<Body>> sr) {
    stream_.expires_after(cfg_->limits.write_timeout);
    http::async_write_some(stream_, *sr, [self = shared_from_this(), res, sr](beast::error_code ec, size_t) {
      if (ec) {
        self->close();
      } else if (!sr->is_done()) {
        self->write_part(res, sr);
      } else if (!res->keep_alive()) {
        self->close();
      } else {
        self->read();
      }
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::shared_ptr<const Config> cfg_;
  std::shared_ptr<platform::ConnectionCap::Slot> slot_;
};

std::string random_token() {
  unsigned char raw[32];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t r = ::getrandom(raw + got, sizeof raw - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no random source: running without a secret would leave the files open
    }
    got += static_cast<size_t>(r);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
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
  // A context without a connection yet still runs: its thread waits for one.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> idle_work;
  size_t next = 0;  // touched by the accepting thread only
  tcp::acceptor acceptor{*contexts.front()};
  net::steady_timer pause{*contexts.front()};
  std::shared_ptr<const Config> cfg;
  std::shared_ptr<platform::ConnectionCap> cap;
  std::vector<std::thread> threads;

  void accept() {
    net::io_context& home = *contexts[next++ % contexts.size()];
    acceptor.async_accept(home, [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of file handles, say: accepting again at once would only spin.
        pause.expires_after(std::chrono::milliseconds(50));
        pause.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec) accept();
        });
        return;
      }
      std::make_shared<Session>(std::move(socket), cfg)->run(*cap);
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
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return err(ec.message());
  auto cfg = std::make_shared<Config>(std::move(config));
  cfg->port = impl->acceptor.local_endpoint().port();
  impl->cap = platform::ConnectionCap::create(platform::connection_cap_for(cfg->limits.max_connections));
  impl->cfg = std::move(cfg);
  impl->accept();
  for (auto& c : impl->contexts) impl->threads.emplace_back([ioc = c.get()] { ioc->run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

namespace {

std::atomic<uint16_t> g_port{0};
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

void start(Options options) {
  std::call_once(g_started, [&] {
    if (!options.record_paths && !options.record_path_match) {
      auto cache = std::make_shared<RecordPathCache>();
      options.record_path_match = [cache](const std::filesystem::path& canonical, std::string_view requested) {
        return cache->names(canonical, requested);
      };
    }
    if (options.data_dir.empty()) {
      if (auto base = platform::data_folder()) options.data_dir = *base / "ZelII";
    }
    Config cfg;
    cfg.token = token();
    cfg.options = std::move(options);
    auto server = Server::listen(configured_port(), std::move(cfg),
                                 static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)));
    if (!server.ok()) {
      spdlog::error("[zel:audio] local file server bind failed: {}", server.error());
      return;
    }
    g_port.store(server.value()->port());
    spdlog::info("[zel:audio] local file server listening on port {}", server.value()->port());
    g_server = server.take().release();
  });
}

}  // namespace zel::file_server
