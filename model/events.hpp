// EventSink: how native code tells the page that something happened ("zel:job:progress", ...).
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace zel {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event to every listener of the page. `payload_json` is compact JSON text.
  // May be called from any thread; the host marshals it to the page.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// Drops every event (used where no page is attached).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

// Forwards to a sink that can be swapped or dropped while others emit: what outlives a host (the job
// manager, jobs still running when the window closes) holds this, never the host's own sink.
class RelayEventSink final : public EventSink {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    std::shared_lock lk(mu_);
    if (target_) target_->emit(name, std::move(payload_json));
  }
  // Returns once no emit is still inside the previous target, so the caller may then destroy it.
  void set_target(EventSink* target) {
    std::unique_lock lk(mu_);
    target_ = target;
  }

 private:
  std::shared_mutex mu_;
  EventSink* target_ = nullptr;
};

}  // namespace zel
