// Task and blocking pools of the process. A pool starts a thread only when work arrives and no
// thread of it is free, up to its limit, and keeps its threads for the next work: a one-shot call
// that runs one task starts one thread, not the whole pool.
#include "jobs/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "model/cpus.hpp"

namespace zel::runtime {
namespace {

std::mutex g_idle_mu;
std::condition_variable g_idle_cv;
int g_running = 0;

unsigned pool_size(unsigned minimum) {
  unsigned n = usable_cpus();
  return std::max(minimum, n * 2);
}

class Pool {
 public:
  explicit Pool(unsigned limit) : limit_(limit) {}

  void post(std::function<void()> fn) {
    std::unique_lock<std::mutex> lk(mu_);
    queue_.push_back(std::move(fn));
    // A free thread that has been woken stays counted in idle_ until it takes an item, so more
    // queued items than free threads means one more thread is needed.
    if (queue_.size() > idle_ && threads_ < limit_) {
      try {
        std::thread([this] { run(); }).detach();
        ++threads_;
        return;
      } catch (const std::system_error&) {
        // No thread to be had: the threads there are take the item when they are free, and a
        // pool with none at all runs it here rather than keep it forever.
        if (threads_ == 0) {
          std::function<void()> item = std::move(queue_.back());
          queue_.pop_back();
          lk.unlock();
          item();
          task_finished();
          return;
        }
      }
    }
    cv_.notify_one();
  }

 private:
  // A thread counts itself free again before the end of its item is told (wait_idle), so work
  // posted right after that end finds it free instead of starting another thread.
  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    ++idle_;
    for (;;) {
      cv_.wait(lk, [this] { return !queue_.empty(); });
      --idle_;
      std::function<void()> item = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      item();
      item = nullptr;  // its captures go before the thread waits again
      lk.lock();
      ++idle_;
      lk.unlock();
      task_finished();
      lk.lock();
    }
  }

  const size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  size_t threads_ = 0;
};

// Made on first use and never taken apart: their threads may still hold work when the process ends.
Pool& tasks() {
  static auto* pool = new Pool(pool_size(16));
  return *pool;
}

Pool& blocking() {
  static auto* pool = new Pool(pool_size(8));
  return *pool;
}

// Counts `fn` as running until the pool has run it (the pool tells its end); an exception never
// escapes into the pool.
std::function<void()> counted(std::function<void()> fn) {
  task_started();
  return [fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
    }
  };
}

}  // namespace

void task_started() {
  std::lock_guard<std::mutex> lk(g_idle_mu);
  ++g_running;
}

void task_finished() {
  std::lock_guard<std::mutex> lk(g_idle_mu);
  if (--g_running == 0) g_idle_cv.notify_all();
}

void wait_idle() {
  std::unique_lock<std::mutex> lk(g_idle_mu);
  g_idle_cv.wait(lk, [] { return g_running == 0; });
}

void spawn(std::function<void()> fn) { tasks().post(counted(std::move(fn))); }

void spawn_blocking(std::function<void()> fn) { blocking().post(counted(std::move(fn))); }

}  // namespace zel::runtime
