// Task and blocking pools of the process, created on first use.
#include "jobs/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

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

}  // namespace

boost::asio::thread_pool& tasks() {
  static auto* pool = new boost::asio::thread_pool(pool_size(16));
  return *pool;
}

boost::asio::thread_pool& blocking() {
  static auto* pool = new boost::asio::thread_pool(pool_size(8));
  return *pool;
}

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

void spawn(std::function<void()> fn) {
  task_started();
  boost::asio::post(tasks(), [fn = std::move(fn)]() {
    try {
      fn();
    } catch (...) {
      // A task never lets an exception escape into the pool.
    }
    task_finished();
  });
}

void spawn_blocking(std::function<void()> fn) {
  task_started();
  boost::asio::post(blocking(), [fn = std::move(fn)]() {
    try {
      fn();
    } catch (...) {
      // A task never lets an exception escape into the pool.
    }
    task_finished();
  });
}

}  // namespace zel::runtime
