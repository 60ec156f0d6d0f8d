// The connection cap: at the cap the connection idle the longest makes way, a busy one never does.
#include "platform/connection_cap.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zel::platform {
namespace {

TEST(ConnectionCap, TheLongestIdleMakesWayAndBusyOnesNever) {
  auto cap = ConnectionCap::create(3);
  std::string closed;
  auto admit = [&](char name) { return cap->admit([&closed, name] { closed += name; }); };
  auto a = admit('a');
  auto b = admit('b');
  auto c = admit('c');
  ASSERT_TRUE(a && b && c);
  a->busy();
  a->idle();  // now the most recently idle
  b->busy();
  auto d = admit('d');  // c has waited longest of the idle ones
  ASSERT_TRUE(d);
  EXPECT_EQ(closed, "c");
  EXPECT_EQ(cap->open(), 3u);
  c->idle();  // a closing connection stays closing
  a->busy();
  d->busy();
  EXPECT_EQ(admit('e'), nullptr) << "every connection is busy";
  EXPECT_EQ(closed, "c");
  c.reset();
  EXPECT_EQ(cap->open(), 3u);  // it was counted out when it was picked
  a.reset();
  EXPECT_EQ(cap->open(), 2u);
  auto e = admit('e');  // a new connection starts idle
  ASSERT_TRUE(e);
  EXPECT_EQ(closed, "c");
  e->busy();
  d->idle();
  b->idle();
  auto f = admit('f');
  ASSERT_TRUE(f);
  EXPECT_EQ(closed, "cd");
}

// Connections going idle and busy on their own threads while new ones come at the cap: the count
// never passes the cap, every close is of a connection that was admitted and not yet closed, and the
// count ends at what is still open.
TEST(ConnectionCap, ConnectionsOnTheirOwnThreadsKeepTheCount) {
  constexpr size_t kLimit = 8;
  auto cap = ConnectionCap::create(kLimit);
  std::vector<std::shared_ptr<ConnectionCap::Slot>> slots;
  std::vector<size_t> names;  // which admission each slot holds
  std::vector<std::atomic<int>> closes(kLimit + 400);
  for (size_t i = 0; i < kLimit; ++i) {
    slots.push_back(cap->admit([&closes, i] { ++closes[i]; }));
    names.push_back(i);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (size_t t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int n = 0; !stop.load(); ++n) {
        auto& s = slots[t];  // the first four are never replaced
        if (n % 2) s->idle();
        else s->busy();
      }
    });
  }
  for (size_t i = kLimit; i < closes.size(); ++i) {
    auto s = cap->admit([&closes, i] { ++closes[i]; });
    EXPECT_LE(cap->open(), kLimit);
    if (s) {
      const size_t at = 4 + i % (kLimit - 4);
      slots[at] = std::move(s);
      names[at] = i;
    }
  }
  stop = true;
  for (auto& w : workers) w.join();
  for (auto& c : closes) EXPECT_LE(c.load(), 1);
  size_t still_open = 0;
  for (size_t name : names) still_open += closes[name].load() == 0 ? 1 : 0;
  EXPECT_EQ(cap->open(), still_open);
}

}  // namespace
}  // namespace zel::platform
