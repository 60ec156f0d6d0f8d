// Fair per-transcript locks.
#include "audio/peaks/locks.hpp"

namespace zel::peaks {

// Grants each lock by ticket: lock() draws the next number and sleeps until serving_ reaches it,
// and unlock() advances serving_. The tables give equal transcript ids the same mutex.
void FairMutex::lock() {
  std::unique_lock<std::mutex> lk(mu_);
  const uint64_t ticket = next_++;
  cv_.wait(lk, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    ++serving_;
  }
  // Wakes all waiters, since notify_one could pick one whose ticket is not up and leave the right
  // one asleep.
  cv_.notify_all();
}

std::shared_ptr<FairMutex> LockTable::lock_for(const std::string& transcript_id) {
  std::lock_guard<std::mutex> lk(mu_);
  auto& slot = locks_[transcript_id];
  if (!slot) slot = std::make_shared<FairMutex>();
  return slot;
}

size_t LockTable::size() {
  std::lock_guard<std::mutex> lk(mu_);
  return locks_.size();
}

LockTable& waveform_peaks_locks() {
  static auto* table = new LockTable();
  return *table;
}

LockTable& channel_peaks_locks() {
  static auto* table = new LockTable();
  return *table;
}

}  // namespace zel::peaks
