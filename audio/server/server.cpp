// The listener of the file server: connections served asynchronously on threads of its own,
// with keep-alive, and the process-wide instance that start-up launches.
#include <sys/random.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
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

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr uint64_t kMaxRequestBody = 64 * 1024;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Config> cfg) : stream_(std::move(socket)), cfg_(std::move(cfg)) {}

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::operation_aborted &&
          ec != net::error::connection_reset) {
        // A request that does not parse as HTTP: answer 400 and close.
        auto res = std::make_shared<StringResponse>(http::status::bad_request, 11);
        res->keep_alive(false);
        res->prepare_payload();
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res](beast::error_code, size_t) { self->close(); });
        return;
      }
      close();
      return;
    }
    Request req = parser_->release();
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
    std::visit([this](auto& r) { send(std::move(r)); }, res);
  }

  template <class Body>
  void send(http::response<Body>&& r) {
    auto res = std::make_shared<http::response<Body>>(std::move(r));
    const bool keep = res->keep_alive();
    stream_.expires_never();
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep](beast::error_code ec, size_t) {
      if (ec || !keep) {
        self->close();
        return;
      }
      self->read();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<const Config> cfg_;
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

struct Server::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::shared_ptr<const Config> cfg;
  std::vector<std::thread> threads;

  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) std::make_shared<Session>(std::move(socket), cfg)->run();
      accept();
    });
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  net::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
}

uint16_t Server::port() const { return impl_->cfg->port; }

Result<std::unique_ptr<Server>> Server::listen(uint16_t port, Config config, int threads) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return err(ec.message());
  auto cfg = std::make_shared<Config>(std::move(config));
  cfg->port = impl->acceptor.local_endpoint().port();
  impl->cfg = std::move(cfg);
  impl->accept();
  for (int i = 0; i < std::max(1, threads); ++i) impl->threads.emplace_back([ioc = &impl->ioc] { ioc->run(); });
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
    if (!options.record_paths) options.record_paths = database_record_paths;
    if (options.data_dir.empty()) {
      if (auto dir = platform::app_data_dir()) options.data_dir = *dir;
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
