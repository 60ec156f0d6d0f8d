// The process's pools: threads started as work needs them, every waiting task still given one.
#include "jobs/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace zel::runtime {
namespace {

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Tasks that each wait for all the others must all be running at once: a pool that starts its
// threads late must still start one for every task queued while none is free.
TEST(Runtime, TasksThatWaitForEachOtherAllRun) {
  struct Case {
    const char* pool;
    void (*spawn)(std::function<void()>);
    int tasks;
  };
  for (const Case& c : {Case{"tasks", &spawn, 16}, Case{"blocking", &spawn_blocking, 8}}) {
    SCOPED_TRACE(c.pool);
    // Two rounds: the first starts the threads, the second finds some of them free.
    for (int n : {2, c.tasks}) {
      std::mutex mu;
      std::condition_variable cv;
      int arrived = 0;
      std::atomic<int> met{0};
      for (int i = 0; i < n; ++i) {
        c.spawn([&] {
          std::unique_lock<std::mutex> lk(mu);
          ++arrived;
          cv.notify_all();
          if (cv.wait_for(lk, std::chrono::seconds(10), [&] { return arrived == n; })) ++met;
        });
      }
      wait_idle();
      EXPECT_EQ(met.load(), n);
    }
  }
}

// Work that comes one item at a time keeps to the thread it started, and a task that throws
// leaves the pool and the count of running work as they were.
TEST(Runtime, OneItemAtATimeStartsOneThread) {
  const size_t before = thread_count();
  int ran = 0;
  for (int i = 0; i < 50; ++i) {
    spawn_blocking([&, i] {
      ++ran;
      if (i % 10 == 0) throw std::runtime_error("thrown on purpose");
    });
    wait_idle();
  }
  EXPECT_EQ(ran, 50);
  EXPECT_LE(thread_count(), before + 1);
}

}  // namespace
}  // namespace zel::runtime
