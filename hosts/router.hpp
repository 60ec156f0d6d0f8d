// What every host does with a call of the page: plug-in calls admitted by the gate, synchronous
// commands in arrival order on one command thread, asynchronous ones handed to the dispatcher.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "hosts/host.hpp"

namespace zel::hosts {

// Who is calling: the window's label and whether the page is the program's own.
struct Caller {
  std::string window_label = "main";
  bool local = true;
};

// A reply that can come in pieces does so once its text reaches this length; a shorter one is
// answered as usual.
inline constexpr std::size_t kPiecesFrom = std::size_t{1} << 20;

class Router {
 public:
  Router(CommandHandler& handler, const PluginGate& gate, std::size_t pieces_from = kPiecesFrom);
  // A host that makes one call and waits for it (the one-shot host) is the command thread itself:
  // a synchronous command runs inside `call`, on the caller's thread.
  struct CallersThread {};
  Router(CommandHandler& handler, const PluginGate& gate, CallersThread, std::size_t pieces_from = kPiecesFrom);
  ~Router();  // finishes the queued calls, then stops the command thread
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Routes one call. `reply` runs exactly once, on the command thread, a task thread or the caller's,
  // unless `open_sink` is given and took the reply's pieces instead (then `reply` never runs): a
  // synchronous command with a source opens it, and once its text reaches `pieces_from` bytes the
  // host is asked for a sink that takes this text and the pieces after it.
  void call(std::string name, nlohmann::json args, const Caller& caller, ReplyFn reply, OpenSinkFn open_sink = {});

 private:
  void post(std::function<void()> fn);
  // Sends a command's reply piece by piece when its source and the host can; false when not.
  bool answer_in_pieces(const Request& req, ReplyFn& reply, const OpenSinkFn& open_sink);
  void loop();

  CommandHandler& handler_;
  const PluginGate& gate_;
  std::size_t pieces_from_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool inline_ = false;
  std::thread thread_;
};

}  // namespace zel::hosts
