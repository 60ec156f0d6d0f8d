// The one-shot host: reply on stdout with status 0, error as the last stderr line with status 1.
#include "hosts/oneshot/oneshot.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "tests/doubles/host.hpp"

namespace zel::oneshot {
namespace {

// Each case runs with its own handler and a gate that grants nothing, so the plug-in name is
// refused before the command table is asked, while "nope" passes the gate and fails the lookup.
TEST(OneShot, ExitStatusAndOutputs) {
  struct Case {
    std::string name;
    std::optional<std::string> args;
    int status;
    std::string out, err_last_line;
  } cases[] = {
      {"echo", "{\"a\": [1, 2]}", 0, "{\"a\":[1,2]}\n", ""},
      {"echo", std::nullopt, 0, "{}\n", ""},
      {"later", "{\"x\":\"y\"}", 0, "{\"x\":\"y\"}\n", ""},
      {"fail", "{}", 1, "", "it failed"},
      {"nope", "{}", 1, "", "Command nope not found"},
      {"plugin:fs|write_file", "{}", 1, "", "Command plugin:fs|write_file not allowed by ACL"},
      {"echo", "{bad", 1, "", "invalid ARGS-JSON: "},
  };
  for (const auto& c : cases) {
    platform::TinyHandler h;
    platform::ListGate gate({});
    std::ostringstream out, err;
    EXPECT_EQ(run(h, gate, c.name, c.args, out, err), c.status) << c.name;
    EXPECT_EQ(out.str(), c.out) << c.name;
    std::string e = err.str();
    if (c.err_last_line.empty()) {
      EXPECT_EQ(e, "") << c.name;
    } else {
      // Stops here on empty text, since back() and size() - 1 below need at least one character.
      ASSERT_FALSE(e.empty());
      EXPECT_EQ(e.back(), '\n');
      std::string last = e.substr(0, e.size() - 1);
      // Cuts to the last line once the final line feed is gone: "a\nit failed" has its feed at 1,
      // so the text from 2 stays; with no feed the whole text does.
      last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
      EXPECT_TRUE(last.starts_with(c.err_last_line)) << last;
      // Only the start of the parser's message is fixed by the table; the position must point at
      // the "b", the second character.
      if (c.args == "{bad") {
        EXPECT_NE(last.find("line 1 column 2"), std::string::npos) << last;
      } else {
        EXPECT_EQ(last, c.err_last_line);
      }
    }
  }
}

// With 0 the first piece already opens the sink, so "[1" is out before "gone" arrives. With
// kStreamFrom (16384) the 7 bytes of "[1,2,3]" never reach the limit, so the router gathers them
// itself and a cut drops the partial text. "list_closed" fails on opening, before any piece.
TEST(OneShot, AListLongEnoughIsWrittenAsItIsRead) {
  struct Case {
    std::string name;
    std::size_t stream_from;
    int status;
    std::string out, err;
  } cases[] = {
      {"list", 0, 0, "[1,2,3]\n", ""},
      {"list", kStreamFrom, 0, "[1,2,3]\n", ""},  // short: made whole first
      {"list_cut", 0, 1, "[1", "gone\n"},         // the text so far stays, without the line feed
      {"list_cut", kStreamFrom, 1, "", "gone\n"},
      {"list_closed", 0, 1, "", "no table\n"},
  };
  for (const auto& c : cases) {
    platform::TinyHandler h;
    platform::ListGate gate({});
    std::ostringstream out, err;
    EXPECT_EQ(run(h, gate, c.name, std::nullopt, out, err, c.stream_from), c.status) << c.name;
    EXPECT_EQ(out.str(), c.out) << c.name << " from " << c.stream_from;
    EXPECT_EQ(err.str(), c.err) << c.name << " from " << c.stream_from;
  }
}

TEST(OneShot, EventsAreLinesOnTheirStream) {
  std::ostringstream s;
  LineEventSink sink(s);
  sink.emit("zel:job:progress", "{\"pct\":5}");
  // An empty payload is written as null, so the line keeps its third field.
  sink.emit("zel:done", "");
  EXPECT_EQ(s.str(), "event zel:job:progress {\"pct\":5}\nevent zel:done null\n");
}

TEST(OneShot, ArgumentsFromAStreamArriveWhole) {
  // Every byte value, across several read blocks and ending inside one.
  std::string big;
  // 7 and 256 share no factor, so each run of 256 bytes holds every value once, zero and line feed
  // included. The length, 196625, is three full blocks of read_all and 17 bytes.
  for (std::size_t i = 0; i < 3 * 65536 + 17; ++i) big.push_back(static_cast<char>(i * 7 % 256));
  // The 65536 case fills one block exactly: the stream is still good afterwards, and the next read
  // adds nothing.
  for (const std::string& text : {std::string(), std::string("{}"), std::string(65536, 'x'), big}) {
    std::istringstream in(text);
    EXPECT_EQ(read_all(in), text) << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace zel::oneshot
