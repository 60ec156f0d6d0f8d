// Cancellation tokens and the per-thread current token.
#include "jobs/cancel.hpp"

#include <signal.h>

namespace zel::jobs {
namespace {
thread_local std::shared_ptr<CancelToken> t_current;
}

bool CancelToken::cancelled() const {
  std::lock_guard<std::mutex> lk(mu_);
  return cancelled_;
}

void CancelToken::cancel() {
  std::lock_guard<std::mutex> lk(mu_);
  cancelled_ = true;
  // Children are started as leaders of their own process groups; the group goes with them.
  for (pid_t pid : children_) ::kill(-pid, SIGKILL);
}

bool CancelToken::add_child(pid_t pid) {
  std::lock_guard<std::mutex> lk(mu_);
  if (cancelled_) return false;
  children_.insert(pid);
  return true;
}

void CancelToken::remove_child(pid_t pid) {
  std::lock_guard<std::mutex> lk(mu_);
  children_.erase(pid);
}

std::shared_ptr<CancelToken> current_cancel_token() { return t_current; }

CancelScope::CancelScope(std::shared_ptr<CancelToken> token) : previous_(std::move(t_current)) {
  t_current = std::move(token);
}

CancelScope::~CancelScope() { t_current = std::move(previous_); }

}  // namespace zel::jobs
