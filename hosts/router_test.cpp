// The call router: plug-in admission, unknown names, and synchronous calls on one thread in order.
#include "hosts/router.hpp"

#include <future>

#include <gtest/gtest.h>

#include "hosts/test_doubles.hpp"

namespace zel::platform {
namespace {

Reply call(Router& r, const std::string& name, nlohmann::json args, Caller caller = {}) {
  std::promise<Reply> p;
  auto f = p.get_future();
  r.call(name, std::move(args), caller, [&p](Reply reply) { p.set_value(std::move(reply)); });
  return f.get();
}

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
      {"plugin:fs|exists", {}, false, "invalid args `path`: expected a text"},  // admitted, reaches the plug-in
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
  std::vector<std::promise<Reply>> promises(200);
  {
    Router r(h, gate);
    for (int i = 0; i < 200; ++i) {
      replies.push_back(promises[i].get_future());
      r.call("echo", {{"i", i}}, {}, [&promises, i](Reply reply) { promises[i].set_value(std::move(reply)); });
    }
    for (auto& f : replies) EXPECT_TRUE(f.get().ok);
  }
  auto order = h.order();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], "{\"i\":" + std::to_string(i) + "}");
  auto threads = h.threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

}  // namespace
}  // namespace zel::platform
