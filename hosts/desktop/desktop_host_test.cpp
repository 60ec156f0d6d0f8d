// Which pages the bridge serves and which dropped items become paths.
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

}  // namespace
}  // namespace zel::desktop
