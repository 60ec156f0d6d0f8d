// The call router: plug-in admission, unknown names, and synchronous calls on one thread in order.
#include "hosts/router.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "tests/doubles/host.hpp"

namespace zel::hosts {
namespace {

using platform::ListGate;
using platform::TinyHandler;

// Makes a call look synchronous whichever thread answers. The lambda holds `p` by reference, so
// this frame has to stay until get() returns. No sink is offered, so the reply always comes
// through `reply`.
Reply call(Router& r, const std::string& name, nlohmann::json args, Caller caller = {}) {
  std::promise<Reply> p;
  auto f = p.get_future();
  r.call(name, std::move(args), caller, [&p](Reply reply) { p.set_value(std::move(reply)); });
  return f.get();
}

// One plug-in key is granted, yet the cases with another window label or a page that is not local
// are still refused: the key alone does not admit a call.
TEST(Router, RoutesByNameAndGate) {
  TinyHandler h;
  ListGate gate({"plugin:fs|exists"});
  Router r(h, gate);
  struct Case {
    std::string name;
    Caller caller;
    bool ok;
    std::string body;
  } cases[] = {
      {"echo", {}, true, "{\"a\":1}"},
      {"later", {}, true, "{\"a\":1}"},
      {"fail", {}, false, "it failed"},
      {"get_adhoc_steps", {}, false, "Command get_adhoc_steps not found"},
      {"plugin:fs|write_file", {}, false, "Command plugin:fs|write_file not allowed by ACL"},
      {"plugin:fs|exists", {"other", true}, false, "Command plugin:fs|exists not allowed by ACL"},
      {"plugin:fs|exists", {"main", false}, false, "Command plugin:fs|exists not allowed by ACL"},
      {"plugin:fs|exists", {}, true, "{\"a\":1}"},  // admitted, reaches the command table
  };
  for (const auto& c : cases) {
    Reply got = call(r, c.name, {{"a", 1}}, c.caller);
    EXPECT_EQ(got.ok, c.ok) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
  }
}

TEST(Router, SynchronousCallsRunInArrivalOrderOnOneOtherThread) {
  TinyHandler h;
  ListGate gate({});
  std::vector<std::future<Reply>> replies;
  // Sized up front and declared outside the router's block: the callbacks refer to its elements
  // from the command thread, so it must neither grow nor go before that thread is joined.
  std::vector<std::promise<Reply>> promises(200);
  {
    Router r(h, gate);
    for (int i = 0; i < 200; ++i) {
      replies.push_back(promises[i].get_future());
      r.call("echo", {{"i", i}}, {}, [&promises, i](Reply reply) { promises[i].set_value(std::move(reply)); });
    }
    for (auto& f : replies) EXPECT_TRUE(f.get().ok);
  }
  // Read after the router's destructor has joined the command thread, so nothing is still being
  // recorded. Each entry is the JSON text of one call's arguments, which is how the order shows.
  auto order = h.order();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], "{\"i\":" + std::to_string(i) + "}");
  auto threads = h.threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// A host's taker of pieces: what it got, and whether it still wants more.
class RecordingSink final : public ReplySink {
 public:
  // `wanted` counts the pieces accepted before the sink declines more. The piece that reaches the
  // count is still stored: with 1, the first piece is kept and answered with false.
  explicit RecordingSink(std::size_t wanted = 100) : wanted_(wanted) {}
  bool piece(std::string text) override {
    pieces.push_back(std::move(text));
    return pieces.size() < wanted_;
  }
  // `ended` is separate from `error` because the router also ends a complete or abandoned reply,
  // with no error.
  void end(std::optional<std::string> error) override {
    ended = true;
    this->error = std::move(error);
  }
  std::vector<std::string> pieces;
  bool ended = false;
  std::optional<std::string> error;

 private:
  std::size_t wanted_;
};

// The source is opened and its first piece read before the host is asked. When the host declines,
// the router keeps that "[1" and appends the rest, giving "[1,2,3]"; if the source is cut, the
// error replaces the partial text.
TEST(Router, ACommandWithASourceAnswersInPiecesWhereTheHostTakesThem) {
  struct Case {
    std::string name;
    bool host_takes;  // the host opens a sink
    std::vector<std::string> pieces;
    std::optional<std::string> error;  // at the sink's end
    std::optional<Reply> reply;        // as usual instead
  } cases[] = {
      {"list", true, {"[1", ",2", ",3]"}, std::nullopt, std::nullopt},
      {"list", false, {}, std::nullopt, Reply{true, "[1,2,3]"}},
      {"list_cut", true, {"[1"}, "gone", std::nullopt},
      {"list_cut", false, {}, std::nullopt, Reply{false, "gone"}},
      {"list_closed", true, {}, std::nullopt, Reply{false, "no table"}},
      {"echo", true, {}, std::nullopt, Reply{true, "{}"}},
  };
  for (const auto& c : cases) {
    TinyHandler h;
    ListGate gate({});
    auto sink = std::make_shared<RecordingSink>();
    bool asked = false;
    std::promise<std::optional<Reply>> done;
    {
      // The block's end matters: the router's destructor finishes the queued call and joins its
      // thread, so all that follows reads settled results.
      Router r(h, gate, 0);  // any text goes in pieces
      r.call(
          c.name, nlohmann::json::object(), {}, [&](Reply reply) { done.set_value(std::move(reply)); },
          [&]() -> std::shared_ptr<ReplySink> {
            asked = true;
            return c.host_takes ? sink : nullptr;
          });
    }  // the command thread has finished the call
    auto f = done.get_future();
    std::optional<Reply> reply;
    // Polls instead of waiting: when the sink took the pieces `reply` never runs, and a plain
    // get() would block forever.
    if (f.wait_for(std::chrono::seconds(0)) == std::future_status::ready) reply = f.get();
    EXPECT_EQ(reply.has_value(), c.reply.has_value()) << c.name;
    if (reply && c.reply) {
      EXPECT_EQ(reply->ok, c.reply->ok) << c.name;
      EXPECT_EQ(reply->body, c.reply->body) << c.name;
    }
    // The host is asked only when a source opened and has more after its first piece. "echo" has
    // no source, and "list_closed" fails while opening.
    EXPECT_EQ(asked, c.name.starts_with("list") && c.name != "list_closed") << c.name;
    EXPECT_EQ(sink->pieces, c.pieces) << c.name;
    // A sink that was never handed over gets neither pieces nor an end.
    EXPECT_EQ(sink->ended, !c.pieces.empty()) << c.name;
    EXPECT_EQ(sink->error, c.error) << c.name;
  }
}

// With 3, "[1" is too short, so ",2" is added and the 4 bytes "[1,2" go as the first piece. With
// 7, the limit is met only by the last piece; nothing more follows, so no sink is asked for and
// the text goes to `reply`.
TEST(Router, PiecesBeginOnceTheTextIsLongEnoughAndAShortOneIsAnsweredAsUsual) {
  struct Case {
    std::size_t pieces_from;
    std::vector<std::string> pieces;  // none: answered as usual
  } cases[] = {
      {0, {"[1", ",2", ",3]"}},
      {3, {"[1,2", ",3]"}},
      {7, {}},  // the whole text is there before it is long enough
  };
  for (const auto& c : cases) {
    TinyHandler h;
    ListGate gate({});
    auto sink = std::make_shared<RecordingSink>();
    std::optional<Reply> got;
    {
      Router r(h, gate, c.pieces_from);
      // The sink is offered in every case, so the choice between pieces and a plain reply is the
      // router's alone.
      r.call("list", nlohmann::json::object(), {}, [&](Reply reply) { got = std::move(reply); }, [&] { return sink; });
    }
    EXPECT_EQ(sink->pieces, c.pieces) << c.pieces_from;
    EXPECT_EQ(got.has_value(), c.pieces.empty()) << c.pieces_from;
    if (got) EXPECT_EQ(got->body, "[1,2,3]");
  }
}

TEST(Router, ASinkThatWantsNoMoreStopsTheSource) {
  TinyHandler h;
  ListGate gate({});
  auto sink = std::make_shared<RecordingSink>(1);
  {
    Router r(h, gate, 0);
    r.call("list", nlohmann::json::object(), {}, [](Reply) { FAIL() << "answered as usual"; }, [&] { return sink; });
  }
  EXPECT_EQ(sink->pieces, std::vector<std::string>{"[1"});
  // The one read happened before the sink was opened; its refusal of more must keep the router
  // from asking the source again.
  EXPECT_EQ(h.piece_reads, 1);
  // Stopping early still ends the sink, so a host can rely on end() to release what it holds.
  EXPECT_TRUE(sink->ended);
}

}  // namespace
}  // namespace zel::hosts
