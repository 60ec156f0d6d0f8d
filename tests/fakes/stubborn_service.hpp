// A loopback web service that misbehaves on purpose: it never answers, answers a byte at a time,
// or answers without end. Clients are tested against it for their time and size limits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace zel::fakes {

enum class Misbehaviour {
  Silent,   // reads the request and never answers
  Trickle,  // sends a 200 status and headers, then one body byte every `trickle_every`
  Endless,  // sends a 200 status and body bytes as fast as they are taken
};

struct StubbornOptions {
  std::chrono::milliseconds trickle_every{100};
  // Endless: the Content-Length announced, or none (a chunked body). The body stops at
  // `endless_limit` bytes, so a client without a limit of its own still gets an end.
  std::optional<uint64_t> announced_length;
  uint64_t endless_limit = uint64_t{512} << 20;
};

class StubbornService {
 public:
  // Listens on 127.0.0.1 at a free port and serves one connection at a time.
  explicit StubbornService(Misbehaviour how, StubbornOptions options = {});
  ~StubbornService();
  StubbornService(const StubbornService&) = delete;
  StubbornService& operator=(const StubbornService&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:{port}"

  uint64_t body_bytes_sent() const { return sent_; }
  int requests() const { return requests_; }

 private:
  void run();
  void serve(int fd);

  Misbehaviour how_;
  StubbornOptions options_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace zel::fakes
