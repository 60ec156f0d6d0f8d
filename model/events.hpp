// EventSink: how native code tells the page that something happened ("zel:job:progress", ...).
#pragma once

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

}  // namespace zel
