// The call router shared by the hosts.
#include "hosts/router.hpp"

#include <memory>

namespace zel::hosts {

Router::Router(CommandHandler& handler, const PluginGate& gate, std::size_t pieces_from)
    : handler_(handler), gate_(gate), pieces_from_(pieces_from), thread_([this] { loop(); }) {}

Router::Router(CommandHandler& handler, const PluginGate& gate, CallersThread, std::size_t pieces_from)
    : handler_(handler), gate_(gate), pieces_from_(pieces_from), inline_(true) {}

Router::~Router() {
  if (inline_) return;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Router::post(std::function<void()> fn) {
  if (inline_) {
    fn();
    return;
  }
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

bool Router::answer_in_pieces(const Request& req, ReplyFn& reply, const OpenSinkFn& open_sink) {
  std::string error;
  bool failed = false;
  auto source = handler_.open_source(req, error, failed);
  if (failed) {
    reply(Reply{false, std::move(error)});
    return true;
  }
  if (!source) return false;
  // The text so far, until it is long enough to go in pieces (or is all there is).
  std::string text;
  bool more = true;
  auto read_on = [&](std::size_t until) {  // at least one piece while there are more
    if (!more) return true;
    do {
      more = source->next(text, error);
      if (!error.empty()) return false;
    } while (more && text.size() < until);
    return true;
  };
  if (!read_on(pieces_from_)) {
    reply(Reply{false, std::move(error)});
    return true;
  }
  auto sink = more ? open_sink() : nullptr;
  if (!sink) {  // one reply as usual
    if (read_on(std::string::npos))
      reply(Reply{true, std::move(text)});
    else
      reply(Reply{false, std::move(error)});
    return true;
  }
  for (bool wanted = sink->piece(std::move(text)); wanted && more;) {
    std::string piece;
    more = source->next(piece, error);
    if (!error.empty()) {
      sink->end(std::move(error));
      return true;
    }
    wanted = sink->piece(std::move(piece));
  }
  sink->end(std::nullopt);
  return true;
}

void Router::call(std::string name, nlohmann::json args, const Caller& caller, ReplyFn reply, OpenSinkFn open_sink) {
  // Plug-in commands are entries of the same table, admitted by the page's grants first.
  if (is_plugin_name(name) && !gate_.allowed(name, caller.window_label, caller.local)) {
    reply(Reply{false, not_allowed_text(name)});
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
  post([this, req = std::move(req), reply = std::move(reply), open_sink = std::move(open_sink)]() mutable {
    if (open_sink && answer_in_pieces(req, reply, open_sink)) return;
    std::string name = req.name;
    auto shared = std::make_shared<ReplyFn>(std::move(reply));
    if (!handler_.invoke(std::move(req), [shared](Reply r) { (*shared)(std::move(r)); }))
      (*shared)(Reply{false, not_found_text(name)});
  });
}

}  // namespace zel::hosts
