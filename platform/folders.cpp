// Folder rules of the Linux platform.
#include "platform/folders.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/glib_library.hpp"

namespace zel::platform {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// An XDG base folder: the variable when it holds an absolute path, otherwise HOME/fallback.
std::optional<fs::path> xdg(const char* var, const char* fallback) {
  if (auto v = env(var); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / fallback;
}
}  // namespace

std::optional<fs::path> data_folder() {
  if (auto v = env("APPDATA")) return fs::path(*v);
  return xdg("XDG_DATA_HOME", ".local/share");
}

Result<fs::path> app_data_dir() {
  auto base = data_folder();
  if (!base) return err("No APPDATA env");
  return *base / "ZelII";
}

std::optional<fs::path> local_data_folder() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> log_folder() {
  auto local = local_data_folder();
  if (!local) return std::nullopt;
  return *local / kAppIdentifier / "logs";
}

std::optional<fs::path> documents_folder() {
  std::error_code ec;
  // Without GLib there is no reading of the user's folder names: the home folder stands in.
  auto glib = glib_library();
  const char* docs = glib ? (*glib)->get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS) : nullptr;
  if (docs && fs::is_directory(docs, ec)) return fs::path(docs);
  auto home = env("HOME");
  if (home && !home->empty() && fs::is_directory(*home, ec)) return fs::path(*home);
  return std::nullopt;
}

std::vector<fs::path> app_folders() {
  std::vector<fs::path> out;
  auto add = [&](std::optional<fs::path> base) {
    if (base) out.push_back(*base / kAppIdentifier);
  };
  add(data_folder());
  add(local_data_folder());
  add(xdg("XDG_CONFIG_HOME", ".config"));
  add(xdg("XDG_CACHE_HOME", ".cache"));
  if (auto l = log_folder()) out.push_back(*l);
  return out;
}

}  // namespace zel::platform
