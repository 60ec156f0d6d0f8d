// Long replies: the parted text parses to the reply's value, a token reads once, and what has been
// read is given back to the system.
#include "hosts/desktop/large_reply.hpp"
#include "hosts/desktop/reply_pipe.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zel::desktop {
namespace {

// Reads all of `reply` in slices of `slice` bytes.
std::string read_all(LargeReply& reply, std::size_t slice) {
  std::string out;
  std::vector<char> buf(slice);
  // A read of 0 bytes is the only end mark, so `slice` must be above 0: an empty buffer would end
  // the loop before the first byte.
  for (std::size_t n; (n = reply.read(buf.data(), buf.size())) > 0;) out.append(buf.data(), n);
  return out;
}

// What the page does with a reply in parts: each line is the inside of an array.
nlohmann::json join_lines(const std::string& text, std::size_t* lines = nullptr) {
  nlohmann::json all = nlohmann::json::array();
  std::size_t count = 0, from = 0;
  for (;;) {
    auto at = text.find('\n', from);
    std::string line = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    // "\n1\n" splits into "", "1" and "": the empty lines left by the brackets are neither parsed
    // nor counted. A line of spaces is not empty, so it counts, though it adds no element.
    if (!line.empty()) {
      ++count;
      for (auto& v : nlohmann::json::parse("[" + line + "]")) all.push_back(v);
    }
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (lines) *lines = count;
  return all;
}

// Builds a JSON array of `count` objects, each longer than `text_bytes`. Their strings hold
// escaped quotes, brackets and commas, so a rewriter that lost track of where a string ends would
// break a row in the middle. dump() escapes the line feed, so the body has no raw one.
std::string rows(int count, std::size_t text_bytes) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    nlohmann::json row = {{"id", "t" + std::to_string(i)},
                          {"rawJson", std::string(text_bytes / 2, 'w') + "\"],[{\\\"x\\\":1},\n" +
                                          std::string(text_bytes / 2, 'v')},
                          {"nested", {{"a", {1, 2, {{"b", "]}"}}}}, {"c", nullptr}}},
                          {"text", "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\x99"}};
    body += (i ? "," : "") + row.dump();
  }
  return body + "]";
}

TEST(LargeReply, PartsParseToTheWholeReplysValue) {
  std::string numbers = "[";
  // About 714,000 bytes in all; divided by 65,536 that gives 10, so the case below allows 11
  // lines.
  for (int i = 0; i < 200000; ++i) numbers += (i ? "," : "") + std::to_string(i % 256);
  numbers += "]";
  struct Case {
    std::string name, body;
    // An upper bound, not the exact count: rows of 40000 bytes pass kPartBytes only at every
    // second comma, so those 12 rows make 6 lines.
    std::size_t most_lines;  // a list of short items is parsed in long lines, not item by item
  } cases[] = {
      {"empty list", "[]", 0},
      {"one long row", rows(1, 300000), 1},
      {"rows past the part length", rows(12, 40000), 12},
      {"short rows", rows(40, 100), 1},
      {"bytes as numbers", numbers, numbers.size() / kPartBytes + 1},
      // The white space around the brackets makes blank lines of its own.
      {"white space and line breaks between items", " [ 1 ,\n\t\"a,]\" ,\r\n[ [ ] , { } ] , {\"k\" : [ \"[\" ] } \n] ", 3},
  };
  for (const auto& c : cases) {
    // Slices of 1 and 7 bytes cut strings and escapes in two, so the rewriter's state must carry
    // over from one read to the next; the last size takes the whole text in one read.
    for (std::size_t slice : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, c.body.size() + 1}) {
      if (slice == 1 && c.body.size() > 100000) continue;
      LargeReply reply{std::string(c.body)};
      ASSERT_TRUE(reply.parts()) << c.name;
      std::string text = read_all(reply, slice);
      // The rewriting replaces single bytes in place, so the length must not change.
      ASSERT_EQ(text.size(), c.body.size()) << c.name;
      std::size_t lines = 0;
      EXPECT_EQ(join_lines(text, &lines), nlohmann::json::parse(c.body)) << c.name << ", slices of " << slice;
      EXPECT_LE(lines, c.most_lines) << c.name;
    }
  }
  // Rows longer than a part each get a line of their own.
  LargeReply reply{rows(12, 70000)};
  std::size_t lines = 0;
  // Every row alone passes 65,536 bytes, so each of the 11 commas between rows becomes a line
  // feed.
  join_lines(read_all(reply, 8192), &lines);
  EXPECT_EQ(lines, 12u);
}

TEST(LargeReply, OtherRepliesAreHandedOutAsTheyAre) {
  // None of these has '[' as its first character past white space, so the rewriter is not run and
  // even the raw line feed inside the object stays.
  for (std::string body : {std::string("{\"a\":[1,\n2]}"), std::string("\"[1,2]\""), std::string("null"), std::string()}) {
    LargeReply reply{std::string(body)};
    EXPECT_FALSE(reply.parts()) << body;
    EXPECT_EQ(read_all(reply, 3), body);
  }
}

TEST(LargeReply, ATokenReadsItsReplyOnce) {
  LargeReplies kept;
  kept.keep("a", "[1]");
  kept.keep("b", "[2]");
  EXPECT_EQ(kept.take("c"), nullptr);
  auto a = kept.take("a");
  ASSERT_NE(a, nullptr);
  // take() moved the reply out of the map, so `a` owns it and can be read after its token is gone.
  EXPECT_EQ(read_all(*a, 10), "\n1\n");
  EXPECT_EQ(kept.take("a"), nullptr);
  EXPECT_EQ(kept.size(), 1u);
  ASSERT_NE(kept.take("b"), nullptr);
  EXPECT_EQ(kept.size(), 0u);
}

TEST(LargeReply, OnlyReplyAddressesCarryATokenOut) {
  // 32 lowercase hex digits, the one form accepted. The cases that fail have a wrong length, a
  // capital letter or another prefix.
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string path;
    bool token;
  } cases[] = {
      {"/.reply/" + token, true},
      {"/.reply/" + token + "/", false},
      {"/.reply/" + token.substr(1), false},
      {"/.reply/0123456789ABCDEF0123456789abcdef", false},
      {"/.reply/../index.html", false},
      {"/reply/" + token, false},
      {"/assets/.reply/" + token, false},
      {"/", false},
  };
  for (const auto& c : cases) {
    // The token is a view into c.path, which outlives it here.
    auto t = reply_token(c.path);
    EXPECT_EQ(t.has_value(), c.token) << c.path;
    if (t) EXPECT_EQ(*t, token);
  }
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  // The second figure is the resident set, counted in pages.
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(LargeReply, WhatHasBeenReadIsGivenBackWhileReading) {
  constexpr std::size_t kSize = std::size_t{64} << 20;
  std::string body = "[\"" + std::string(kSize, 'x') + "\"]";
  LargeReply reply{std::move(body)};
  std::vector<char> buf(8192);
  // Taken once the text sits in the reply and the buffer is filled, so the later drop comes from
  // the text's own pages.
  const std::size_t before = resident_bytes();
  std::size_t read = 0;
  while (read < kSize / 2) read += reply.read(buf.data(), buf.size());
  const std::size_t halfway = resident_bytes();
  // About 32 MiB are read by now, of which up to some 4 MiB may still wait for the next release;
  // asking for a drop of 16 MiB leaves room for that.
  EXPECT_LT(halfway + kSize / 4, before) << "before " << before << ", halfway " << halfway;
  while (reply.read(buf.data(), buf.size()) > 0) {
  }
  // The reply is still alive here, so the drop of 48 MiB is the work of read() and not of the
  // destructor.
  EXPECT_LT(resident_bytes() + kSize / 2 + kSize / 4, before);
}

// All that arrives on `fd` until the other end closes.
std::string drain(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// `body`, an array, cut after the elements whose indexes `ends` lists (and at its end).
std::vector<std::string> whole_pieces(const std::string& body, std::vector<std::size_t> ends) {
  auto all = nlohmann::json::parse(body);
  std::vector<std::string> out;
  std::string piece = "[";
  for (std::size_t i = 0; i < all.size(); ++i) {
    piece += (i ? "," : "") + all[i].dump();
    // The exchange leaves `piece` empty, so the next one starts with its comma: "[1,2]" cut after
    // index 0 gives "[1" and ",2]". Cutting after the last element leaves "]" as a piece of its
    // own.
    if (std::find(ends.begin(), ends.end(), i) != ends.end()) out.push_back(std::exchange(piece, ""));
  }
  out.push_back(piece + "]");
  return out;
}

TEST(SocketReply, PiecesArriveInPartsThenTheLineThatEndsThem) {
  const std::string body = rows(9, 90000);
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::size_t> ends;  // the elements after which a piece ends
    std::optional<std::string> error;
    std::string tail;
    // One for each piece that holds a row, whatever its length: SocketReply breaks between pieces,
    // not by kPartBytes.
    std::size_t lines;
  } cases[] = {
      {"a row a piece", body, {0, 1, 2, 3, 4, 5, 6, 7}, std::nullopt, "\n.\n", 9},
      {"rows together, the closing bracket alone", body, {0, 3, 8}, std::nullopt, "\n.\n", 3},
      {"one piece", body, {}, std::nullopt, "\n.\n", 1},
      {"an empty list", "[]", {}, std::nullopt, "\n.\n", 0},
      {"elements that end in brackets", "[[1,[2]],[\"]\"],[]]", {0}, std::nullopt, "\n.\n", 2},
      {"cut short", body, {0, 1, 2, 3, 4, 5, 6, 7}, "database is locked\nagain", "\n!database is locked again\n", 8},
  };
  for (const auto& c : cases) {
    auto pieces = whole_pieces(c.body, c.ends);
    if (c.error) pieces.pop_back();  // the maker failed before its last piece
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::string got;
    // Reads while the pieces are sent; with nobody reading, a full socket would make the sender
    // give up after its wait.
    std::thread reader([&] { got = drain(ends[1]); });
    {
      SocketReply reply(ends[0], 5000);
      // Pieces of one or more whole rows, as the list's maker hands them on.
      for (const auto& piece : pieces) EXPECT_TRUE(reply.piece(piece)) << c.name;
      reply.end(c.error);
    }
    // The sending thread closes ends[0] after its last line, which ends drain(); only then is
    // `got` complete and free to be read here.
    reader.join();
    close(ends[1]);
    ASSERT_GE(got.size(), c.tail.size()) << c.name;
    EXPECT_EQ(got.substr(got.size() - c.tail.size()), c.tail) << c.name;
    std::size_t lines = 0;
    auto value = join_lines(got.substr(0, got.size() - c.tail.size()), &lines);
    auto expected = nlohmann::json::parse(c.body);
    if (c.error) expected.erase(expected.size() - 1);
    EXPECT_EQ(value, expected) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(SocketReply, AReaderThatGoesAwayOrStopsReadingEndsTheSending) {
  for (bool reads_some : {true, false}) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::thread reader;
    if (reads_some) {
      reader = std::thread([fd = ends[1]] {  // reads a little, then closes (no signal kills the sender)
        char buf[1000];
        (void)read(fd, buf, sizeof buf);
        close(fd);
      });
    }
    SocketReply reply(ends[0], 200);
    // Large pieces fill the socket's buffer soon, so that the sender has to wait for room.
    const std::string piece(1 << 20, 'x');
    bool taken = true;
    // piece() only queues, and refuses once the sending thread has given up. The pauses add up to
    // 2 seconds at most, well past the 200 ms wait.
    for (int i = 0; i < 200 && taken; ++i) {
      taken = reply.piece("[\"" + piece + "\"]");
      if (taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(taken) << (reads_some ? "reader went away" : "reader never read");
    if (reader.joinable()) reader.join();
    if (!reads_some) close(ends[1]);
  }
}

TEST(LineSplitter, LinesComeWholeHoweverThePiecesAreCut) {
  const std::string text = "[1,2]\n\n[\"a\"]\n[3]\nrest";
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{5}, text.size()}) {
    LineSplitter lines;
    std::vector<std::string> got;
    // Each line is copied into a string, so `got` does not depend on the view after the call.
    auto take = [&](std::string_view line) { got.emplace_back(line); };
    for (std::size_t at = 0; at < text.size(); at += cut) lines.feed(std::string_view(text).substr(at, cut), take);
    // The blank line counts as a line, while "rest", with no line feed after it, is held until
    // finish().
    EXPECT_EQ(got, (std::vector<std::string>{"[1,2]", "", "[\"a\"]", "[3]"})) << "pieces of " << cut;
    lines.finish(take);
    EXPECT_EQ(got.back(), "rest");
    lines.finish(take);
    EXPECT_EQ(got.size(), 5u) << "the rest is taken once";
  }
}

}  // namespace
}  // namespace zel::desktop
