// The program's compiled-in configuration: identity, the window "main", the embedded interface files
// and the grants of the page's plug-in calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.hpp"
#include "hosts/host.hpp"

namespace zel::config {

inline constexpr std::string_view kProductName = "ZEL-II";
inline constexpr std::string_view kVersion = "2.2.0";
inline constexpr std::string_view kIdentifier = "com.zelii.app";
inline constexpr std::string_view kDevUrl = "http://localhost:5173/";
inline constexpr std::string_view kMainWindowLabel = "main";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with no leading zeros.
Result<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "ZEL-II";
  int width = 1200;
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  bool center = true;
  bool devtools = true;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool drag_drop = true;
  bool fullscreen = false;
  bool maximized = false;
};

struct ProgramConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string frontend_dist = "../dist";
  std::string dev_url;
  std::vector<std::string> icons;
  // The program adds no content-security policy and no prototype freezing to its pages.
  std::optional<std::string> csp;
  bool freeze_prototype = false;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The default window icon: 32 x 32 RGBA, rows top to bottom.
inline constexpr int kIconSize = 32;
std::span<const std::uint8_t> window_icon_rgba();

// ---- embedded interface files ----

struct StoredAsset {
  std::string_view key;
  std::string_view stored;  // the Brotli stream, not the plain bytes
};

// The plain bytes of the file with exactly this key (case matters), decompressed on every call.
std::optional<std::string> get(std::string_view key);
// Every file in table order (sorted by key), with its compressed bytes.
std::span<const StoredAsset> entries();
// The script hashes ("'sha256-<base64>'") of the .js files in key order; no page adds its own.
std::vector<std::string> script_hashes(std::string_view page);

// The keys a request path is tried as, in order (the last is always "/index.html").
std::vector<std::string> candidate_keys(std::string_view request_path);
// Content type of a file by its extension.
std::string content_type_for(std::string_view key);

std::unique_ptr<AssetResolver> make_asset_resolver();

// ---- plug-in grants ----

struct GrantEntry {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> command_scope;
  bool local = true;           // the program's own page
  std::string remote_pattern;  // when !local
};

struct ScopeLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct ResolvedAccess {
  std::map<std::string, std::vector<GrantEntry>> allowed;
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;
  bool app_permissions = false;
};

const ResolvedAccess& resolved_access();
std::unique_ptr<PluginGate> make_plugin_gate();

// Glob match of a window label against a pattern ("*", "?" and literal text).
bool glob_match(std::string_view pattern, std::string_view text);

// ---- the whole context ----

struct AppContext {
  ProgramConfig config;
  PackageIdentity identity;
  std::span<const std::uint8_t> window_icon;
  std::unique_ptr<PluginGate> gate;
  std::unique_ptr<AssetResolver> assets;
};

// Built once at start; fails only when a built-in constant does not parse.
Result<AppContext> generate_context();

}  // namespace zel::config
