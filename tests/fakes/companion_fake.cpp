// Loopback fake of the companion service over plain sockets, one connection at a time.
#include "tests/fakes/companion_fake.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "tests/fakes/loopback.hpp"

namespace zel::test {

namespace {

// Header names pass through here before they are stored, so lookups do not depend on the client's
// capitals. The cast is needed because std::tolower is undefined for negative char values.
std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// One send may take only part of the data, so the loop goes on from where the last one stopped.
// MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
// process.
void send_all(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t w = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (w <= 0) return;
    at += size_t(w);
  }
}

}  // namespace

// The name must be given in lower case, because serve stores the keys that way and the map
// compares exactly.
std::optional<std::string> FakeRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// When listening fails, no thread is started and port_ stays 0, which is how a caller can tell.
CompanionFake::CompanionFake(uint16_t port) {
  listen_fd_ = fakes::listen_on_loopback(port, 16, port_);
  if (listen_fd_ >= 0) thread_ = std::thread([this] { run(); });
}

CompanionFake::~CompanionFake() {
  stop_ = true;
  // The thread must end before the socket it polls is closed. An idle run notices stop_ within
  // about 50 ms; a connection already being served is finished first.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string CompanionFake::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void CompanionFake::set(const std::string& method, const std::string& path, FakeReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  // The key has the same form that answer_for builds, for example "GET /api/v1/status". A second
  // call for the same key replaces the first answer.
  standing_[method + " " + path] = std::move(reply);
}

void CompanionFake::push(const std::string& method, const std::string& path, FakeReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  once_[method + " " + path].push_back(std::move(reply));
}

std::vector<FakeRequest> CompanionFake::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t CompanionFake::request_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

void CompanionFake::serve_defaults() {
  const std::string base = base_url();
  set("POST", "/api/auth/desktop/link",
      {200, "{\"code\":\"ABCD-1234\",\"pollUrl\":\"http://localhost:3000/api/auth/desktop/poll?code=ABCD-1234\","
            "\"expiresAt\":\"2030-01-01T00:00:00Z\"}"});
  set("GET", "/api/auth/desktop/poll", {200, "{\"status\":\"approved\",\"apiKey\":\"qk_fake_key\"}"});
  set("GET", "/api/v1/status", {200, "{\"isPlatformSuperAdmin\":false,\"memberCount\":1,\"org\":{\"name\":\"Fake\"}}"});
  set("GET", "/api/v1/sync/manifest", {200, "{\"recipes\":[]}"});
  set("POST", "/api/v1/sync/batch", {200, "{\"accepted\":{\"transcripts\":0}}"});
}

void CompanionFake::require_key(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  required_key_ = key;
}

std::optional<FakeReply> CompanionFake::answer_for(const FakeRequest& req) {
  // Without a '?' find gives npos and the whole target is kept.
  // "/api/auth/desktop/poll?code=ABCD-1234" becomes "/api/auth/desktop/poll".
  std::string path = req.target.substr(0, req.target.find('?'));
  std::string key = req.method + " " + path;
  std::lock_guard<std::mutex> lock(mu_);
  // Recording comes before any answer is chosen, so refused, unknown and dropped requests are
  // counted too.
  requests_.push_back(req);
  // A missing header is an empty optional, which differs from any string and so gives 401. Because
  // this check comes first, a refused request does not use up a queued answer.
  if (required_key_ && path.rfind("/api/v1/", 0) == 0 && req.header("authorization") != "Bearer " + *required_key_)
    return FakeReply{401, "{\"error\":\"unauthorized\"}"};
  auto q = once_.find(key);
  if (q != once_.end() && !q->second.empty()) {
    FakeReply r = std::move(q->second.front());
    q->second.pop_front();
    return r;
  }
  auto s = standing_.find(key);
  if (s != standing_.end()) return s->second;
  return FakeReply{404, "{\"error\":\"not found\"}"};
}

void CompanionFake::run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short timeout lets the loop look at stop_ again even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void CompanionFake::serve(int fd) {
  std::string data;
  char buf[65536];
  size_t head_end;
  // The head may arrive in several pieces, so reading goes on until the blank line. A client that
  // closes, or is silent for 5 seconds, gets no answer and is not recorded.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, size_t(n));
  }
  FakeRequest req;
  std::string head = data.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    size_t e = head.find("\r\n", at);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(at, e - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[lower(line.substr(0, colon))] = value;
    }
    // The last line has no CRLF left in head, so this steps past the end and stops the loop.
    at = e + 2;
  }
  size_t want = 0;
  if (auto cl = req.header("content-length")) want = std::stoul(*cl);
  req.body = data.substr(head_end + 4);
  // Part of the body may already have come with the head. If the rest fails to arrive, the request
  // is still recorded and answered with what was received.
  while (req.body.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, size_t(n));
  }
  auto reply = answer_for(req);
  if (!reply || reply->drop) return;
  std::string out = "HTTP/1.1 " + std::to_string(reply->status) + " " + reason(reply->status) + "\r\n";
  if (!reply->content_type.empty()) out += "Content-Type: " + reply->content_type + "\r\n";
  // With drop_body the length promises 100 bytes more than are sent: a 14-byte body is announced
  // as 114, so the client sees the connection end too early.
  out += "Content-Length: " + std::to_string(reply->body.size() + (reply->drop_body ? 100 : 0)) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += reply->body;
  send_all(fd, out);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace zel::test
