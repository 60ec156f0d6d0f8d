// Test helper: narrows the calling thread's processors, as `taskset` narrows a process's, for a scope.
#pragma once

#include <sched.h>

namespace zel::test {

class ScopedAffinity {
 public:
  // Keeps the first `count` processors of those allowed now; `kept()` says how many that was.
  explicit ScopedAffinity(int count) {
    CPU_ZERO(&before_);
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int c = 0; c < CPU_SETSIZE && kept_ < count; ++c) {
      if (CPU_ISSET(c, &before_)) {
        CPU_SET(c, &narrow);
        ++kept_;
      }
    }
    if (::sched_setaffinity(0, sizeof narrow, &narrow) == 0) {
      narrowed_ = true;
    } else {
      kept_ = 0;
    }
  }
  ~ScopedAffinity() {
    if (narrowed_) ::sched_setaffinity(0, sizeof before_, &before_);
  }
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;
  int kept() const { return kept_; }
  // The processors allowed before the scope.
  int allowed_before() const { return CPU_COUNT(&before_); }

 private:
  cpu_set_t before_;
  int kept_ = 0;
  bool narrowed_ = false;
};

}  // namespace zel::test
