// Which pages the bridge serves, which dropped items become paths, and when a drag hands them over.
#include "hosts/desktop/desktop_host.hpp"

#include <gtest/gtest.h>

namespace zel::desktop {
namespace {

TEST(DesktopHost, OwnPagesAreThoseOfTheAppSchemeOnLocalhost) {
  struct Case {
    std::string uri;
    bool own;
  } cases[] = {
      {"zel://localhost/index.html", true},
      {"zel://localhost/transcripts/1", true},
      {"zel://localhost.evil/index.html", false},
      {"zel://other/index.html", false},
      {"zel:localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri), c.own) << c.uri;
}

TEST(DesktopHost, DroppedFilesBecomeLocalPaths) {
  EXPECT_EQ(dropped_paths({"file:///home/u/Court%20Day%201.wav", "https://example.org/a.wav", "file:///tmp/%C3%A9.zel",
                           "file://otherhost/share/x.wav", "file://localhost/tmp/l.mp3", "not a uri"}),
            (std::vector<std::string>{"/home/u/Court Day 1.wav", "/tmp/\xc3\xa9.zel", "/tmp/l.mp3"}));
}

TEST(DesktopHost, DragsHandOverTheirPathsOnlyWhenDroppedAndOnce) {
  int a = 0, b = 0;  // two drag contexts
  const std::vector<std::string> uris{"file:///r/one.wav", "https://example.org/x.wav"};
  const std::vector<std::string> one{"/r/one.wav"};

  // The data comes on entering; a drag that leaves without a drop hands out nothing, and its data
  // is not handed out later with another drag's release.
  DropTracker passing;
  EXPECT_EQ(passing.data(&a, uris), std::nullopt);
  EXPECT_EQ(passing.data(&b, {"file:///r/two.mp3"}), std::nullopt);
  EXPECT_EQ(passing.drop(&b), (std::vector<std::string>{"/r/two.mp3"}));
  EXPECT_EQ(passing.drop(&b), std::nullopt);

  // Released before its data arrived: the paths go out with the data.
  DropTracker early;
  EXPECT_EQ(early.drop(&a), std::nullopt);
  EXPECT_EQ(early.data(&a, uris), one);
  EXPECT_EQ(early.data(&a, uris), std::nullopt);

  // Data fetched again for the same drag (other targets, repeated entry) still makes one drop.
  DropTracker twice;
  EXPECT_EQ(twice.data(&a, {"file:///r/old.wav"}), std::nullopt);
  EXPECT_EQ(twice.data(&a, uris), std::nullopt);
  EXPECT_EQ(twice.drop(&a), one);
  EXPECT_EQ(twice.drop(&a), std::nullopt);
}

}  // namespace
}  // namespace zel::desktop
