// The poll address, the device page and the browser rule.
#include "companion/link.hpp"

#include <gtest/gtest.h>

#include "platform/services.hpp"
#include "tests/doubles/services.hpp"

namespace zel::companion {
namespace {

// Covers the three public helpers of device linking that need no service: the poll address, the
// device page and the browser rule. The first two are compared as exact text, so port, letter case
// and slashes count. The browser test swaps in an opener that records addresses, which shows what
// would have been opened without starting a browser.
TEST(ResolvePollUrl, LoopbackAddressesMoveOntoTheBaseOthersStay) {
  struct Case {
    const char* base;
    const char* poll;
    const char* want;
  };
  // Letter case is folded only in scheme and host: "/Poll?Code=1" keeps its capitals. A base port
  // of 443 under https is dropped, 8443 is carried over. The base must parse even when the poll
  // address is usable by itself, as the "not a url" case shows.
  const Case cases[] = {
      {"https://quarn.example", "http://localhost:3000/api/auth/desktop/poll?code=AB",
       "https://quarn.example/api/auth/desktop/poll?code=AB"},
      {"https://quarn.example", "http://127.0.0.1:3000/p?x=1#f", "https://quarn.example/p?x=1#f"},
      {"https://quarn.example", "http://0.0.0.0/p", "https://quarn.example/p"},
      {"https://quarn.example", "http://[::1]:3000/p", "https://quarn.example/p"},
      {"https://quarn.example", "http://LocalHost:3000/p", "https://quarn.example/p"},
      {"http://127.0.0.1:8080", "http://localhost:3000/p", "http://127.0.0.1:8080/p"},
      {"https://quarn.example:443", "http://localhost:3000/p", "https://quarn.example/p"},
      {"https://quarn.example:8443", "http://localhost/p", "https://quarn.example:8443/p"},
      {"https://quarn.example", "HTTPS://Other.Example:443/Poll?Code=1", "https://other.example/Poll?Code=1"},
      {"https://quarn.example", "https://other.example", "https://other.example/"},
      {"https://quarn.example/", "/api/poll?code=1", "https://quarn.example/api/poll?code=1"},
      {"http://127.0.0.1:9000", "/api/poll?code=1", "http://127.0.0.1:9000/api/poll?code=1"},
      {"https://quarn.example", "", "https://quarn.example/api/auth/desktop/poll?code=C9"},
      {"https://quarn.example", "api/poll", "https://quarn.example/api/auth/desktop/poll?code=C9"},
      {"not a url", "https://other.example/p", "not a url/api/auth/desktop/poll?code=C9"},
      {"https://quarn.example", "http://127.0.0.1.evil.example/x", "https://quarn.example/api/auth/desktop/poll?code=C9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.poll);
    // "C9" can appear only through the fallback path, so it tells a fallback from an address taken
    // from the poll text.
    EXPECT_EQ(resolve_quarn_poll_url(c.base, c.poll, "C9"), c.want);
  }
}

TEST(DevicePage, TheCodeIsPercentEncoded) {
  EXPECT_EQ(device_page_url("https://q.example", "ABCD-1234"), "https://q.example/settings/devices?code=ABCD-1234");
  // The "&", "=" and "#" must be escaped, or the code would end early or spill into another
  // parameter or the fragment.
  EXPECT_EQ(device_page_url("https://q.example", "a b&c=d#e"),
            "https://q.example/settings/devices?code=a%20b%26c%3Dd%23e");
}

TEST(OpenBrowser, OnlyHttpAndHttpsAddressesAreOpened) {
  // The test keeps its own handle to the opener so that it can read the recorded addresses after
  // the calls.
  auto opener = std::make_shared<platform::RecordingOpener>();
  platform::ScopedServices scope({nullptr, opener});
  for (const char* bad : {"/etc/passwd", "file:///etc/passwd", "mailto:someone@example.com", "calc.exe",
                          "javascript:alert(1)", ""}) {
    auto s = quarn_open_browser(bad);
    ASSERT_FALSE(s.ok()) << bad;
    // rfind with position 0 is a prefix test; the reason after the prefix is left open.
    EXPECT_EQ(s.error().rfind("Could not open browser: ", 0), 0u) << s.error();
  }
  // The error text alone would not show that nothing was opened, so the record is checked too.
  EXPECT_TRUE(opener->urls().empty());
  ASSERT_TRUE(quarn_open_browser("https://quarn.example/admin").ok());
  ASSERT_TRUE(quarn_open_browser("http://127.0.0.1:3000/admin").ok());
  EXPECT_EQ(opener->urls(), (std::vector<std::string>{"https://quarn.example/admin", "http://127.0.0.1:3000/admin"}));
}

}  // namespace
}  // namespace zel::companion
