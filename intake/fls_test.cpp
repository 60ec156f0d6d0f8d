// Log-note parsing over hand-built files in a temporary folder.
#include "intake/fls.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "tests/temp_dir.hpp"

namespace zel::intake {
namespace {

namespace fs = std::filesystem;

// Checks the log-note parser at three levels: whole files through parse_fls_file, short texts
// through parse_fls_text, and single tags through extract_fls_tag. Parsed results are compared in
// their JSON form, so the conversion is tested along with the parser. The fixture supplies a
// temporary folder for the tests that need real files, including ones that must be refused.
class FlsFileTest : public ::testing::Test {
 protected:
  // With an empty folder path, write() would put its files in the working directory, so the test
  // stops here.
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
  std::string write(const std::string& name, const std::string& bytes) {
    auto p = tmp_.path() / name;
    // The unnamed stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before its path is returned. Binary mode keeps the line ends as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  test::TempDir tmp_;
};

// The CRLF line ends, the attribute on location and the padding around its text must all vanish
// from the results. The speaker "Clerk" lies outside the description and must not set a role. The
// last note has no time, which is allowed, since only the first note gives the recording time.
const char* kCourtLog =
    "<?xml version=\"1.0\"?>\r\n"
    "<session>\r\n"
    "  <location id=\"7\">  Court 3, Northgate  </location>\r\n"
    "  <date>2026-03-02</date>\r\n"
    "  <description>\r\n"
    "Magistrate J. Okafor\r\n"
    "Pros A. Lindqvist\r\n"
    "CO R. Patel\r\n"
    "MON S. Chen\r\n"
    "  </description>\r\n"
    "  <note><time>09:05:07</time><speaker>Clerk</speaker><text>Court in session</text></note>\r\n"
    "  <note><time>09:06:10</time><text>Matter: State v Doe</text></note>\r\n"
    "  <note><time>09:07:00</time><text>Seq 1 theft charge read</text></note>\r\n"
    "  <note><text>second charge: assault &amp; battery</text></note>\r\n"
    "</session>\r\n";

TEST_F(FlsFileTest, CourtLogGivesEveryField) {
  auto r = parse_fls_file(write("court.fls", kCourtLog));
  ASSERT_TRUE(r.ok()) << r.error();
  // "&amp;" stays as written because the parser does not decode entities. The third note counts as
  // a charge once, although it contains both "Seq" and "charge".
  json::Value expected = {
      {"case_number", nullptr},    {"charges", {"Seq 1 theft charge read", "second charge: assault &amp; battery"}},
      {"clerk", "R. Patel"},       {"location", "Court 3, Northgate"},
      {"magistrate", "J. Okafor"}, {"matter", "Matter: State v Doe"},
      {"monitor", "S. Chen"},      {"prosecutor", "A. Lindqvist"},
      {"recorded_at", "09:05:07"}, {"session_date", "2026-03-02"},
  };
  EXPECT_EQ(fls_metadata_to_json(*r), expected);
}

struct TextCase {
  const char* name;
  const char* text;
  json::Value expected;  // only the keys listed are checked
};

TEST(FlsText, Cases) {
  // Several results follow from the rule order and from what is cut out. In "Magistrate X Pros Y"
  // the magistrate rule matches first and ends the search for that line, so "Pros Y" stays in its
  // value. "CLERK: Ann" matches only through its lower-case form, and as the keyword removed is
  // "CO", the line stays whole. "<datetime" passes for "<date" because the pattern allows further
  // characters before the closing bracket.
  const TextCase cases[] = {
      {"no tags at all",
       "just some words\n",
       {{"case_number", nullptr},
        {"charges", json::Value::array()},
        {"clerk", nullptr},
        {"location", nullptr},
        {"magistrate", nullptr},
        {"matter", nullptr},
        {"monitor", nullptr},
        {"prosecutor", nullptr},
        {"recorded_at", nullptr},
        {"session_date", nullptr}}},
      {"single-line description fills one role",
       "<description>Magistrate X Pros Y</description>",
       {{"magistrate", "X Pros Y"}, {"prosecutor", nullptr}}},
      {"later line for the same role wins",
       "<description>Pros First\nPros Second</description>",
       {{"prosecutor", "Second"}}},
      {"role named only in lower case keeps the whole line",
       "<description>the prosecutor was Lee\nnobody else</description>",
       {{"prosecutor", "the prosecutor was Lee"}, {"clerk", nullptr}, {"monitor", nullptr}}},
      {"upper-case label found through the lower-case form",
       "<description>CLERK: Ann</description>",
       {{"clerk", "CLERK: Ann"}}},
      {"note with an attribute is no note",
       "<note id=\"1\"><time>10:00</time><text>Matter: A charge</text></note>",
       {{"recorded_at", nullptr}, {"matter", nullptr}, {"charges", json::Value::array()}}},
      {"note spanning lines is no note",
       "<note><time>10:00</time><text>Seq 1\ncharge</text></note>",
       {{"recorded_at", nullptr}, {"charges", json::Value::array()}}},
      {"first note without a time gives no recording time",
       "<note><text>hello</text></note><note><time>11:00</time><text>x</text></note>",
       {{"recorded_at", nullptr}}},
      {"charge and matter from one note; later matter wins",
       "<note><text>matter one</text></note>\n<note><time>1</time><text>charge and matter</text></note>",
       {{"charges", {"charge and matter"}}, {"matter", "charge and matter"}, {"recorded_at", nullptr}}},
      {"open tag form accepts a longer name and multi-line content",
       "<datetime zone=\"utc\">\n 2026-01-01 \n</date><location>\tHall\u3000</location>",
       {{"session_date", "2026-01-01"}, {"location", "Hall"}}},
      {"empty content is an empty text", "<location></location>", {{"location", ""}}},
      {"closing tag of another element does not end a content",
       "<date>a</location>b</date>",
       {{"session_date", "a</location>b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value got = fls_metadata_to_json(parse_fls_text(c.text));
    // Walking the expected keys lets a case name just the fields it is about; the first case lists
    // all ten and so pins the full answer.
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
      EXPECT_EQ(got.at(it.key()), it.value()) << it.key();
  }
}

TEST_F(FlsFileTest, UnreadableFilesFail) {
  // The length is given because the text contains zero bytes, at which a plain C string would end:
  // 2 bytes of mark plus 6 characters of 2 bytes make 14. The first byte, 0xFF, can never occur in
  // UTF-8.
  std::string utf16 = write("utf16.fls", std::string("\xFF\xFE<\0d\0a\0t\0e\0>\0", 14));
  auto r = parse_fls_file(utf16);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to read FLS file: stream did not contain valid UTF-8");

  auto missing = parse_fls_file((tmp_.path() / "missing.fls").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to read FLS file: No such file or directory (os error 2)");

  // A folder gets the system's own error text, unlike the FIFO and the device in the next test,
  // which are reported as not regular files.
  auto folder = parse_fls_file(tmp_.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Failed to read FLS file: Is a directory (os error 21)");
}

// A FIFO (no writer), a device that never ends and a file over the cap each fail at once with a
// clear text instead of waiting or reading without end.
TEST_F(FlsFileTest, OnlyBoundedRegularFilesAreRead) {
  const fs::path fifo = tmp_.path() / "pipe.fls";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = tmp_.path() / "big.fls";
  std::ofstream(big).close();
  // 17 MiB is 17825792 bytes, one MiB over the parser's cap of 16777216.
  fs::resize_file(big, 17u << 20);  // sparse: nothing is written
  const std::pair<std::string, std::string> cases[] = {
      {fifo.string(), "Failed to read FLS file: not a regular file"},
      {"/dev/zero", "Failed to read FLS file: not a regular file"},
      {big.string(), "Failed to read FLS file: file is larger than 16777216 bytes"},
  };
  for (const auto& [path, expected] : cases) {
    // The read runs on its own thread so that a blocked one is reported as a failure instead of
    // hanging the test.
    auto fut = std::async(std::launch::async, [p = path] { return parse_fls_file(p); });
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Both get() and the future's destructor wait for the thread, so a reader stuck on the FIFO
      // has to be released first. Without a reader, the non-blocking open fails at once, hence the
      // check of w.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the stuck reader finish
      if (w >= 0) ::close(w);
      ADD_FAILURE() << path << " blocked";
    }
    auto r = fut.get();
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), expected);
  }
}

TEST(FlsTag, LeftmostMatchOnly) {
  // The content match is lazy: it ends at the first closing tag and gives "1", not "1</a><a>2".
  EXPECT_EQ(extract_fls_tag("<a>1</a><a>2</a>", "a"), "1");
  EXPECT_EQ(extract_fls_tag("<b>1</b>", "a"), std::nullopt);
  EXPECT_EQ(extract_fls_tag("<a>unclosed", "a"), std::nullopt);
}

}  // namespace
}  // namespace zel::intake
