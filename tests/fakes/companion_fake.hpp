// A loopback fake of the companion web service: scripted answers per method and path, and a
// record of every request it received.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool drop = false;        // close the connection without answering
  bool drop_body = false;   // send the status and headers, then close before the whole body
};

class CompanionFake {
 public:
  // Listens on 127.0.0.1 at a free port (or `port`).
  explicit CompanionFake(uint16_t port = 0);
  ~CompanionFake();
  CompanionFake(const CompanionFake&) = delete;
  CompanionFake& operator=(const CompanionFake&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:{port}"

  // The answer for every request to `method` and `path` (the target without its query).
  void set(const std::string& method, const std::string& path, FakeReply reply);
  // A one-time answer, used before the standing one; several queue up in order.
  void push(const std::string& method, const std::string& path, FakeReply reply);

  std::vector<FakeRequest> requests() const;
  size_t request_count() const;

  // Standing answers of a service that links, approves and accepts everything.
  void serve_defaults();
  // From now on the keyed paths (status, manifest, batch) answer 401 unless the request carries
  // "Authorization: Bearer {key}".
  void require_key(const std::string& key);

 private:
  void run();
  void serve(int fd);
  std::optional<FakeReply> answer_for(const FakeRequest& req);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, FakeReply> standing_;
  std::map<std::string, std::deque<FakeReply>> once_;
  std::vector<FakeRequest> requests_;
  std::optional<std::string> required_key_;
};

}  // namespace zel::test
