// What every host does with a call of the page: plug-in calls through the gate, synchronous
// commands in arrival order on one command thread, asynchronous ones handed to the dispatcher.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "hosts/host.hpp"

namespace zel::platform {

// Who is calling: the window's label and whether the page is the program's own.
struct Caller {
  std::string window_label = "main";
  bool local = true;
};

class Router {
 public:
  Router(CommandHandler& handler, const PluginGate& gate);
  ~Router();  // finishes the queued calls, then stops the command thread
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Routes one call. `reply` runs exactly once, on the command thread, a task thread or the caller's.
  void call(std::string name, nlohmann::json args, const Caller& caller, ReplyFn reply);

 private:
  void post(std::function<void()> fn);
  void loop();

  CommandHandler& handler_;
  const PluginGate& gate_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zel::platform
