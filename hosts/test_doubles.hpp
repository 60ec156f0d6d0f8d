// Test doubles of the host interfaces: a small command handler and a plug-in gate from a list.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hosts/host.hpp"

namespace zel::platform {

// Commands: "echo" (sync, replies with its arguments), "fail" (sync, replies the error "it failed"),
// "later" (async, replies with its arguments from another thread). Records the thread of each
// synchronous call and the order of the calls.
class TinyHandler final : public CommandHandler {
 public:
  bool invoke(Request req, ReplyFn reply) override {
    if (req.name == "later") {
      std::thread([args = req.payload.args, reply = std::move(reply)] { reply(Reply{true, args.dump()}); }).detach();
      return true;
    }
    {
      std::lock_guard lk(mu_);
      order_.push_back(req.payload.args.dump());
      threads_.insert(std::this_thread::get_id());
    }
    if (req.name == "echo") {
      reply(Reply{true, req.payload.args.dump()});
      return true;
    }
    if (req.name == "fail") {
      reply(Reply{false, "it failed"});
      return true;
    }
    return false;
  }
  std::optional<Mode> mode_of(std::string_view name) const override {
    if (name == "echo" || name == "fail") return Mode::Sync;
    if (name == "later") return Mode::Async;
    return std::nullopt;
  }
  std::vector<std::string> order() const {
    std::lock_guard lk(mu_);
    return order_;
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard lk(mu_);
    return threads_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> order_;
  std::set<std::thread::id> threads_;
};

// Grants the listed keys to window "main" for the program's own page.
class ListGate final : public PluginGate {
 public:
  explicit ListGate(std::set<std::string, std::less<>> keys) : keys_(std::move(keys)) {}
  bool allowed(std::string_view key, std::string_view window_label, bool local) const override {
    return window_label == "main" && local && keys_.count(key) > 0;
  }

 private:
  std::set<std::string, std::less<>> keys_;
};

}  // namespace zel::platform
