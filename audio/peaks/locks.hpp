// Per-transcript locks that serve waiters in arrival order, and blocking work run on the
// blocking pool with its faults turned into error texts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "jobs/runtime.hpp"
#include "model/result.hpp"

namespace zel::peaks {

// A mutex whose waiters get it in the order in which they asked (a ticket lock).
class FairMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

// Transcript id -> that transcript's lock. Entries are made on first use and kept for the run.
class LockTable {
 public:
  std::shared_ptr<FairMutex> lock_for(const std::string& transcript_id);
  size_t size();

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<FairMutex>> locks_;
};

// The mix-peaks and channel-peaks tables: separate, so both kinds of work of one transcript
// may run at the same time.
LockTable& waveform_peaks_locks();
LockTable& channel_peaks_locks();

// Runs `fn` on the blocking pool and waits for it. An exception thrown by `fn` becomes the
// error `fault_prefix` followed by its description.
template <class T>
Result<T> run_blocking(std::function<Result<T>()> fn, const std::string& fault_prefix) {
  auto done = std::make_shared<std::promise<Result<T>>>();
  auto fut = done->get_future();
  runtime::spawn_blocking([fn = std::move(fn), done, fault_prefix]() {
    try {
      done->set_value(fn());
    } catch (const std::exception& e) {
      done->set_value(err(fault_prefix + e.what()));
    } catch (...) {
      done->set_value(err(fault_prefix + "unknown failure"));
    }
  });
  return fut.get();
}

}  // namespace zel::peaks
