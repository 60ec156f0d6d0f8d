// The folder rules: APPDATA first, then the XDG data folder.
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include "tests/temp_dir.hpp"

namespace zel::platform {
namespace {

using Opt = std::optional<std::string>;

// Each row gives the three variables, then the expected data and local folders. The "relative/x"
// row lands in /h/.local/share because xdg() takes the variable only when its path is absolute.
TEST(Folders, DataFolderFollowsAppDataThenXdg) {
  struct Case {
    Opt appdata, xdg, home;
    Opt data, local;
  } cases[] = {
      {"/ad", "/xdg", "/h", "/ad", "/xdg"},
      {"", "/xdg", "/h", "", "/xdg"},  // set but empty still wins, as the variable says
      {std::nullopt, "/xdg", "/h", "/xdg", "/xdg"},
      {std::nullopt, std::nullopt, "/h", "/h/.local/share", "/h/.local/share"},
      {std::nullopt, "relative/x", "/h", "/h/.local/share", "/h/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::EnvGuard a("APPDATA", c.appdata), x("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    auto d = data_folder();
    auto l = local_data_folder();
    // Comparing optional strings keeps an empty path apart from no path: the second row expects ""
    // and the last expects nullopt.
    EXPECT_EQ(d ? Opt(d->string()) : std::nullopt, c.data) << c.appdata.value_or("-") << " " << c.xdg.value_or("-");
    EXPECT_EQ(l ? Opt(l->string()) : std::nullopt, c.local);
  }
}

TEST(Folders, AppFoldersAreNamedAfterTheIdentifier) {
  // APPDATA and XDG_DATA_HOME differ here so that the roaming and local entries can be told apart,
  // and the unset cache variable sends that entry through HOME.
  test::EnvGuard a("APPDATA", "/roam"), x("XDG_DATA_HOME", "/data"), c("XDG_CONFIG_HOME", "/conf"),
      k("XDG_CACHE_HOME", std::nullopt), h("HOME", "/home/u");
  std::vector<std::string> got;
  for (const auto& p : app_folders()) got.push_back(p.string());
  EXPECT_EQ(got, (std::vector<std::string>{"/roam/com.zelii.app", "/data/com.zelii.app", "/conf/com.zelii.app",
                                           "/home/u/.cache/com.zelii.app", "/data/com.zelii.app/logs"}));
  // The log folder follows XDG_DATA_HOME even while APPDATA is set.
  EXPECT_EQ(log_folder()->string(), "/data/com.zelii.app/logs");
}

}  // namespace
}  // namespace zel::platform
