// The compiled-in context: identity, the one window and its icon.
#include <gtest/gtest.h>

#include "app/config/config.hpp"

namespace {

// Checks the assembled context, the icon pixels and the version parser through the public
// functions of the configuration. The first test reads identity, window settings, gate and assets
// from one generated context. The others call the icon and parser functions directly, so a failure
// there points at the part and not at the assembly.
TEST(AppContext, CarriesIdentityAndTheMainWindow) {
  auto ctx = zel::config::generate_context();
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(ctx->config.product_name, "ZEL-II");
  EXPECT_EQ(ctx->config.version, "2.2.0");
  EXPECT_EQ(ctx->config.identifier, "com.zelii.app");
  EXPECT_EQ(ctx->identity.version.major, 2u);
  EXPECT_EQ(ctx->identity.version.minor, 2u);
  EXPECT_EQ(ctx->identity.version.patch, 0u);
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const auto& w = ctx->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "ZEL-II");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 600));
  EXPECT_TRUE(w.center && w.devtools && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(ctx->config.csp.has_value());
  EXPECT_FALSE(ctx->config.freeze_prototype);
  ASSERT_TRUE(ctx->gate && ctx->assets);
  EXPECT_TRUE(ctx->gate->allowed("plugin:fs|read_file", "main", true));
  EXPECT_TRUE(ctx->assets->resolve("/").has_value());
}

// Sorts the 1024 pixels into white and red; the two counts must add up to the total, so a pixel of
// another colour fails the test.
TEST(AppContext, WindowIconIsOpaqueWhiteOnRed) {
  const auto px = zel::config::window_icon_rgba();
  ASSERT_EQ(px.size(), 4096u);
  std::size_t white = 0, red = 0;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(px[i + 3], 0xff);
    if (px[i] == 0xff && px[i + 1] == 0xff && px[i + 2] == 0xff) ++white;
    // The background 8b 12 12 meets these bounds, and white cannot, since its green is 0xff.
    if (px[i] > 0x60 && px[i + 1] < 0x30 && px[i + 2] < 0x30) ++red;
  }
  EXPECT_EQ(white + red, 1024u);
  // The glyphs have 14, 15 and 10 filled cells, each drawn as 2 by 2 pixels: 39 * 4 = 156.
  EXPECT_GT(white, 100u);
  // The letters are centred: the first and last columns are background.
  for (int y = 0; y < 32; ++y) {
    // Green alone tells the two colours apart: 0x12 in the background, 0xff in the letters.
    EXPECT_NE(px[(y * 32) * 4 + 1], 0xff);
    EXPECT_NE(px[(y * 32 + 31) * 4 + 1], 0xff);
  }
}

TEST(AppContext, VersionsParseStrictly) {
  const std::pair<const char*, bool> cases[] = {
      {"2.2.0", true},   {"10.0.1-rc.1+b5", true}, {"2.2", false}, {"2.2.0.1", false},
      {"02.2.0", false}, {"2.x.0", false},         {"", false},    {"2.2.0-", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(zel::config::parse_semver(text).ok(), ok) << text;
  auto v = zel::config::parse_semver("10.0.1-rc.1+b5");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "b5");
}

}  // namespace
