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

std::shared_ptr<ConnectionCap::Slot> ConnectionCap::admit(std::function<void()> close) {
  std::function<void()> victim_close;
  std::list<Entry>::iterator it;
  {
    std::lock_guard lk(mu_);
    if (open_ >= limit_) {
      if (idle_.empty()) return nullptr;
      auto victim = idle_.begin();
      victim->state = State::Closing;
      closing_.splice(closing_.end(), idle_, victim);
      victim_close = victim->close;
      --open_;
    }
    idle_.push_back(Entry{std::move(close), State::Idle});
    it = std::prev(idle_.end());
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
  std::lock_guard lk(mu_);
  if (it->state == State::Closing) return;
  const State to = idle ? State::Idle : State::Busy;
  // Splicing to the end keeps the idle list ordered by when each connection last went idle.
  list_of(to).splice(list_of(to).end(), list_of(it->state), it);
  it->state = to;
}

void ConnectionCap::release(std::list<Entry>::iterator it) {
  std::lock_guard lk(mu_);
  if (it->state != State::Closing) --open_;
  list_of(it->state).erase(it);
}

}  // namespace zel::platform
