// Cancellation of a job's child processes: a token per job that kills what the job started.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <set>

namespace zel::jobs {

// Shared by a job and the child processes its body starts. Cancelling kills every child
// that is registered and refuses new ones.
class CancelToken {
 public:
  bool cancelled() const;
  void cancel();
  // Registers a running child (its own process group). False when the token is already
  // cancelled: the caller must not let the child run.
  bool add_child(pid_t pid);
  void remove_child(pid_t pid);

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::set<pid_t> children_;
};

// The token of the job whose body runs on this thread, or null outside jobs.
std::shared_ptr<CancelToken> current_cancel_token();

// Makes `token` the current one for this thread while the scope lives (work handed to other
// threads takes the token along with a scope of its own).
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<CancelToken> token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::shared_ptr<CancelToken> previous_;
};

}  // namespace zel::jobs
