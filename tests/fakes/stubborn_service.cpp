// The misbehaving loopback service over plain sockets.
#include "tests/fakes/stubborn_service.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include "tests/fakes/loopback.hpp"

namespace zel::fakes {

namespace {

// Longest single wait in poll, so a thread idling on a quiet socket looks at `stop` again about
// every 20 ms and the destructor's join is not held up by it.
constexpr int kPollMs = 20;

// Waits until `fd` is ready for `events`; false when the service stops or the peer is gone.
bool ready(int fd, short events, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, kPollMs);
    if (n < 0) return false;
    if (n == 0) continue;
    if (p.revents & (POLLERR | POLLNVAL)) return false;
    // Tested before POLLHUP because both can be set at once: bytes that arrived before the peer
    // hung up are still read.
    if (p.revents & events) return true;
    if (p.revents & POLLHUP) return false;
  }
  return false;
}

bool send_all(int fd, std::string_view s, const std::atomic<bool>& stop) {
  while (!s.empty()) {
    if (!ready(fd, POLLOUT, stop)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. MSG_DONTWAIT makes a full socket buffer give a short count or EAGAIN, so the
    // loop goes back to `ready` and sees `stop`.
    ssize_t w = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (w <= 0) return false;
    s.remove_prefix(size_t(w));
  }
  return true;
}

// Reads the request's head and as much of its body as Content-Length announces.
bool read_request(int fd, const std::atomic<bool>& stop) {
  std::string got;
  size_t head_end = std::string::npos;
  uint64_t body = 0;
  char buf[65536];
  for (;;) {
    if (head_end != std::string::npos && got.size() - head_end >= body) return true;
    if (!ready(fd, POLLIN, stop)) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, size_t(n));
    if (head_end == std::string::npos) {
      size_t at = got.find("\r\n\r\n");
      if (at == std::string::npos) continue;
      head_end = at + 4;
      std::string head = got.substr(0, head_end);
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      size_t cl = head.find("\r\ncontent-length:");
      // 17 is the length of the search text, line break and colon included; stoull skips the
      // blanks before the number. Without the header `body` stays 0 and the request ends with its
      // head.
      if (cl != std::string::npos) body = std::stoull(head.substr(cl + 17));
    }
    // Only the count matters past the head: the bytes themselves are dropped.
    if (head_end != std::string::npos && got.size() > head_end + sizeof buf) {
      // Takes the dropped bytes off what is still due. With a 100-byte head, a body of 200000 and
      // 70100 bytes held, `body` becomes 130000 and `got` shrinks to the head. The min keeps the
      // unsigned count from wrapping below zero.
      body -= std::min<uint64_t>(body, got.size() - head_end);
      got.resize(head_end);
    }
  }
}

}  // namespace

StubbornService::StubbornService(Misbehaviour how, StubbornOptions options) : how_(how), options_(options) {
  listen_fd_ = listen_on_loopback(0, 16, port_);
  // Started last, once the socket and port are set, since `run` uses the socket at once.
  if (listen_fd_ >= 0) thread_ = std::thread([this] { run(); });
}

StubbornService::~StubbornService() {
  stop_ = true;
  // Joined before the close, so the thread never polls a descriptor number that has been closed or
  // reused.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string StubbornService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StubbornService::run() {
  while (ready(listen_fd_, POLLIN, stop_)) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void StubbornService::serve(int fd) {
  if (!read_request(fd, stop_)) return;
  // Counted only after the whole request is in; a connection dropped halfway leaves the count
  // alone.
  ++requests_;
  char buf[65536];
  switch (how_) {
    case Misbehaviour::Silent:
      // Takes whatever else comes and says nothing, until the client gives up.
      while (ready(fd, POLLIN, stop_) && ::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      return;
    case Misbehaviour::Trickle: {
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n", stop_))
        return;
      while (!stop_) {
        std::this_thread::sleep_for(options_.trickle_every);
        if (!send_all(fd, " ", stop_)) return;
        ++sent_;
      }
      return;
    }
    case Misbehaviour::Endless: {
      const bool chunked = !options_.announced_length;
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
      head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                      : "Content-Length: " + std::to_string(*options_.announced_length) + "\r\n\r\n";
      if (!send_all(fd, head, stop_)) return;
      const std::string block(sizeof buf, ' ');
      // Hex 10000 is 65536, the size of `buf` and so of `block`; the two must change together.
      const std::string chunk = "10000\r\n" + block + "\r\n";  // 0x10000 bytes a chunk
      // Checked before each block, so the total can pass the limit by less than one block: a limit
      // of 100000 gives 131072 bytes.
      while (sent_ < options_.endless_limit) {
        if (!send_all(fd, chunked ? chunk : block, stop_)) return;
        // Body bytes only, without the chunk framing.
        sent_ += block.size();
      }
      // The zero-size chunk ends a chunked body properly.
      if (chunked) send_all(fd, "0\r\n\r\n", stop_);
      return;
    }
  }
}

}  // namespace zel::fakes
