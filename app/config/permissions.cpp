// The page's grants for the framework's plug-in commands, and the gate that admits calls by them.
#include <string>

#include "app/config/config.hpp"

namespace zel::config {
namespace {

// Every granted key once; the path commands are granted by two identical entries.
constexpr std::string_view kGranted[] = {
    "plugin:app|framework_version", "plugin:app|identifier", "plugin:app|name", "plugin:app|version",
    "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file", "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next", "plugin:fs|scope-app-index",
    "plugin:fs|scope-app-recursive",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup",
    "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors", "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|theme", "plugin:window|title",
};

// The bar is part of the prefix, so only the commands of the path plug-in itself match.
constexpr std::string_view kPathPrefix = "plugin:path|";

// Gives each granted key the same entry: window "main", local pages, no command scope. Nothing is
// put in the denied table, so a key that is not listed is refused simply by being absent.
ResolvedAccess build() {
  ResolvedAccess a;
  const GrantEntry entry{{std::string(kMainWindowLabel)}, {}, std::nullopt, true, {}};
  for (std::string_view key : kGranted) {
    auto& list = a.allowed[std::string(key)];
    list.push_back(entry);
    // The second, identical entry changes no decision, since one matching entry is enough for the
    // gate. It does count in the table's size: 99 keys, 8 of them for paths, make 107 entries.
    if (key.starts_with(kPathPrefix)) list.push_back(entry);
  }
  // The "fs" scope is present, but its allow and deny lists are both empty.
  a.global_scopes["fs"] = ScopeLists{};
  return a;
}

// An entry applies when both it and the call are local and at least one of its window patterns
// matches the label. An entry without window patterns applies to no window.
bool applies(const GrantEntry& e, std::string_view window_label, bool local) {
  // Remote pages never match: the program grants nothing to a remote context.
  if (!e.local || !local) return false;
  for (const auto& p : e.windows) {
    if (glob_match(p, window_label)) return true;
  }
  return false;
}

// The grants are resolved on the first plug-in call, not when the program starts: most one-shot
// calls make none.
class Gate final : public PluginGate {
 public:
  // Denials are looked at first, so one that applies wins over any grant. A denial for another
  // window does not end the search; the grants still decide. A key without an applicable grant is
  // refused.
  bool allowed(std::string_view key, std::string_view window_label, bool local) const override {
    const ResolvedAccess& access = resolved_access();
    const std::string k(key);
    if (auto d = access.denied.find(k); d != access.denied.end()) {
      for (const auto& e : d->second) {
        if (applies(e, window_label, local)) return false;
      }
    }
    auto it = access.allowed.find(k);
    if (it == access.allowed.end()) return false;
    for (const auto& e : it->second) {
      if (applies(e, window_label, local)) return true;
    }
    return false;
  }
};

}  // namespace

// Compares byte by byte, with case, and the whole text has to match. It needs no recursion,
// because on a mismatch it goes back only to the last star seen. For "a*b*c" and "abxc", the
// second star first takes nothing, c fails against x, the star then takes x, and c matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star starts by taking no characters; star and mark remember where to resume if that
      // proves too short.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and tries the rest of the pattern again from
      // there.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text that ends early fails here: "ma?n" against "man" uses the n for '?' and still has its own
  // n left.
  return p == pattern.size();
}

// The static local is built once, on the first call, even when several threads arrive together.
// Callers get a reference to that one table, valid until the program exits.
const ResolvedAccess& resolved_access() {
  static const ResolvedAccess access = build();
  return access;
}

// A gate has no state of its own, so gates share the one table, and making one does not build it.
std::unique_ptr<PluginGate> make_plugin_gate() { return std::make_unique<Gate>(); }

}  // namespace zel::config
