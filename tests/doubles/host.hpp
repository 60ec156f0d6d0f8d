// Test doubles of the host interfaces: a small command handler and a plug-in gate from a list.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hosts/host.hpp"

namespace zel::platform {

// Commands: "echo" and every plug-in name (sync, replies with its arguments), "fail" (sync, replies the error "it
// failed"), "later" (async, replies with its arguments from another thread), "list" (sync, "[1,2,3]", also in the
// pieces "[1", ",2", ",3]"), "list_cut" (the same pieces, cut short after the first by the error "gone"),
// "list_closed" (a source that cannot be opened: "no table"), "list_long" and "list_long_cut" (the same with three
// strings of 700,000 letters each, cut after the second). Records the thread of each synchronous call and the order of the calls.
class TinyHandler final : public CommandHandler {
 public:
  class Pieces final : public ReplySource {
   public:
    // Cut short before the piece `cut_at` (0: never).
    Pieces(std::vector<std::string> pieces, std::size_t cut_at, int* reads)
        : pieces_(std::move(pieces)), cut_at_(cut_at), reads_(reads) {}
    bool next(std::string& out, std::string& error) override {
      ++*reads_;
      if (cut_at_ && at_ == cut_at_) {
        error = "gone";
        return false;
      }
      out += pieces_[at_++];
      return at_ < pieces_.size();
    }

   private:
    std::vector<std::string> pieces_;
    std::size_t cut_at_;
    int* reads_;
    std::size_t at_ = 0;
  };

  static std::vector<std::string> pieces_of(std::string_view name) {
    if (!name.starts_with("list_long")) return {"[1", ",2", ",3]"};
    std::vector<std::string> out;
    for (char c : {'a', 'b', 'c'}) out.push_back((c == 'a' ? "[\"" : ",\"") + std::string(700000, c) + "\"");
    out.back() += "]";
    return out;
  }
  static std::string text_of(std::string_view name) {
    std::string all;
    for (const auto& p : pieces_of(name)) all += p;
    return all;
  }

  std::unique_ptr<ReplySource> open_source(const Request& req, std::string& error, bool& failed) override {
    failed = req.name == "list_closed";
    if (failed) error = "no table";
    if (!req.name.starts_with("list") || failed) return nullptr;
    std::size_t cut_at = req.name.ends_with("_cut") ? (req.name.starts_with("list_long") ? 2 : 1) : 0;
    return std::make_unique<Pieces>(pieces_of(req.name), cut_at, &piece_reads);
  }
  int piece_reads = 0;  // calls of the sources' next()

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
    if (req.name.starts_with("list")) {
      reply(Reply{true, text_of(req.name)});
      return true;
    }
    if (req.name == "echo" || is_plugin_name(req.name)) {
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
    if (name == "echo" || name == "fail" || name.starts_with("list") || is_plugin_name(name)) return Mode::Sync;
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
