// The call router shared by the hosts.
#include "hosts/router.hpp"

#include <memory>

#include "platform/plugins.hpp"

namespace zel::platform {

Router::Router(CommandHandler& handler, const PluginGate& gate)
    : handler_(handler), gate_(gate), thread_([this] { loop(); }) {}

Router::~Router() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Router::post(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void Router::loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void Router::call(std::string name, nlohmann::json args, const Caller& caller, ReplyFn reply) {
  if (is_plugin_name(name)) {
    if (!gate_.allowed(name, caller.window_label, caller.local)) {
      reply(Reply{false, not_allowed_text(name)});
      return;
    }
    post([name = std::move(name), args = std::move(args), reply = std::move(reply)] { reply(run_plugin(name, args)); });
    return;
  }
  auto mode = handler_.mode_of(name);
  if (!mode) {
    reply(Reply{false, not_found_text(name)});
    return;
  }
  Request req{name, Payload{false, std::move(args)}};
  if (*mode == Mode::Async) {
    // The dispatcher decodes and spawns a task; nothing slow runs on the caller's thread.
    auto shared = std::make_shared<ReplyFn>(std::move(reply));
    if (!handler_.invoke(std::move(req), [shared](Reply r) { (*shared)(std::move(r)); }))
      (*shared)(Reply{false, not_found_text(name)});
    return;
  }
  post([this, req = std::move(req), reply = std::move(reply)]() mutable {
    std::string name = req.name;
    auto shared = std::make_shared<ReplyFn>(std::move(reply));
    if (!handler_.invoke(std::move(req), [shared](Reply r) { (*shared)(std::move(r)); }))
      (*shared)(Reply{false, not_found_text(name)});
  });
}

}  // namespace zel::platform
