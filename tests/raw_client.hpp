// A loopback client that misbehaves on purpose: partial requests, answers left unread, idle sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel::test {

class RawClient {
 public:
  // `receive_buffer` > 0 shrinks the socket's receive buffer, so an unread answer stalls the sender soon.
  explicit RawClient(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads until the server closes the connection (true) or `wait` passes (false); what came is in `got`.
  bool read_until_closed(std::chrono::milliseconds wait, std::string& got) {
    return read_while(wait, got, [](const std::string&) { return true; });
  }

  // Reads until `got` holds one whole answer head and `body_bytes` after it, the server closes,
  // or `wait` passes. True when the answer is complete.
  bool read_answer(std::chrono::milliseconds wait, std::string& got, size_t body_bytes = 0) {
    read_while(wait, got, [&](const std::string& g) {
      const size_t end = g.find("\r\n\r\n");
      return end == std::string::npos || g.size() < end + 4 + body_bytes;
    });
    const size_t end = got.find("\r\n\r\n");
    return end != std::string::npos && got.size() >= end + 4 + body_bytes;
  }

 private:
  template <class More>
  bool read_while(std::chrono::milliseconds wait, std::string& got, More more) {
    const auto until = std::chrono::steady_clock::now() + wait;
    char buf[65536];
    while (more(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;  // closed (or reset) by the server
      got.append(buf, static_cast<size_t>(n));
    }
    return false;
  }

  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace zel::test
