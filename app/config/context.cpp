// The application context: identity, the window "main", the window icon, and the assembled context.
#include <array>
#include <charconv>

#include "app/config/config.hpp"

namespace zel::config {
namespace {

// Capital letters four columns by seven rows, drawn twice as large on the icon.
constexpr std::array<std::string_view, 7> kGlyphZ = {"####", "...#", "..#.", ".##.", ".#..", "#...", "####"};
// Each glyph must keep seven rows of four characters: make_icon reads exactly those cells, and
// only '#' paints.
constexpr std::array<std::string_view, 7> kGlyphE = {"####", "#...", "#...", "###.", "#...", "#...", "####"};
constexpr std::array<std::string_view, 7> kGlyphL = {"#...", "#...", "#...", "#...", "#...", "#...", "####"};

// Fills the square with the opaque background colour, then paints Z, E and L over it in white.
// Pixels are four bytes, R, G, B, A, row by row from the top.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  for (int i = 0; i < kIconSize * kIconSize; ++i) {
    px[i * 4 + 0] = 0x8b;
    px[i * 4 + 1] = 0x12;
    px[i * 4 + 2] = 0x12;
    px[i * 4 + 3] = 0xff;
  }
  const std::array<const std::array<std::string_view, 7>*, 3> glyphs = {&kGlyphZ, &kGlyphE, &kGlyphL};
  // With a 32-pixel icon the three letters take 3 * 8 + 2 * 2 = 28 columns and 14 rows, so kLeft
  // is 2 and kTop is 9. The letters start at columns 2, 12 and 22.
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
            // Alpha is left alone because the fill above already set it to 0xff.
            px[i + 0] = px[i + 1] = px[i + 2] = 0xff;
          }
        }
      }
    }
  }
  return px;
}

// Being constexpr, the icon is drawn while compiling, so an index outside a glyph or the pixel
// array stops the build instead of corrupting memory at run time.
constexpr auto kIcon = make_icon();

// Accepts plain decimal digits only: "0" passes, "02" fails on its leading zero, "2x" because
// parsing stops before the end, and a number beyond 64 bits through the error code.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run and
// nobody frees it.
std::span<const std::uint8_t> window_icon_rgba() { return kIcon; }

// Builds the icon file in memory, integers low byte first: a 6-byte file header, a 16-byte
// directory entry, then a 40-byte bitmap header, the colour rows and the mask.
std::string favicon_ico() {
  constexpr std::uint32_t kPixels = kIconSize * kIconSize * 4;
  constexpr std::uint32_t kMask = kIconSize * 4;  // one bit a pixel, rows padded to 32 bits
  constexpr std::uint32_t kHeader = 40;
  std::string out;
  const auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xffff));
    u16(static_cast<std::uint16_t>(v >> 16));
  };
  u16(0), u16(1), u16(1);  // an icon file with one image
  out.push_back(static_cast<char>(kIconSize)), out.push_back(static_cast<char>(kIconSize));
  out.push_back(0), out.push_back(0);
  // The image size is 40 + 4096 + 128 = 4264 bytes, and the image starts at offset 22, right after
  // the two headers.
  u16(1), u16(32), u32(kHeader + kPixels + kMask), u32(6 + 16);
  // The bitmap's height counts the colour rows and the mask rows.
  u32(kHeader), u32(kIconSize), u32(2 * kIconSize), u16(1), u16(32), u32(0), u32(kPixels + kMask);
  u32(0), u32(0), u32(0), u32(0);
  for (int y = kIconSize - 1; y >= 0; --y) {  // bottom row first
    for (int x = 0; x < kIconSize; ++x) {
      const std::uint8_t* p = &kIcon[(y * kIconSize + x) * 4];
      // The bitmap stores blue, green, red, alpha, while kIcon holds red first, hence the swapped
      // indexes.
      out.push_back(static_cast<char>(p[2])), out.push_back(static_cast<char>(p[1]));
      out.push_back(static_cast<char>(p[0])), out.push_back(static_cast<char>(p[3]));
    }
  }
  out.append(kMask, '\0');  // the alpha channel already says what shows
  return out;
}

// Cuts the build part off first, then the pre-release, so a dash after the plus stays in the
// build: "1.0.0+a-b" has build "a-b" and no pre-release.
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
  // The scheme alone is 7 characters, so at least one more must follow it.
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
