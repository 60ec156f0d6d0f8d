// The bounds of a loopback server: how many connections it keeps open, how long a client may stall.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace zel::platform {

struct ServerLimits {
  // Open connections at most; past it the connection idle the longest is closed for the new one.
  size_t max_connections = 64;
  // A request's header (or the wait for the next one on a kept-alive connection) must arrive in this.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
  // Each part of an answer must be taken by the client in this, or the connection is dropped.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
};

// `wanted`, lowered so that the open-file limit of the process keeps room for the database and
// the media tools however many connections the servers hold.
size_t connection_cap_for(size_t wanted);

// Raises the soft limit on open files to the hard limit.
void raise_open_file_limit();

// Counts the open connections of one server. A connection holds a Slot for its life and tells it
// when it waits for a request (idle) and when it works on one (busy).
class ConnectionCap : public std::enable_shared_from_this<ConnectionCap> {
 public:
  class Slot;
  static std::shared_ptr<ConnectionCap> create(size_t limit);

  // A slot for a new connection. At the cap the connection idle the longest is closed (its
  // `close` runs, from this thread) to make room; when every connection is busy there is no room
  // and the answer is null. A new slot starts idle. `close` may run on any thread.
  std::shared_ptr<Slot> admit(std::function<void()> close);
  size_t open() const;

 private:
  // A connection's state and, while it is idle, since when (steady-clock nanoseconds), in one word:
  // (since << 2) | state. A connection changes its own word without the lock on every request;
  // only admit(), under the lock, takes an idle one to Closing, by an exchange that fails when the
  // connection got busy meanwhile. So the servers' threads share no lock per request.
  enum State : uint64_t { kIdle = 0, kBusy = 1, kClosing = 2 };
  static constexpr uint64_t kStateBits = 3;
  struct Entry {
    explicit Entry(std::function<void()> c, uint64_t w) : close(std::move(c)), word(w) {}
    std::function<void()> close;
    std::atomic<uint64_t> word;
  };
  explicit ConnectionCap(size_t limit) : limit_(limit) {}
  static uint64_t idle_word();
  void set_idle(std::list<Entry>::iterator it, bool idle);
  void release(std::list<Entry>::iterator it);
  mutable std::mutex mu_;
  size_t limit_;
  size_t open_ = 0;
  std::list<Entry> entries_;  // its membership under mu_; each word changes on its own
};

class ConnectionCap::Slot {
 public:
  Slot(std::shared_ptr<ConnectionCap> cap, std::list<Entry>::iterator it) : cap_(std::move(cap)), it_(it) {}
  ~Slot() { cap_->release(it_); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  void idle() { cap_->set_idle(it_, true); }
  void busy() { cap_->set_idle(it_, false); }

 private:
  std::shared_ptr<ConnectionCap> cap_;
  std::list<Entry>::iterator it_;
};

}  // namespace zel::platform
