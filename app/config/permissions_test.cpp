// The page's plug-in grants: what the window "main" may call, and what everyone else may not.
#include <gtest/gtest.h>

#include "app/config/config.hpp"

namespace {

// Checks the resolved grant table and the gate that reads it. The first test walks the table
// itself, so an added or dropped grant shows up in the counts. The next ones ask a gate about
// keys, window labels and remote pages, and the last ones check the refusal text and the pattern
// matcher alone. A deliberate change to the grants therefore needs the totals and the key cases
// here changed with it.
TEST(PluginGrants, TableHoldsEveryDefaultCommandOnce) {
  const auto& a = zel::config::resolved_access();
  std::size_t entries = 0;
  for (const auto& [key, list] : a.allowed) {
    entries += list.size();
    EXPECT_EQ(list.size(), key.starts_with("plugin:path|") ? 2u : 1u) << key;
    for (const auto& e : list) {
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.command_scope.has_value());
      EXPECT_TRUE(e.local);
    }
  }
  EXPECT_EQ(a.allowed.size(), 99u);
  // One entry for each of the 99 keys and a second one for the 8 path keys.
  EXPECT_EQ(entries, 107u);
  EXPECT_TRUE(a.denied.empty());
  EXPECT_TRUE(a.command_scopes.empty());
  ASSERT_EQ(a.global_scopes.size(), 1u);
  EXPECT_TRUE(a.global_scopes.at("fs").allow.empty());
  EXPECT_TRUE(a.global_scopes.at("fs").deny.empty());
  EXPECT_FALSE(a.app_permissions);
}

// Beside commands that are not granted, the refused cases hold near misses of granted keys: a
// hyphen for the underscore, capitals in the plug-in name, a missing "plugin:" and an empty key.
// Lookup is by the exact key.
TEST(PluginGrants, MainWindowIsAdmittedOnlyForGrantedKeys) {
  const std::pair<const char*, bool> cases[] = {
      {"plugin:fs|read_file", true},        {"plugin:fs|exists", true},
      {"plugin:fs|read_dir", true},         {"plugin:fs|mkdir", true},
      {"plugin:event|listen", true},        {"plugin:event|unlisten", true},
      {"plugin:window|title", true},        {"plugin:dialog|open", true},
      {"plugin:path|join", true},           {"plugin:window|internal_toggle_maximize", true},
      {"plugin:fs|write_text_file", false}, {"plugin:fs|write_file", false},
      {"plugin:fs|remove", false},          {"plugin:fs|rename", false},
      {"plugin:fs|copy_file", false},       {"plugin:fs|truncate", false},
      {"plugin:log|log", false},            {"plugin:window|set_title", false},
      {"plugin:window|close", false},       {"plugin:webview|print", false},
      {"plugin:app|app_hide", false},       {"plugin:fs|read-file", false},
      {"plugin:FS|read_file", false},       {"fs|read_file", false},
      {"get_transcript", false},            {"", false},
  };
  auto gate = zel::config::make_plugin_gate();
  for (const auto& [key, ok] : cases) EXPECT_EQ(gate->allowed(key, "main", true), ok) << key;
}

TEST(PluginGrants, OtherWindowsAndRemotePagesAreRefused) {
  auto gate = zel::config::make_plugin_gate();
  // The grant's pattern "main" has no wildcard, so a longer, shorter or differently capitalised
  // label must fail.
  for (const char* label : {"other", "Main", "main2", "mai", ""}) {
    EXPECT_FALSE(gate->allowed("plugin:fs|read_file", label, true)) << label;
  }
  // The key and the window are granted here; only the remote flag causes the refusal.
  EXPECT_FALSE(gate->allowed("plugin:fs|read_file", "main", false));
  EXPECT_FALSE(gate->allowed("plugin:path|join", "main", false));
}

TEST(PluginGrants, RefusalNamesTheKeyAsInvoked) {
  EXPECT_EQ(zel::not_allowed_text("plugin:fs|remove"), "Command plugin:fs|remove not allowed by ACL");
}

// Covers a star that takes nothing, a '?' that needs exactly one character, and patterns where an
// earlier star match has to be widened.
TEST(PluginGrants, WindowPatternsAreGlobs) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true}, {"main", "main ", false}, {"m*", "main", true}, {"*", "", true},
      {"ma?n", "main", true}, {"ma?n", "man", false},   {"*n", "main", true}, {"a*b*c", "abxc", true}, {"a*b*c", "acb", false},
  };
  for (const auto& [p, t, ok] : cases) EXPECT_EQ(zel::config::glob_match(p, t), ok) << p << " " << t;
}

}  // namespace
