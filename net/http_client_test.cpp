// The client's limits against a loopback service that never answers, trickles, or never stops.
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/fakes/stubborn_service.hpp"

namespace zel::net {
namespace {

using namespace std::chrono_literals;
using fakes::Misbehaviour;
using fakes::StubbornOptions;
using fakes::StubbornService;

// Bytes that may sit in the two ends' socket buffers on loopback beyond what the client took.
constexpr uint64_t kSocketSlack = uint64_t{32} << 20;

struct Timed {
  HttpResponse resp;
  std::chrono::duration<double> took;
};

Timed timed_exchange(const HttpRequest& req) {
  auto from = std::chrono::steady_clock::now();
  auto r = exchange(req);
  EXPECT_TRUE(r.ok());
  return {r.ok() ? r.take() : HttpResponse{}, std::chrono::steady_clock::now() - from};
}

TEST(HttpLimits, EachKindHasLimitsSuitedToIt) {
  const Limits status = limits_for(RequestKind::Status);
  const Limits call = limits_for(RequestKind::Call);
  const Limits upload = limits_for(RequestKind::Upload);
  const Limits push = limits_for(RequestKind::Push);
  EXPECT_LE(status.total, 30s);  // a status call is a matter of seconds
  EXPECT_GE(upload.total, 10min);  // a long recording may take minutes to send
  EXPECT_GE(push.total, 5min);
  EXPECT_GT(call.total, status.total);
  for (const Limits& l : {status, call, upload, push}) {
    EXPECT_GT(l.connect, 0ms);
    EXPECT_LE(l.connect, 30s);
    EXPECT_GT(l.stall, 0ms);
    EXPECT_LT(l.stall, l.total);
    EXPECT_GE(l.max_answer_bytes, size_t{10} << 20);  // JSON of a long recording's words
    EXPECT_LE(l.max_answer_bytes, size_t{100} << 20);
  }
}

TEST(HttpClient, AServiceThatNeverAnswersEndsAtTheStallLimit) {
  StubbornService silent(Misbehaviour::Silent);
  ASSERT_NE(silent.port(), 0);
  HttpRequest get;
  get.url = silent.base_url() + "/status";
  get.limits = {2s, 1s, 30s, size_t{1} << 20};
  HttpRequest upload = get;
  upload.method = "POST";
  upload.multipart = FilePart{"content", "a.mp3", "application/octet-stream", std::string(256 << 10, 'a')};
  for (const HttpRequest* req : {&get, &upload}) {
    SCOPED_TRACE(req->method);
    Timed t = timed_exchange(*req);
    ASSERT_TRUE(t.resp.error);
    EXPECT_EQ(t.resp.status, 0);
    EXPECT_EQ(t.resp.error->code_text, "Timeout was reached");
    EXPECT_NE(t.resp.error->detail.find("too slow"), std::string::npos) << t.resp.error->detail;
    // The client measures its speed over the last five seconds: after the upload's burst the
    // stall is seen up to five seconds late.
    EXPECT_LT(t.took, 9s);
  }
  EXPECT_EQ(silent.requests(), 2);
}

TEST(HttpClient, AnAnswerThatTricklesEndsAtTheOverallLimit) {
  StubbornOptions o;
  o.trickle_every = 100ms;  // ten bytes a second: never a stall
  StubbornService slow(Misbehaviour::Trickle, o);
  HttpRequest req;
  req.url = slow.base_url() + "/status";
  req.limits = {2s, 1s, 2s, size_t{1} << 20};
  Timed t = timed_exchange(req);
  ASSERT_TRUE(t.resp.error);
  EXPECT_EQ(t.resp.status, 200);
  EXPECT_EQ(t.resp.error->code_text, "Timeout was reached");
  EXPECT_NE(t.resp.error->detail.find("timed out after 2"), std::string::npos) << t.resp.error->detail;
  EXPECT_GE(t.took, 1900ms);
  EXPECT_LT(t.took, 6s);
  EXPECT_GT(slow.body_bytes_sent(), 5u);
}

TEST(HttpClient, AnAnswerPastItsCapEndsTheExchangeAndKeepsNothing) {
  struct Case {
    const char* what;
    std::optional<uint64_t> announced;
  };
  const Case cases[] = {
      {"chunked without end", std::nullopt},
      {"announced as 1 GB", uint64_t{1} << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubbornOptions o;
    o.announced_length = c.announced;
    StubbornService huge(Misbehaviour::Endless, o);
    HttpRequest req;
    req.url = huge.base_url() + "/predictions/1";
    req.limits = {2s, 5s, 60s, size_t{1} << 20};
    Timed t = timed_exchange(req);
    ASSERT_TRUE(t.resp.error);
    EXPECT_EQ(t.resp.error->code_text, "the answer is larger than 1 MB");
    EXPECT_EQ(t.resp.error->detail, "");
    EXPECT_TRUE(t.resp.body.empty());
    EXPECT_LT(t.took, 10s);
    EXPECT_LE(huge.body_bytes_sent(), (uint64_t{1} << 20) + kSocketSlack);
  }
}

TEST(HttpClient, AnAnswerWithinItsCapIsWhole) {
  StubbornOptions o;
  o.endless_limit = uint64_t{1} << 20;  // exactly the cap, then the end of the body
  StubbornService exact(Misbehaviour::Endless, o);
  HttpRequest req;
  req.url = exact.base_url() + "/x";
  req.limits = {2s, 5s, 60s, size_t{1} << 20};
  Timed t = timed_exchange(req);
  EXPECT_FALSE(t.resp.error) << t.resp.error->code_text;
  EXPECT_EQ(t.resp.status, 200);
  EXPECT_EQ(t.resp.body.size(), size_t{1} << 20);
}

}  // namespace
}  // namespace zel::net
