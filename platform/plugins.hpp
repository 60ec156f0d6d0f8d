// The framework plug-in commands the page may call ("plugin:fs|read_file", "plugin:event|listen").
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "hosts/host.hpp"

namespace zel::platform {

inline bool is_plugin_name(std::string_view name) { return name.starts_with("plugin:"); }

// Runs one admitted plug-in command. File-system reads are limited to app_folders(); a key
// that no handler serves answers not_found_text(key).
Reply run_plugin(std::string_view key, const nlohmann::json& args);

}  // namespace zel::platform
