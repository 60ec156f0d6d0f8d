// Error texts of refused answers and the request procedure against the loopback fake.
#include "companion/requests.hpp"

#include <gtest/gtest.h>

#include "tests/fakes/companion_fake.hpp"

namespace zel::companion {
namespace {

// Tests the error wording by itself and then the whole request procedure against a fake service on
// the loopback interface. The first test calls quarn_server_error_text directly with status and
// body pairs. The others go through send_to_service and look at both sides: the result the caller
// gets, and the requests the fake recorded, which prove what was sent or held back.
TEST(QuarnServerErrorText, DetailFromJsonOrTheBodyText) {
  // More than 1000 bytes with many line breaks, so both the cut and the replacement of line breaks
  // are exercised.
  const std::string html = [] {
    std::string s = "<html>\n<body>";
    while (s.size() < 1000) s += "line of an error page\n";
    return s;
  }();
  // Cutting by bytes is right here because the page is plain ASCII, where 220 bytes are 220
  // characters.
  std::string html_cut = html.substr(0, 220);
  for (auto& c : html_cut)
    if (c == '\n') c = ' ';
  std::string wide, wide_cut;
  // Two bytes per letter, so a limit that counted bytes would keep only 110 of them.
  for (int i = 0; i < 300; ++i) wide += "é";
  for (int i = 0; i < 220; ++i) wide_cut += "é";
  const std::string empty_text =
      "Server error 502: (empty response body \u2014 deploy latest apps/online or inspect server/proxy logs)";
  struct Case {
    uint16_t status;
    std::string body, want;
  };
  // Line breaks inside a JSON member are kept, while those in a quoted body become spaces. A
  // member that is not a string, such as 42, is ignored in favour of the other one. White space
  // around the body is trimmed before the test for "{", so JSON after blank lines is still read,
  // and a body of white space alone counts as empty.
  const Case cases[] = {
      {500, R"({"error":"Bad thing","message":"try later"})", "Server error 500: Bad thing \u2014 try later"},
      {400, R"({"message":"only the message"})", "Server error 400: only the message"},
      {400, R"({"error":"only the error"})", "Server error 400: only the error"},
      {400, R"({"error":42,"message":"numeric error"})", "Server error 400: numeric error"},
      {409, R"({"error":"","message":""})", R"(Server error 409: {"error":"","message":""})"},
      {409, R"({"other":1})", R"(Server error 409: {"other":1})"},
      {500, R"({"error":"two\nlines"})", "Server error 500: two\nlines"},
      {500, "[\"array\"]", "Server error 500: [\"array\"]"},
      {500, "{not json\nat all", "Server error 500: {not json at all"},
      {503, "\n\n  {\"error\":\"after blank lines\"}  \n", "Server error 503: after blank lines"},
      {500, html, "Server error 500: " + html_cut},
      {500, wide, "Server error 500: " + wide_cut},
      {502, "", empty_text},
      {502, " \r\n\t \n", empty_text},
      {404, "\r\nline\r\n", "Server error 404: line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(quarn_server_error_text(c.status, c.body), c.want);
  }
}

TEST(CompanionRequest, EachKindOfAnswerGivesItsText) {
  test::CompanionFake fake;
  ASSERT_NE(fake.port(), 0);
  struct Case {
    const char* what;
    test::FakeReply reply;
    Keyed keyed;
    // A third form ends in a space: the error must start with this text and go on with a reason.
    std::string want;  // the error text, or "ok:" and the body
  };
  const std::string empty_502 =
      "Server error 502: (empty response body \u2014 deploy latest apps/online or inspect server/proxy logs)";
  // The same 401 reads "unauthorized" with a key and quotes the service without one. The byte E9
  // is "é" when the type names ISO-8859-1, and U+FFFD when no charset is given. A body cut short
  // gives the empty-body text on a 500, but a parse error on a 200.
  const Case cases[] = {
      {"success", {200, "{\"a\":1}"}, Keyed::Yes, "ok:{\"a\":1}"},
      {"keyed 401", {401, "{\"error\":\"bad key\"}"}, Keyed::Yes, "unauthorized"},
      {"unkeyed 401", {401, "{\"error\":\"bad key\"}"}, Keyed::No, "Server error 401: bad key"},
      {"500 json", {500, "{\"error\":\"boom\",\"message\":\"later\"}"}, Keyed::Yes, "Server error 500: boom \u2014 later"},
      {"502 empty", {502, "", "text/html"}, Keyed::Yes, empty_502},
      {"503 text", {503, "upstream down", "text/plain"}, Keyed::Yes, "Server error 503: upstream down"},
      {"latin-1 body", {500, "caf\xe9", "text/plain; charset=ISO-8859-1"}, Keyed::No, "Server error 500: café"},
      {"bad utf-8", {500, "caf\xe9", "text/plain"}, Keyed::No, "Server error 500: caf\uFFFD"},
      {"body cut on an error", {500, "partial", "text/plain", false, true}, Keyed::Yes, "Server error 500: (empty response body \u2014 deploy latest apps/online or inspect server/proxy logs)"},
      {"dropped", {200, "", "", true}, Keyed::Yes, "Network error: "},
      {"body cut on success", {200, "{\"a\":", "application/json", false, true}, Keyed::Yes, "Parse error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One reply is queued for each request, so every case gets its own answer from the same fake.
    fake.push("GET", "/api/v1/status", c.reply);
    HttpRequest req;
    req.url = fake.base_url() + "/api/v1/status";
    // The key is attached only where the case is keyed, in step with the Keyed value passed below.
    if (c.keyed == Keyed::Yes) req.bearer = "secret-key";
    auto r = send_to_service(req, c.keyed);
    if (c.want.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->body, c.want.substr(3));
    } else if (c.want.back() == ' ') {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind(c.want, 0), 0u) << r.error();
      // The prefix alone would leave the reader without a cause, so some text must follow it.
      EXPECT_GT(r.error().size(), c.want.size());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

TEST(CompanionRequest, SendsOnlyTheAgreedHeaders) {
  test::CompanionFake fake;
  fake.serve_defaults();
  HttpRequest req;
  req.method = "POST";
  req.url = fake.base_url() + "/api/v1/sync/batch";
  req.bearer = "k-123";
  req.json_body = "{\"device\":\"desktop\"}";
  ASSERT_TRUE(send_to_service(req, Keyed::Yes).ok());
  auto reqs = fake.requests();
  // The count is asserted first because the checks below index the first request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/v1/sync/batch");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer k-123");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].body, "{\"device\":\"desktop\"}");
  // curl adds Accept by itself unless it is suppressed, and some POSTs can bring Expect as well;
  // neither may reach the service.
  EXPECT_FALSE(reqs[0].header("accept"));
  EXPECT_FALSE(reqs[0].header("expect"));

  // A plain GET without key or body must carry neither of the two optional headers.
  HttpRequest get;
  get.url = fake.base_url() + "/api/v1/status";
  ASSERT_TRUE(send_to_service(get, Keyed::No).ok());
  auto last = fake.requests().back();
  EXPECT_FALSE(last.header("authorization"));
  EXPECT_FALSE(last.header("content-type"));
}

TEST(CompanionRequest, TheKeyTravelsOnlyOverHttpsOrToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://quarn.example", true},        {"HTTPS://quarn.example/x", true},
      {"http://127.0.0.1:3000", true},        {"http://localhost:3000", true},
      {"http://LOCALHOST", true},             {"http://[::1]:8080", true},
      {"http://quarn.example", false},        {"http://10.0.0.5", false},
      {"ftp://quarn.example", false},         {"not a url", false},
      {"http://127.0.0.1.evil.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_carry_api_key(c.url), c.allowed) << c.url;

  HttpRequest req;
  // Plain http to a host that is not loopback, so the request is refused before a connection is
  // tried. Names under .invalid are reserved and do not resolve.
  req.url = "http://quarn.invalid/api/v1/status";
  req.bearer = "secret";
  auto r = send_to_service(req, Keyed::Yes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u);
  // Error texts may be shown or logged, so the key must not appear in them.
  EXPECT_EQ(r.error().find("secret"), std::string::npos);
}

TEST(CompanionRequest, AKeyThatCannotBeAHeaderIsNotSent) {
  test::CompanionFake fake;
  fake.serve_defaults();
  HttpRequest req;
  req.url = fake.base_url() + "/api/v1/status";
  // The CR LF would end the Authorization line and start a second header. The address is a
  // permitted loopback one, so it is the check of the key itself that stops this request.
  req.bearer = "abc\r\nX-Injected: 1";
  auto r = send_to_service(req, Keyed::Yes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u);
  EXPECT_EQ(r.error().find("abc"), std::string::npos);
  // Zero requests shows that the key was refused outright, not sent in a shortened or altered
  // form.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(CompanionRequest, NoServiceListeningIsANetworkError) {
  uint16_t port;
  {
    // The fake lives only inside this block. Its port was in use a moment ago and has no listener
    // once the fake is gone, which makes a refused connection likely without a fixed port number.
    test::CompanionFake gone;
    port = gone.port();
  }
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/status";
  // Sent without a key, so the address rule is skipped and the error comes from the connection
  // attempt.
  auto r = send_to_service(req, Keyed::No);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace zel::companion
