// The browser host over real loopback HTTP: token, Host and Origin checks, commands, events, page.
#include "hosts/browser/browser_host.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "model/json/json.hpp"
#include "tests/doubles/host.hpp"
#include "tests/raw_client.hpp"

namespace zel::browser {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Answers any path it does not know with the same HTML page, so page requests work under every
// address. /missing.png is the one path without an asset.
class OnePage final : public AssetResolver {
 public:
  std::optional<ServedAsset> resolve(std::string_view path) const override {
    if (path == "/app.js") return ServedAsset{"console.log(1)", "text/javascript"};
    if (path == "/missing.png") return std::nullopt;
    // 32 MiB, so that the answer cannot disappear into socket buffers while the client is not
    // reading.
    if (path == "/big.bin") return ServedAsset{std::string(32u << 20, 'b'), "application/octet-stream"};
    return ServedAsset{"<html><head><title>t</title></head><body>page</body></html>", "text/html"};
  }
};

struct Response {
  int status = 0;
  std::string head, body;
};

// One request on its own connection ("Connection: close"), read to the end.
Response request(uint16_t port, const std::string& method, const std::string& target,
                 const std::vector<std::string>& headers, const std::string& body = "") {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // A length is sent even for an empty body; 0 tells the server that no body follows.
  std::string req = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  asio::write(s, asio::buffer(req));
  std::string all;
  boost::system::error_code ec;
  // The server closes the connection after its answer, so end of file is the normal way out of
  // this read, and the error is not looked at.
  asio::read(s, asio::dynamic_buffer(all), ec);
  Response r;
  size_t split = all.find("\r\n\r\n");
  r.head = all.substr(0, split);
  r.body = split == std::string::npos ? "" : all.substr(split + 4);
  // In "HTTP/1.1 200 OK" the status takes the three characters from offset 9. A connection closed
  // without an answer leaves the status at 0, which matches no expected value.
  if (all.size() > 12) r.status = std::stoi(all.substr(9, 3));
  return r;
}

// A running host on a free port, with doubles for its parts. The host is declared last, so it is
// destroyed first, and its thread has ended before the handler, assets and gate that it refers to
// go away.
struct Fixture {
  platform::TinyHandler handler;
  OnePage assets;
  platform::ListGate gate{{"plugin:fs|exists"}};
  BrowserHost host{handler, assets, gate, HostInfo{4242, "fs-token"}};
  // With no argument the limits are the struct's own defaults, not those of default_limits().
  explicit Fixture(platform::ServerLimits limits = {}) { EXPECT_TRUE(host.start(0, limits).ok()); }
  std::string hostp() const { return "127.0.0.1:" + std::to_string(host.port()); }
};

TEST(BrowserHost, PrintsItsAddressWithARandomToken) {
  Fixture a, b;
  EXPECT_EQ(a.host.url(), "http://127.0.0.1:" + std::to_string(a.host.port()) + "/?token=" + a.host.token());
  EXPECT_EQ(a.host.token().size(), 32u);
  EXPECT_EQ(a.host.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two hosts run at once here, which works because each one asks for port 0 and gets its own.
  EXPECT_NE(a.host.token(), b.host.token());
  EXPECT_NE(a.host.port(), 0);
}

// Runs a table of single requests, each differing from an accepted one in its token, Host, Origin,
// method or path, so a wrong status points to the one rule that changed.
TEST(BrowserHost, RefusesRequestsWithoutTokenRightHostOrOrigin) {
  Fixture f;
  std::string tok = f.host.token();
  std::string port = std::to_string(f.host.port());
  std::string host = "Host: " + f.hostp();
  // Carries the right token, to show that a cookie is not a place where the server looks for it.
  std::string cookie = "Cookie: other=1; zel_token=" + tok;
  std::string tokh = "X-Zel-Token: " + tok;
  std::string under = "/t/" + tok;
  // `what` is only the label printed when a row fails. The wrong tokens are either zeros of the
  // right length or the real one without its first character.
  struct Case {
    std::string what, method, target;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {"page with the token", "GET", "/?token=" + tok, {host}, 200},
      {"page with a wrong token", "GET", "/?token=" + std::string(32, '0'), {host}, 403},
      {"page without a token", "GET", "/", {host}, 403},
      {"page under the token's folder", "GET", under + "/transcripts/x", {host}, 200},
      {"page under a wrong token's folder", "GET", "/t/" + tok.substr(1) + "/", {host}, 403},
      {"page with the cookie only", "GET", "/", {host, cookie}, 403},
      {"asset under the token's folder", "GET", under + "/app.js", {host}, 200},
      {"asset with the header", "GET", "/app.js", {host, tokh}, 200},
      {"asset with the cookie only", "GET", "/app.js", {host, cookie}, 403},
      {"asset without the token", "GET", "/app.js", {host}, 403},
      {"asset with a wrong header", "GET", "/app.js", {host, "X-Zel-Token: " + tok.substr(1)}, 403},
      {"localhost as the host", "GET", "/app.js", {"Host: localhost:" + port, tokh}, 200},
      {"another host name", "GET", "/app.js", {"Host: evil.example:" + port, tokh}, 403},
      {"another port", "GET", "/app.js", {"Host: 127.0.0.1:1", tokh}, 403},
      {"no host", "GET", "/app.js", {tokh}, 403},
      {"command without origin", "POST", "/ipc/echo", {host, tokh}, 200},
      {"command from the page", "POST", under + "/ipc/echo", {host, "Origin: http://" + f.hostp()}, 200},
      {"command from another origin", "POST", "/ipc/echo", {host, tokh, "Origin: http://evil.example"}, 403},
      {"command from the other loopback name",
       "POST",
       "/ipc/echo",
       {host, tokh, "Origin: http://localhost:" + port},
       403},
      {"command with the null origin", "POST", "/ipc/echo", {host, tokh, "Origin: null"}, 403},
      {"command without the token", "POST", "/ipc/echo", {host}, 403},
      {"command with the cookie only", "POST", "/ipc/echo", {host, cookie}, 403},
      {"command as GET", "GET", "/ipc/echo", {host, tokh}, 405},
      {"missing asset", "GET", "/missing.png", {host, tokh}, 404},
  };
  for (const auto& c : cases) {
    // Commands get an empty object as their arguments; other requests get no body.
    auto r = request(f.host.port(), c.method, c.target, c.headers, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  // Just two rows are commands that should run: the one without an Origin and the one from the
  // page itself. The 405 for a command sent as GET must not reach the handler either.
  EXPECT_TRUE(f.handler.order().size() == 2) << "refused commands never reach the handler";
}

// Loads the page both ways, with the token in the query and in the path, and expects the same
// headers and the same injected script.
TEST(BrowserHost, PagesSetNoCookieRefuseFramesAndCarryTheHostObject) {
  Fixture f;
  const std::string base = "/t/" + f.host.token();
  for (const std::string& target : {"/transcripts/x?token=" + f.host.token(), base + "/transcripts/x"}) {
    auto r = request(f.host.port(), "GET", target, {"Host: " + f.hostp()});
    ASSERT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.head.find("Set-Cookie"), std::string::npos) << target;
    EXPECT_NE(r.head.find("Content-Security-Policy: frame-ancestors 'none'"), std::string::npos) << target;
    EXPECT_NE(r.head.find("X-Frame-Options: DENY"), std::string::npos) << target;
    // The port 4242 and "fs-token" come from the fixture's HostInfo. The script has to stand right
    // behind the title, which is the end of the head in OnePage's HTML.
    EXPECT_TRUE(r.body.starts_with("<html><head><title>t</title><script>window.__ZEL_HOST__={kind:\"browser\",base:\"" +
                                   base + "\",fileServer:{port:4242,token:\"fs-token\"}};"))
        << r.body;
    EXPECT_TRUE(r.body.ends_with("</script></head><body>page</body></html>")) << r.body;
  }
  auto js = request(f.host.port(), "GET", base + "/app.js", {"Host: " + f.hostp()});
  // Only HTML is changed: a script file must arrive byte for byte.
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_EQ(js.head.find("Set-Cookie"), std::string::npos);
  EXPECT_NE(request(f.host.port(), "GET", "/app.js", {"Host: " + f.hostp()}).head.find("X-Frame-Options: DENY"),
            std::string::npos)
      << "refusals too";
}

// Calls the two helpers directly, without a server: first the rewriting of addresses, then its
// counterpart, the splitting of a path.
TEST(BrowserHost, ThePagesOwnAddressesMoveUnderTheTokensFolder) {
  // Has one address for each form that is rewritten, and two that must stay: one that begins with
  // two slashes and one with a scheme, since both name another host.
  const std::string html =
      "<head><link href=\"/fonts/a.woff\"><style>src: url(\"/fonts/a.woff\")</style>"
      "<script src=\"/assets/i.js\"></script><a href=\"//other.example/x\"></a><a href=\"https://x/\"></a></head>";
  std::string out = inject_host_script(html, HostInfo{1, "f"}, "abc");
  EXPECT_TRUE(out.starts_with("<head><link href=\"/t/abc/fonts/a.woff\"><style>src: url(\"/t/abc/fonts/a.woff\")</style>"
                              "<script src=\"/t/abc/assets/i.js\"></script><a href=\"//other.example/x\"></a>"
                              "<a href=\"https://x/\"></a><script>"))
      << out;
  // A path that ends at the token gives "/", as does one with only a slash behind it. The last
  // three rows have no token, so the path must come back unchanged.
  struct Case {
    std::string path, token, rest;
  } cases[] = {
      {"/t/abc/ipc/x", "abc", "/ipc/x"}, {"/t/abc", "abc", "/"},       {"/t/abc/", "abc", "/"},
      {"/t//x", "", "/t//x"},            {"/ipc/x", "", "/ipc/x"},     {"/tt/abc/x", "", "/tt/abc/x"},
  };
  for (const auto& c : cases) {
    // The function moves this view, so both its result and what is left in `path` are checked.
    std::string_view path = c.path;
    EXPECT_EQ(take_path_token(path), c.token) << c.path;
    EXPECT_EQ(path, c.rest) << c.path;
  }
}

// Checks the exact body for commands that succeed, answer later, fail, are unknown or are not
// allowed, and for arguments that cannot be parsed. Only the last of these has a status other than
// 200.
TEST(BrowserHost, CommandsAnswerWithTheirReplyOrError) {
  Fixture f;
  std::vector<std::string> h{"Host: " + f.hostp(), "X-Zel-Token: " + f.host.token()};
  // Taken from the parser itself, so the test does not depend on the wording of its message.
  const std::string bad_text = json::parse("{bad").error();
  ASSERT_FALSE(bad_text.empty());
  // Words of 9 MiB make the reply longer than two slices of 4 MiB, so the loop in write_reply has
  // to run three times for it.
  const std::string big = "{\"words\":\"" + std::string(9u << 20, 'w') + "\"}";
  struct Case {
    std::string target, body;
    int status;
    std::string reply;
  } cases[] = {
      {"/ipc/echo", "{\"a\":[1,\"x\"]}", 200, "{\"ok\":true,\"body\":{\"a\":[1,\"x\"]}}"},
      {"/ipc/echo", "", 200, "{\"ok\":true,\"body\":{}}"},
      {"/ipc/later", "{\"b\":2}", 200, "{\"ok\":true,\"body\":{\"b\":2}}"},
      {"/ipc/fail", "{}", 200, "{\"ok\":false,\"error\":\"it failed\"}"},
      {"/ipc/nope", "{}", 200, "{\"ok\":false,\"error\":\"Command nope not found\"}"},
      {"/ipc/plugin:fs%7Cwrite_file", "{}", 200,
       "{\"ok\":false,\"error\":\"Command plugin:fs|write_file not allowed by ACL\"}"},
      // Admitted plug-in calls reach the command table (here the double, which echoes); the real
      // table refuses the path (app/plugins_test.cpp).
      {"/ipc/plugin:fs%7Cexists", "{\"path\":\"/etc/passwd\"}", 200,
       "{\"ok\":true,\"body\":{\"path\":\"/etc/passwd\"}}"},
      {"/ipc/echo", "{bad", 400, "{\"ok\":false,\"error\":\"invalid JSON arguments: " + bad_text + "\"}"},
      // Longer than one slice of the answer's write.
      {"/ipc/echo", big, 200, "{\"ok\":true,\"body\":" + big + "}"},
  };
  for (const auto& c : cases) {
    auto r = request(f.host.port(), "POST", c.target, h, c.body);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.reply) << c.target;
  }
}

// Sends two commands over one connection. If the first answer's Content-Length did not match the
// bytes written, the second answer would be read from the wrong place.
TEST(BrowserHost, KeepsTheConnectionAfterALargeAnswer) {
  Fixture f;
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.host.port()));
  const std::string big = "{\"words\":\"" + std::string(6u << 20, 'w') + "\"}";
  // Shared by both reads, because Beast may take in more bytes than the message it is reading and
  // leaves the rest here.
  beast::flat_buffer buf;
  for (const std::string& body : {big, std::string("{\"n\":2}")}) {
    http::request<http::string_body> req{http::verb::post, "/ipc/echo", 11};
    req.set(http::field::host, f.hostp());
    req.set("X-Zel-Token", f.host.token());
    req.body() = body;
    req.prepare_payload();
    http::write(s, req);
    http::response<http::string_body> res;
    http::read(s, buf, res);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_TRUE(res.keep_alive());
    EXPECT_EQ(res.body(), "{\"ok\":true,\"body\":" + body + "}");
  }
}

// Sends every request over one socket: two long lists, a short one, and last the list that is cut,
// since the connection cannot be used after it.
TEST(BrowserHost, ALongListComesInChunksAsItIsMadeOnAKeptConnection) {
  Fixture f;
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.host.port()));
  beast::flat_buffer buf;
  // Returns the read error instead of throwing, because the last request is expected to fail while
  // its answer is being read.
  auto post = [&](const std::string& target, http::response<http::string_body>& res) {
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.set(http::field::host, f.hostp());
    req.set("X-Zel-Token", f.host.token());
    req.body() = "{}";
    req.prepare_payload();
    http::write(s, req);
    beast::error_code ec;
    http::read(s, buf, res, ec);
    return ec;
  };
  for (int i = 0; i < 2; ++i) {  // the connection stays open after the list
    http::response<http::string_body> res;
    ASSERT_FALSE(post("/ipc/list_long", res));
    EXPECT_TRUE(res.chunked());
    EXPECT_TRUE(res.keep_alive());
    // The client's parser joins the chunks, so the body must equal the head, the pieces and the
    // tail in one text.
    EXPECT_EQ(res.body(), "{\"ok\":true,\"body\":" + platform::TinyHandler::text_of("list_long") + "}");
  }
  http::response<http::string_body> small;
  ASSERT_FALSE(post("/ipc/list", small));
  EXPECT_FALSE(small.chunked()) << "a short list is answered as usual";
  EXPECT_EQ(small.body(), "{\"ok\":true,\"body\":[1,2,3]}");
  // Cut short after its first piece went out: the answer ends unfinished, never as a success.
  http::response<http::string_body> cut;
  // The last chunk is missing when the server closes, so the read reports an error although the
  // status line said 200.
  EXPECT_TRUE(post("/ipc/list_long_cut", cut));
}

// Opens two streams before emitting, and expects each to get both events, complete and in the
// order they were sent.
TEST(BrowserHost, EventsReachEveryOpenStream) {
  Fixture f;
  asio::io_context io;
  std::vector<tcp::socket> streams;
  for (int i = 0; i < 2; ++i) {
    streams.emplace_back(io);
    streams.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.host.port()));
    std::string req = "GET /events HTTP/1.1\r\nHost: " + f.hostp() + "\r\nX-Zel-Token: " + f.host.token() + "\r\n\r\n";
    asio::write(streams.back(), asio::buffer(req));
  }
  std::vector<asio::streambuf> bufs(2);
  for (int i = 0; i < 2; ++i) {
    asio::read_until(streams[i], bufs[i], ": open\n\n");  // the stream is registered once its head is out
    // Drops the head and the opening comment, so that what is collected later holds only events.
    bufs[i].consume(bufs[i].size());
  }
  f.host.events().emit("zel:job:progress", "{\"id\":\"j1\",\"pct\":50}");
  // The empty payload must arrive as null.
  f.host.events().emit("zel:done", "");
  for (int i = 0; i < 2; ++i) {
    // Reads up to the name of the second event first, then to the blank line that ends it. Looking
    // for the blank line alone could stop after the first event.
    asio::read_until(streams[i], bufs[i], "\"zel:done\"");
    asio::read_until(streams[i], bufs[i], "\n\n");
    std::string got(asio::buffers_begin(bufs[i].data()), asio::buffers_end(bufs[i].data()));
    // Cuts behind the last blank line, so the comparison covers whole events only.
    EXPECT_EQ(got.substr(0, got.rfind("\n\n") + 2),
              "data: {\"event\":\"zel:job:progress\",\"payload\":{\"id\":\"j1\",\"pct\":50}}\n\n"
              "data: {\"event\":\"zel:done\",\"payload\":null}\n\n");
  }
}

// The first request has no token. The second has the right one and fails on its Origin alone,
// though it is a GET, since the event stream asks for that check too.
TEST(BrowserHost, EventStreamNeedsTheTokenAndTheOrigin) {
  Fixture f;
  std::string host = "Host: " + f.hostp();
  EXPECT_EQ(request(f.host.port(), "GET", "/events", {host}).status, 403);
  EXPECT_EQ(
      request(f.host.port(), "GET", "/events", {host, "X-Zel-Token: " + f.host.token(), "Origin: http://evil"}).status,
      403);
}

// Announces large bodies without sending them. An answer that arrives at all shows that the
// decision was made from the head.
TEST(BrowserHost, CommandBodiesAreReadOnlyAfterTheChecks) {
  Fixture f;
  const std::string head = "POST /ipc/echo HTTP/1.1\r\nHost: " + f.hostp() + "\r\n";
  struct Case {
    const char* what;
    std::string headers;
    // 400000000 is already above the limit of 256 MiB (268435456 bytes), yet the first two rows
    // expect 403: access is judged before size. Only the row with a valid token gets as far as
    // 413.
    const char* status;
  } cases[] = {
      {"no token", "Content-Length: 400000000\r\n", "HTTP/1.1 403"},
      {"another origin", "X-Zel-Token: " + f.host.token() + "\r\nOrigin: http://evil\r\nContent-Length: 400000000\r\n",
       "HTTP/1.1 403"},
      {"over the cap", "X-Zel-Token: " + f.host.token() + "\r\nContent-Length: 1000000000\r\n", "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    test::RawClient conn(f.host.port());
    // The body is announced and never sent: the answer must not wait for it.
    ASSERT_TRUE(conn.send(head + c.headers + "\r\n"));
    std::string got;
    // The server must also close the connection, because the announced body was not read and
    // nothing after it could be understood.
    EXPECT_TRUE(conn.read_until_closed(std::chrono::seconds(30), got)) << c.what;
    EXPECT_EQ(got.substr(0, 12), c.status) << c.what;
  }
  EXPECT_TRUE(f.handler.order().empty());
}

// Covers both directions with timeouts of 300 ms: a client that does not finish its request, and
// one that does not take its answer.
TEST(BrowserHost, StalledClientsAreDropped) {
  platform::ServerLimits limits;
  limits.read_timeout = std::chrono::milliseconds(300);
  limits.write_timeout = std::chrono::milliseconds(300);
  Fixture f(limits);
  const std::string tok = "X-Zel-Token: " + f.host.token() + "\r\n";
  {
    test::RawClient c(f.host.port());
    ASSERT_TRUE(c.send("GET /app.js HTTP/1.1\r\n"));  // a head that never ends
    std::string got;
    EXPECT_TRUE(c.read_until_closed(std::chrono::seconds(30), got)) << "a half-sent request holds the connection";
  }
  {
    test::RawClient c(f.host.port(), 4096);
    ASSERT_TRUE(c.send("GET /big.bin HTTP/1.1\r\nHost: " + f.hostp() + "\r\n" + tok + "\r\n"));
    // Ten times the write timeout, so the server has given up long before the client starts to
    // read.
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the answer is left unread
    std::string got;
    EXPECT_TRUE(c.read_until_closed(std::chrono::seconds(30), got));
    // What was already on its way can still be read, so the test asks for less than the 32 MiB
    // body and not for nothing.
    EXPECT_LT(got.size(), 32u << 20) << "the whole answer waited for a reader that stalled";
  }
}

// Fills a cap of three, uses the first connection again, and then opens a fourth. The second one
// has then waited longest and is the one that must be closed.
TEST(BrowserHost, AtTheCapTheLongestIdleConnectionMakesWay) {
  platform::ServerLimits limits;
  limits.max_connections = 3;
  Fixture f(limits);
  const std::string tok = "X-Zel-Token: " + f.host.token() + "\r\n";
  const std::string get = "GET /app.js HTTP/1.1\r\nHost: " + f.hostp() + "\r\n" + tok + "\r\n";
  // One request and its answer on a kept connection. The 14 is the length of the body
  // "console.log(1)".
  auto roundtrip = [&](test::RawClient& c) {
    std::string got;
    const bool ok =
        c.send(get) && c.read_answer(std::chrono::seconds(3), got, 14) && got.substr(0, 12) == "HTTP/1.1 200";
    // The answer can arrive before the server goes back to waiting, which is what orders the idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ok;
  };
  std::vector<std::unique_ptr<test::RawClient>> conns;
  for (int i = 0; i < 3; ++i) {
    conns.push_back(std::make_unique<test::RawClient>(f.host.port()));
    ASSERT_TRUE(roundtrip(*conns.back())) << i;
  }
  // Makes the idle order 1, 2, 0. Without this request connection 0 would be the oldest, and the
  // test could not tell the longest idle from the first opened.
  ASSERT_TRUE(roundtrip(*conns[0]));
  test::RawClient fourth(f.host.port());
  EXPECT_TRUE(roundtrip(fourth));
  std::string got;
  // The fourth connection has been answered by now, so room was made for it; this shows which one
  // had to go.
  EXPECT_TRUE(conns[1]->read_until_closed(std::chrono::seconds(30), got)) << "the longest idle stays open";
  // The other two must still be served, which shows that a single connection was closed and not
  // all the idle ones.
  EXPECT_TRUE(roundtrip(*conns[0]));
  EXPECT_TRUE(roundtrip(*conns[2]));
}

}  // namespace
}  // namespace zel::browser
