// The waveform peaks store: checked saves, replacement, and reads of unreadable lists.
#include "db/peaks.hpp"

#include <gtest/gtest.h>

#include "db/test_fixture.hpp"

namespace zel::db {
namespace {

using testing::DbTest;

// Drives the peaks store through its public calls, and goes round them on a raw connection for
// what they hide: the text a column holds, the number of rows, and unreadable values put straight
// into the table. The tests share the transcript id 't', which `stored` has built into its query.
// It answers an empty result as "<null>" and a failed query as its error text in angle brackets,
// so a mismatch shows which of them happened.
class PeaksTest : public DbTest {
 protected:
  std::string stored(const std::string& column) {
    auto c = raw();
    auto v = query_optional_text(c, "SELECT " + column + " FROM waveform_peaks WHERE transcript_id = 't'", {});
    return v.ok() ? v.value().value_or("<null>") : "<" + v.error().text + ">";
  }
};

TEST_F(PeaksTest, ASavedSetReadsBackAndASecondSaveReplacesIt) {
  EXPECT_FALSE(get_waveform_peaks("t").value().has_value());
  ASSERT_TRUE(save_waveform_peaks("t", 2, 1.5, " [-0.5, 0]\n", "[0.5,0]").ok());
  auto r = get_waveform_peaks("t");
  ASSERT_TRUE(r.ok() && r.value());
  // The lists come back as floats written anew, so the 0 sent turns into 0.0, while the column
  // below still holds the sender's blank and newline.
  EXPECT_EQ(json::to_json(*r.value()), "{\"bins\":2,\"duration\":1.5,\"min\":[-0.5,0.0],\"max\":[0.5,0.0]}");
  EXPECT_EQ(stored("peaks_min"), " [-0.5, 0]\n");  // stored as received

  ASSERT_TRUE(save_waveform_peaks("t", 1, 3, "[-1]", "[1]").ok());
  EXPECT_EQ(json::to_json(*get_waveform_peaks("t").value()), "{\"bins\":1,\"duration\":3.0,\"min\":[-1.0],\"max\":[1.0]}");
  auto c = raw();
  EXPECT_EQ(query_count(c, "SELECT COUNT(1) FROM waveform_peaks", {}).value(), 1);
}

TEST_F(PeaksTest, ChecksRunBeforeAnythingIsWritten) {
  struct Case {
    int64_t bins;
    std::string min, max, error_prefix;
  };
  // With both texts bad ("x" and "y") the error names peaks_min, so that list is parsed first. A
  // bins of -1 fails even with two empty lists, whereas 0 with empty lists is accepted further
  // down.
  const Case cases[] = {
      {3, "[1,2]", "[1,2]", "Peaks length mismatch: bins 3 min 2 max 2"},
      {2, "[1,2]", "[1,2,3]", "Peaks length mismatch: bins 2 min 2 max 3"},
      {-1, "[]", "[]", "Peaks length mismatch: bins -1 min 0 max 0"},
      {1, "[null]", "[1]", "Invalid peaks_min JSON: "},
      {1, "[1]", "{", "Invalid peaks_max JSON: "},
      {1, "x", "y", "Invalid peaks_min JSON: "},
      {1, "[[1]]", "[1]", "Invalid peaks_min JSON: "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.min + " " + tc.max);
    auto s = save_waveform_peaks("t", tc.bins, 1, tc.min, tc.max);
    ASSERT_FALSE(s.ok());
    // rfind from position 0 can match only at the very start, so 0 means "begins with"; the
    // parser's own words may follow the prefix.
    EXPECT_EQ(s.error().rfind(tc.error_prefix, 0), 0u) << s.error();
  }
  EXPECT_EQ(save_waveform_peaks("t", 1, 1, "[1]", "[1").error(), "Invalid peaks_max JSON: EOF while parsing a list at line 1 column 2");
  EXPECT_FALSE(get_waveform_peaks("t").value().has_value());
  EXPECT_TRUE(save_waveform_peaks("t", 0, 0, "[]", "[]").ok());
}

TEST_F(PeaksTest, AStoredListThatDoesNotParseReadsAsEmpty) {
  ASSERT_TRUE(save_waveform_peaks("t", 2, 1, "[1,2]", "[3,4]").ok());
  // Written by SQL because a save would refuse this text.
  exec("UPDATE waveform_peaks SET peaks_min = 'not json'");
  auto r = get_waveform_peaks("t");
  ASSERT_TRUE(r.ok() && r.value());
  EXPECT_TRUE(r.value()->min.empty());
  EXPECT_EQ(r.value()->max, (std::vector<float>{3, 4}));
  // Leniency covers the two lists only: a bins value that is no integer fails the whole read.
  exec("UPDATE waveform_peaks SET bins = 2.5");
  EXPECT_EQ(get_waveform_peaks("t").error(), "Invalid column type Real at index: 0, name: bins");
}

}  // namespace
}  // namespace zel::db
