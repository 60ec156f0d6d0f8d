// Connection counting for the loopback servers and the open-file limit they live under.
#include "platform/connection_cap.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace zel::platform {

size_t connection_cap_for(size_t wanted) {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return wanted;
  // A file-server connection can hold a socket and a file: an eighth of the limit per server
  // leaves most of it to everything else.
  const size_t share = static_cast<size_t>(rl.rlim_cur / 8);
  return std::min(wanted, std::max<size_t>(4, share));
}

void raise_open_file_limit() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &rl);
}

std::shared_ptr<ConnectionCap> ConnectionCap::create(size_t limit) {
  return std::shared_ptr<ConnectionCap>(new ConnectionCap(std::max<size_t>(1, limit)));
}

uint64_t ConnectionCap::idle_word() {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return (static_cast<uint64_t>(since.count()) << 2) | kIdle;
}

std::shared_ptr<ConnectionCap::Slot> ConnectionCap::admit(std::function<void()> close) {
  std::function<void()> victim_close;
  std::list<Entry>::iterator it;
  {
    std::lock_guard lk(mu_);
    while (open_ >= limit_) {
      // The connection idle the longest; one that got busy since it was looked at is passed over.
      Entry* victim = nullptr;
      uint64_t seen = 0;
      for (Entry& e : entries_) {
        const uint64_t w = e.word.load(std::memory_order_acquire);
        if ((w & kStateBits) != kIdle) continue;
        if (victim == nullptr || (w >> 2) < (seen >> 2)) {
          victim = &e;
          seen = w;
        }
      }
      if (victim == nullptr) return nullptr;
      if (victim->word.compare_exchange_strong(seen, kClosing, std::memory_order_acq_rel)) {
        victim_close = victim->close;
        --open_;
      }
    }
    entries_.emplace_back(std::move(close), idle_word());
    it = std::prev(entries_.end());
    ++open_;
  }
  if (victim_close) victim_close();
  return std::make_shared<Slot>(shared_from_this(), it);
}

size_t ConnectionCap::open() const {
  std::lock_guard lk(mu_);
  return open_;
}

void ConnectionCap::set_idle(std::list<Entry>::iterator it, bool idle) {
  uint64_t w = it->word.load(std::memory_order_acquire);
  const uint64_t to = idle ? idle_word() : uint64_t{kBusy};
  do {
    if ((w & kStateBits) == kClosing) return;
  } while (!it->word.compare_exchange_weak(w, to, std::memory_order_acq_rel, std::memory_order_acquire));
}

void ConnectionCap::release(std::list<Entry>::iterator it) {
  std::lock_guard lk(mu_);
  if ((it->word.load(std::memory_order_acquire) & kStateBits) != kClosing) --open_;
  entries_.erase(it);
}

}  // namespace zel::platform
