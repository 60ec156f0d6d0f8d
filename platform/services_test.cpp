// The system browser's address rule and the service seam with its doubles.
#include "platform/services.hpp"
#include "tests/doubles/services.hpp"

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

TEST(Services, OnlyHttpAndHttpsAddressesGoToTheBrowser) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://example.org/a?b#c", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zel://localhost/index.html", false},
      {"mailto:a@b.c", false},
      {"ftp://example.org/", false},
      {"/relative/path", false},
      {"http:no-host", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_url_refusal(c.url).empty(), c.allowed) << c.url;
  EXPECT_EQ(browser_url_refusal("file:///x"), "only http and https addresses open in the browser: file:///x");
  // The real opener applies the rule before asking the system.
  EXPECT_EQ(make_gio_opener()->open_url("file:///x").error(), browser_url_refusal("file:///x"));
}

TEST(Services, InstalledDoublesAreUsedUntilTheScopeEnds) {
  // A copy of the shared pointers, so installing the doubles does not change it and the end of the
  // test can compare against it.
  auto before = services();
  auto dialogs = std::make_shared<ScriptedDialogs>();
  auto opener = std::make_shared<RecordingOpener>();
  {
    ScopedServices scope{Services{dialogs, opener}};
    // Answers are used up in call order: the two paths go to open_files, and the empty list goes
    // to save_file, which turns it into nullopt.
    dialogs->push_answer({"/a", "/b"});
    dialogs->push_answer({});
    EXPECT_EQ(services().dialogs->open_files({{{"Audio", {"mp3"}}}, std::nullopt}),
              (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(services().dialogs->save_file({{}, "x.txt"}), std::nullopt);
    auto calls = dialogs->calls();
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, DialogKind::OpenFiles);
    EXPECT_EQ(calls[0].request.filters[0].extensions, std::vector<std::string>{"mp3"});
    EXPECT_EQ(calls[1].kind, DialogKind::Save);
    EXPECT_EQ(calls[1].request.file_name, "x.txt");
    EXPECT_TRUE(services().opener->open_url("https://a.b/").ok());
    EXPECT_FALSE(services().opener->open_url("file:///a").ok());
    // The refused file address is missing because the double applies the rule before it records.
    EXPECT_EQ(opener->urls(), std::vector<std::string>{"https://a.b/"});
  }
  // Compares pointers, so the very same objects must be back, not merely equivalent ones.
  EXPECT_EQ(services().dialogs, before.dialogs);
  EXPECT_EQ(services().opener, before.opener);
}

}  // namespace
}  // namespace zel::platform
