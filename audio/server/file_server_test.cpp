// The file server over real HTTP on loopback: checks, answers, ranges and link swaps.
#include "audio/server/file_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "audio/peaks/test_media.hpp"
#include "tests/affinity.hpp"
#include "tests/raw_client.hpp"
#include "tests/temp_dir.hpp"

namespace zel::file_server {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr const char* kOrigin = "zel://localhost";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  bool has(const std::string& h) const { return headers.count(h) != 0; }
  std::string at(const std::string& h) const { return has(h) ? headers.at(h) : std::string("<none>"); }
};

// Sends one request per call over a fresh connection, or several over one kept-alive connection.
class Client {
 public:
  explicit Client(uint16_t port) : port_(port), stream_(ioc_) {
    stream_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
  }
  Reply send(http::verb method, const std::string& target, std::map<std::string, std::string> headers = {}) {
    http::request<http::empty_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    for (auto& [k, v] : headers) {
      if (v.empty())
        req.erase(k);
      else
        req.set(k, v);
    }
    http::write(stream_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 30);
    if (method == http::verb::head) parser.skip(true);
    http::read(stream_, buffer_, parser);
    Reply r;
    auto& res = parser.get();
    r.status = res.result_int();
    for (auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
    r.body = res.body();
    return r;
  }

 private:
  uint16_t port_;
  net::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

std::string enc(const std::string& s) {
  // Every reserved character encoded, as the page's address builder does.
  std::string out;
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

using test::slurp;

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.path() / "ZelII";
    outside_ = tmp_.path() / "elsewhere";
    fs::create_directories(data_ / "t1");
    fs::create_directories(outside_);
    ASSERT_TRUE(peaks::testing::make_audio("sine=frequency=440:sample_rate=8000:duration=0.5", {"-c:a", "libmp3lame"},
                                           (data_ / "t1" / "Take One+Two.MP3").string()));
    mp3_ = data_ / "t1" / "Take One+Two.MP3";
    peaks::testing::write_bytes((data_ / "rec.TRM").string(), std::string(3000, 'r'));
    peaks::testing::write_bytes((data_ / "notes.txt").string(), "text");
    fs::create_directories(data_ / "folder.mp3");
    peaks::testing::write_bytes((outside_ / "listed.wav").string(), std::string(2048, 'w'));
    peaks::testing::write_bytes((outside_ / "secret.mp3").string(), "SECRET-CONTENT");
    // A folder beside the data folder whose name begins with the data folder's.
    fs::create_directories(tmp_.path() / "ZelII-old");
    peaks::testing::write_bytes((tmp_.path() / "ZelII-old" / "secret.mp3").string(), "SECRET-CONTENT");
    fs::create_symlink(outside_ / "secret.mp3", data_ / "link.mp3");
    start_server();
  }

  void start_server(std::function<void(const fs::path&)> after_check = {}) {
    server_.reset();
    Config cfg;
    cfg.token = kToken;
    cfg.options.web_view_origin = kOrigin;
    cfg.options.data_dir = data_;
    const std::string listed = "file://" + (outside_ / "listed.wav").string();
    cfg.options.record_paths = [listed]() -> std::optional<std::vector<std::string>> {
      return std::vector<std::string>{"", "  ", listed, "/nonexistent/x.mp3"};
    };
    cfg.after_check = std::move(after_check);
    cfg.limits = limits_;
    auto s = Server::listen(0, std::move(cfg));
    ASSERT_TRUE(s.ok()) << s.error();
    server_ = s.take();
  }

  std::string files(const fs::path& p, bool token = true) {
    return "/files?path=" + enc(p.string()) + (token ? std::string("&token=") + kToken : "");
  }
  Reply get(const std::string& target, std::map<std::string, std::string> h = {}) {
    return Client(server_->port()).send(http::verb::get, target, std::move(h));
  }

  std::string raw_get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n" + extra +
           "\r\n";
  }

  test::TempDir tmp_;
  fs::path data_, outside_, mp3_;
  platform::ServerLimits limits_;
  std::unique_ptr<Server> server_;
};

TEST_F(FileServerTest, RefusalsAndTheirTexts) {
  const std::string t = std::string("&token=") + kToken;
  struct Case {
    http::verb method;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
    std::string body;
    bool cors;
  };
  const uint16_t port = server_->port();
  const std::vector<Case> cases = {
      {http::verb::get, "/files", {}, 400, "Failed to deserialize query string: missing field `path`", false},
      {http::verb::head, "/files?token=x", {}, 400, "", false},
      {http::verb::get,
       "/files?path=%2Fa.mp3&path=%2Fb.mp3" + t,
       {},
       400,
       "Failed to deserialize query string: duplicate field `path`",
       false},
      {http::verb::get, "/files?path=" + t, {}, 400, "Invalid path", true},
      {http::verb::get, "/files?path=take.mp3" + t, {}, 400, "Invalid path", true},
      {http::verb::get, "/files?path=" + enc("\\\\host\\share\\x.mp3") + t, {}, 400, "Invalid path", true},
      // A NUL would cut the path short where the system reads it: "/…/take.mp3%00.txt" is no take.mp3.
      {http::verb::get, "/files?path=" + enc(mp3_.string()) + "%00.txt" + t, {}, 400, "Invalid path", true},
      {http::verb::head, "/files?path=" + enc(mp3_.string()) + "%00" + t, {}, 400, "", true},
      // Looks absolute, names nothing.
      {http::verb::get, "/files?path=C%3A" + t, {}, 404, "Not found", true},
      {http::verb::get, "/files?path=" + enc("C:\\x.MP3") + t, {}, 404, "Not found", true},
      {http::verb::options, "/files", {}, 204, "", true},
      {http::verb::get, files(mp3_), {{"Origin", "https://evil.example"}}, 403, "", false},
      {http::verb::options, "/files", {{"Origin", "http://127.0.0.1:1234"}}, 403, "", false},
      // A name of another site pointed at 127.0.0.1 still arrives with its own Host.
      {http::verb::get, files(mp3_), {{"Host", "evil.example:" + std::to_string(port)}}, 403, "", false},
      {http::verb::get, files(mp3_), {{"Host", "127.0.0.1:1"}}, 403, "", false},
      {http::verb::get, files(mp3_), {{"Host", ""}}, 403, "", false},
      {http::verb::get, files(mp3_, false), {}, 403, "", false},
      {http::verb::get, files(mp3_, false) + "&token=wrong", {}, 403, "", false},
      {http::verb::get, files(mp3_) + "&token=" + kToken, {}, 403, "", false},
      {http::verb::get, "/other", {}, 404, "", false},
      {http::verb::post, files(mp3_), {}, 405, "", false},
      // Not an audio file, a folder, a link out of the data folder, a file no record names.
      {http::verb::get, files(data_ / "notes.txt"), {}, 404, "Not found", true},
      {http::verb::get, files(data_ / "folder.mp3"), {}, 404, "Not found", true},
      {http::verb::head, files(data_ / "folder.mp3"), {}, 404, "", true},
      {http::verb::get, files(data_ / "link.mp3"), {}, 404, "Not found", true},
      {http::verb::get, files(outside_ / "secret.mp3"), {}, 404, "Not found", true},
      {http::verb::get, files(tmp_.path() / "ZelII-old" / "secret.mp3"), {}, 404, "Not found", true},
      {http::verb::get, files(data_ / "t1" / ".." / ".." / "elsewhere" / "secret.mp3"), {}, 404, "Not found", true},
  };
  for (const auto& c : cases) {
    Reply r = Client(port).send(c.method, c.target, c.headers);
    SCOPED_TRACE(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_NE(r.body, "SECRET-CONTENT");
    EXPECT_EQ(r.has("Access-Control-Allow-Origin"), c.cors);
    if (c.cors) {
      EXPECT_EQ(r.at("Access-Control-Allow-Origin"), kOrigin);
      EXPECT_EQ(r.at("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
      EXPECT_EQ(r.at("Access-Control-Allow-Headers"), "*");
    }
    if (c.status == 400 && c.method == http::verb::get) EXPECT_EQ(r.at("Content-Type"), "text/plain; charset=utf-8");
    if (c.status == 204) EXPECT_EQ(r.at("Access-Control-Max-Age"), "86400");
  }
}

TEST_F(FileServerTest, ServesAllowedFilesWholeWithTheirTypes) {
  const std::string bytes = slurp(mp3_);
  ASSERT_GT(bytes.size(), 500u);
  // "+" arrives as %2B and stays a plus; a space may come as "+".
  std::string plus_form = mp3_.string();
  for (auto& ch : plus_form)
    if (ch == ' ') ch = '+';
  std::string encoded_plus_form;
  for (char ch : plus_form)
    encoded_plus_form += ch == '+' ? std::string("+") : (ch == '/' ? std::string("%2F") : std::string(1, ch));
  // In the file name "One+Two" the plus must be sent encoded.
  const size_t at = encoded_plus_form.rfind("One+Two");
  encoded_plus_form.replace(at, 7, "One%2BTwo");

  for (const std::string& target :
       {files(mp3_), "/files?token=" + std::string(kToken) + "&path=" + encoded_plus_form}) {
    Reply r = get(target, {{"Origin", kOrigin}});
    SCOPED_TRACE(target);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    EXPECT_EQ(r.at("Content-Type"), "audio/mpeg");
    EXPECT_EQ(r.at("Cache-Control"), "no-cache");
    EXPECT_EQ(r.at("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.at("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(r.at("Access-Control-Allow-Origin"), kOrigin);
  }
  Reply trm = get(files(data_ / "rec.TRM"));
  EXPECT_EQ(trm.status, 200);
  EXPECT_EQ(trm.at("Content-Type"), "audio/aac");
  // Outside the data folder, named by a transcript record (as a file:// address).
  Reply listed = get(files(outside_ / "listed.wav"));
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.at("Content-Type"), "audio/wav");
  EXPECT_EQ(listed.body, std::string(2048, 'w'));

  Reply head = Client(server_->port()).send(http::verb::head, files(mp3_));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.at("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(head.at("Content-Type"), "audio/mpeg");
  EXPECT_FALSE(head.has("Cache-Control"));
  EXPECT_EQ(head.body, "");
}

TEST_F(FileServerTest, SingleByteRanges) {
  const std::string bytes = slurp(mp3_);
  const size_t n = bytes.size();
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bytes=0-99", 206, "bytes 0-99/" + std::to_string(n), bytes.substr(0, 100)},
      {"bytes=100-", 206, "bytes 100-" + std::to_string(n - 1) + "/" + std::to_string(n), bytes.substr(100)},
      {"bytes=-10", 206, "bytes " + std::to_string(n - 10) + "-" + std::to_string(n - 1) + "/" + std::to_string(n),
       bytes.substr(n - 10)},
      {"bytes=5-" + std::to_string(n + 1000), 206, "bytes 5-" + std::to_string(n - 1) + "/" + std::to_string(n),
       bytes.substr(5)},
      {"bytes=" + std::to_string(n) + "-", 416, "bytes */" + std::to_string(n), ""},
      {"bytes=-0", 416, "bytes */" + std::to_string(n), ""},
      // Several ranges, a reversed range or another unit: the whole file.
      {"bytes=0-1,5-6", 200, "<none>", bytes},
      {"bytes=9-3", 200, "<none>", bytes},
      {"items=0-3", 200, "<none>", bytes},
  };
  Client keep(server_->port());  // one kept-alive connection for every case
  for (const auto& c : cases) {
    Reply r = keep.send(http::verb::get, files(mp3_), {{"Range", c.range}});
    SCOPED_TRACE(c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.at("Content-Range"), c.content_range);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.at("Access-Control-Allow-Origin"), kOrigin);
  }
}

// Answers in flight at the same time each read through a block of their own: a block shared
// between them would send one answer's bytes in another.
TEST_F(FileServerTest, AnswersInFlightTogetherEachCarryTheirOwnBytes) {
  std::string bytes(1536 * 1024, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  const fs::path file = data_ / "long.wav";
  peaks::testing::write_bytes(file.string(), bytes);
  const std::pair<size_t, size_t> ranges[] = {{0, 65536}, {200000, 300000}, {262143, 2}, {1000000, 536576}};
  std::vector<std::thread> clients;
  std::vector<std::string> failures(8);
  for (size_t t = 0; t < failures.size(); ++t) {
    clients.emplace_back([&, t] {
      Client keep(server_->port());
      for (int round = 0; round < 4; ++round) {
        const auto [first, len] = ranges[(t + round) % std::size(ranges)];
        Reply r = keep.send(http::verb::get, files(file),
                            {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + len - 1)}});
        if (r.status != 206 || r.body != bytes.substr(first, len))
          failures[t] = "range at " + std::to_string(first) + " answered " + std::to_string(r.status);
      }
      if (Reply whole = keep.send(http::verb::get, files(file)); whole.body != bytes) failures[t] = "whole file";
    });
  }
  for (auto& c : clients) c.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

TEST_F(FileServerTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  const fs::path target = data_ / "t1" / "swap.wav";
  peaks::testing::write_bytes(target.string(), std::string(100, 'a'));
  start_server([&](const fs::path& checked) {
    if (checked != target) return;
    fs::remove(target);
    fs::create_symlink(outside_ / "secret.mp3", target);
  });
  Reply r = get(files(target));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Not found");
}

TEST_F(FileServerTest, AFifoSwappedInForTheFileIsRefusedWithoutBlocking) {
  const fs::path target = data_ / "t1" / "fifo.wav";
  peaks::testing::write_bytes(target.string(), std::string(100, 'a'));
  start_server([&](const fs::path& checked) {
    if (checked != target) return;
    fs::remove(target);
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  });
  test::RawClient c(server_->port());
  ASSERT_TRUE(c.send(raw_get(files(target))));
  std::string got;
  const bool answered = c.read_answer(std::chrono::seconds(5), got);
  // A worker stuck in open() would hang the server's shutdown: a writer lets it go.
  if (!answered) ::close(::open(target.c_str(), O_WRONLY | O_NONBLOCK));
  ASSERT_TRUE(answered) << "no answer: a worker is stuck opening the FIFO";
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 404");
}

TEST_F(FileServerTest, HeadersAreAnsweredWithoutWaitingForABody) {
  struct Case {
    const char* what;
    std::string target;
    const char* status;
  } cases[] = {
      {"wrong token", "/files?path=" + enc(mp3_.string()) + "&token=wrong", "HTTP/1.1 403"},
      {"allowed file", files(mp3_), "HTTP/1.1 200"},
  };
  for (const auto& k : cases) {
    test::RawClient c(server_->port());
    // The body is announced and never sent.
    ASSERT_TRUE(c.send(raw_get(k.target, "Content-Length: 60000\r\n")));
    std::string got;
    const bool closed = c.read_until_closed(std::chrono::seconds(30), got);
    EXPECT_EQ(got.substr(0, 12), k.status) << k.what;
    // What follows the head is not a request: the connection ends after the answer.
    EXPECT_TRUE(closed) << k.what;
  }
}

TEST_F(FileServerTest, ClientsThatStallAreDropped) {
  limits_.read_timeout = std::chrono::milliseconds(300);
  limits_.write_timeout = std::chrono::milliseconds(300);
  start_server();
  const fs::path big = data_ / "big.wav";
  constexpr uint64_t kBig = 64u << 20;
  std::ofstream(big).close();
  fs::resize_file(big, kBig);

  {
    test::RawClient c(server_->port());
    ASSERT_TRUE(c.send("GET /files?path="));  // a head that never ends
    std::string got;
    EXPECT_TRUE(c.read_until_closed(std::chrono::seconds(30), got)) << "a half-sent request holds the connection";
  }
  {
    test::RawClient c(server_->port(), 4096);
    ASSERT_TRUE(c.send(raw_get(files(big))));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the answer is left unread
    std::string got;
    const bool closed = c.read_until_closed(std::chrono::seconds(30), got);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), kBig) << "the whole answer waited for a reader that stalled";
  }
  {
    // Small answers asked for many at a time and never read: more than a socket's largest send
    // buffer holds (4 MB), while the requests still fit the server's receive buffer. The server's
    // room for them runs out while the connection's thread still has other connections to serve.
    constexpr int kAsked = 700;
    const fs::path small = data_ / "small.wav";
    peaks::testing::write_bytes(small.string(), std::string(16000, 's'));
    test::RawClient stalled(server_->port(), 4096);
    std::string many;
    for (int i = 0; i < kAsked; ++i) many += raw_get(files(small));
    ASSERT_TRUE(stalled.send(many));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Connections take the server's threads in turn: one of these shares the stalled one's thread.
    for (int i = 0; i < 2; ++i) {
      test::RawClient other(server_->port());
      std::string got;
      ASSERT_TRUE(other.send(raw_get(files(mp3_))));
      EXPECT_TRUE(other.read_answer(std::chrono::seconds(5), got)) << "connection " << i << " waited for a stalled one";
      EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200");
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the write timeout, still unread
    std::string got;
    EXPECT_TRUE(stalled.read_until_closed(std::chrono::seconds(30), got));
    EXPECT_LT(got.size(), kAsked * 16000u) << "the answers waited for a reader that stalled";
  }
}

// A player that seeks drops the connection in the middle of an answer, or before it: the sends
// that follow meet a peer gone away, and the server goes on serving.
TEST_F(FileServerTest, ReadersThatLeaveMidAnswerLeaveTheServerServing) {
  const fs::path big = data_ / "big.wav";
  std::ofstream(big).close();
  fs::resize_file(big, 32u << 20);
  for (int i = 0; i < 6; ++i) {
    test::RawClient c(server_->port(), 4096);
    ASSERT_TRUE(c.send(raw_get(files(big))));
    if (i % 2 == 1) {
      std::string got;
      c.read_answer(std::chrono::milliseconds(200), got, 1 << 20);
      ASSERT_NE(got.find("HTTP/1.1 200"), std::string::npos);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Reply r = get(files(mp3_));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, slurp(mp3_));
}

TEST_F(FileServerTest, AtTheCapTheLongestIdleConnectionMakesWay) {
  limits_.max_connections = 3;
  start_server();
  const std::string options =
      "OPTIONS /files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n\r\n";
  auto roundtrip = [&](test::RawClient& c) {
    std::string got;
    const bool ok =
        c.send(options) && c.read_answer(std::chrono::seconds(3), got) && got.substr(0, 12) == "HTTP/1.1 204";
    // The answer can arrive before the server goes back to waiting, which is what orders the idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ok;
  };
  std::vector<std::unique_ptr<test::RawClient>> conns;
  for (int i = 0; i < 3; ++i) {
    conns.push_back(std::make_unique<test::RawClient>(server_->port()));
    ASSERT_TRUE(roundtrip(*conns.back())) << i;
  }
  ASSERT_TRUE(roundtrip(*conns[0]));  // the first is now the most recently used
  test::RawClient fourth(server_->port());
  EXPECT_TRUE(roundtrip(fourth));
  std::string got;
  EXPECT_TRUE(conns[1]->read_until_closed(std::chrono::seconds(30), got)) << "the longest idle stays open";
  EXPECT_TRUE(roundtrip(*conns[0]));
  EXPECT_TRUE(roundtrip(*conns[2]));
}

TEST(FileServerQuery, PathsAreFormDecodedAndKeptAsUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"path=%2Fa%2Fb.mp3", "/a/b.mp3"},
      {"path=%2fa+b%2B.mp3", "/a b+.mp3"},
      // A broken escape stays as it came, at the end too.
      {"path=%zz%4", "%zz%4"},
      {"path=100%", "100%"},
      {"path=%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      // Bytes that are not UTF-8 each become a replacement character.
      {"path=%FF%2F", "\xEF\xBF\xBD/"},
      {"pa%74h=x&token=a%2Bb", "x"},
  };
  for (const auto& [query, path] : cases) {
    auto q = parse_file_query(query);
    ASSERT_TRUE(q.ok()) << query;
    EXPECT_EQ(q.value().path, path) << query;
  }
  EXPECT_EQ(parse_file_query("path=x&token=a%2Bb+c").value().tokens, std::vector<std::string>{"a+b c"});
}

TEST(FileServerListen, SecondBindFailsAndTheFirstKeepsServing) {
  test::TempDir tmp;
  Config cfg;
  cfg.token = kToken;
  cfg.options.data_dir = tmp.path();
  auto first = Server::listen(0, cfg);
  ASSERT_TRUE(first.ok());
  auto second = Server::listen(first.value()->port(), cfg);
  ASSERT_FALSE(second.ok());
  EXPECT_FALSE(second.error().empty());
  Reply r = Client(first.value()->port()).send(http::verb::options, "/files");
  EXPECT_EQ(r.status, 204);
}

// A server that ends with playback connections open (killed, say) leaves them waiting on its port;
// the next one listens there at once all the same.
TEST(FileServerListen, ListensAgainAtOnceWhereAServerEndedWithConnectionsOpen) {
  test::TempDir tmp;
  peaks::testing::write_bytes((tmp.path() / "a.wav").string(), std::string(1 << 20, 'x'));
  Config cfg;
  cfg.token = kToken;
  cfg.options.data_dir = tmp.path();
  const std::string target = "/files?path=" + enc((tmp.path() / "a.wav").string()) + "&token=" + kToken;
  auto first = Server::listen(0, cfg);
  ASSERT_TRUE(first.ok());
  const uint16_t port = first.value()->port();
  std::vector<std::unique_ptr<Client>> players;
  for (int i = 0; i < 3; ++i) {
    players.push_back(std::make_unique<Client>(port));
    EXPECT_EQ(players.back()->send(http::verb::get, target, {{"Range", "bytes=0-99"}}).status, 206);
  }
  first.value().reset();  // the server's side closes first: its ends of the connections now wait
  auto second = Server::listen(port, cfg);
  ASSERT_TRUE(second.ok()) << second.error();
  Reply r = Client(port).send(http::verb::get, target, {{"Range", "bytes=0-9"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "xxxxxxxxxx");
  // Still one listener: a third on the same port is refused while the second serves.
  EXPECT_FALSE(Server::listen(port, cfg).ok());
}

TEST(FileServerStart, RandomPortFromTheEnvironmentAndAPerRunToken) {
  test::TempDir tmp;
  test::EnvGuard port("ZEL_FILE_SERVER_PORT", "0");
  test::EnvGuard appdata("APPDATA", tmp.path().string());
  fs::create_directories(tmp.path() / "ZelII");
  peaks::testing::write_bytes((tmp.path() / "ZelII" / "a.wav").string(), "RIFFdata");
  EXPECT_EQ(file_server::port(), 0);
  {
    // Started on one core (as taskset gives the program one), the server runs one thread.
    test::ScopedAffinity one(1);
    ASSERT_EQ(one.kept(), 1);
    const auto before = std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
    start(Options{kOrigin, {}, {}});
    const auto after = std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
    EXPECT_EQ(after - before, 1);
  }
  ASSERT_NE(file_server::port(), 0);
  EXPECT_EQ(token().size(), 64u);
  EXPECT_EQ(token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(token(), token());
  Reply r =
      Client(file_server::port())
          .send(http::verb::get, "/files?path=" + enc((tmp.path() / "ZelII" / "a.wav").string()) + "&token=" + token());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "RIFFdata");
}

}  // namespace
}  // namespace zel::file_server
