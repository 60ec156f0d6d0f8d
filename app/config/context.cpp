// The application context: identity, the window "main", the window icon, and the assembled context.
#include <array>
#include <charconv>

#include "app/config/config.hpp"

namespace zel::config {
namespace {

// Capital letters four columns by seven rows, drawn twice as large on the icon.
constexpr std::array<std::string_view, 7> kGlyphZ = {"####", "...#", "..#.", ".##.", ".#..", "#...", "####"};
constexpr std::array<std::string_view, 7> kGlyphE = {"####", "#...", "#...", "###.", "#...", "#...", "####"};
constexpr std::array<std::string_view, 7> kGlyphL = {"#...", "#...", "#...", "#...", "#...", "#...", "####"};

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  for (int i = 0; i < kIconSize * kIconSize; ++i) {
    px[i * 4 + 0] = 0x8b;
    px[i * 4 + 1] = 0x12;
    px[i * 4 + 2] = 0x12;
    px[i * 4 + 3] = 0xff;
  }
  const std::array<const std::array<std::string_view, 7>*, 3> glyphs = {&kGlyphZ, &kGlyphE, &kGlyphL};
  constexpr int kScale = 2, kGap = 2, kLeft = (kIconSize - (3 * 4 * kScale + 2 * kGap)) / 2,
                kTop = (kIconSize - 7 * kScale) / 2;
  for (int g = 0; g < 3; ++g) {
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 4; ++col) {
        if ((*glyphs[g])[row][col] != '#') continue;
        for (int dy = 0; dy < kScale; ++dy) {
          for (int dx = 0; dx < kScale; ++dx) {
            const int x = kLeft + g * (4 * kScale + kGap) + col * kScale + dx;
            const int y = kTop + row * kScale + dy;
            const int i = (y * kIconSize + x) * 4;
            px[i + 0] = px[i + 1] = px[i + 2] = 0xff;
          }
        }
      }
    }
  }
  return px;
}

constexpr auto kIcon = make_icon();

bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::span<const std::uint8_t> window_icon_rgba() { return kIcon; }

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (v.build.empty()) return err("invalid version: " + std::string(text));
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (v.pre.empty()) return err("invalid version: " + std::string(text));
  }
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !parse_number(core.substr(0, d1), v.major) ||
      !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) || !parse_number(core.substr(d2 + 1), v.patch)) {
    return err("invalid version: " + std::string(text));
  }
  return v;
}

Result<AppContext> generate_context() {
  AppContext ctx;
  ProgramConfig& c = ctx.config;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  WindowConfig w;
  w.title = c.product_name;
  c.windows.push_back(w);
  if (!kDevUrl.starts_with("http://") || kDevUrl.size() <= 7) return err("invalid development URL");
  c.dev_url = std::string(kDevUrl);
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  ctx.assets = make_asset_resolver();
  ZEL_TRY(version, parse_semver(kVersion));
  ctx.identity = PackageIdentity{c.product_name, version, "you", "A desktop workbench", "app"};
  ctx.window_icon = window_icon_rgba();
  ctx.gate = make_plugin_gate();
  return ctx;
}

}  // namespace zel::config
