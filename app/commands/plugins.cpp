// The framework plug-in commands the page may call ("plugin:fs|read_file", "plugin:event|listen"):
// entries of the same table as the program's own, so their arguments decode, and fail, alike.
// Each host admits them through the page's grants first.
#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/commands/commands.hpp"
#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/text.hpp"
#include "platform/folders.hpp"
#include "platform/scoped_fs.hpp"

namespace zel::app {
namespace fs = std::filesystem;

namespace {

// The "options" of plugin:fs|mkdir: true when it asks for the missing parents too.
struct MkdirOptions {
  std::string_view key = "options";
  using type = bool;
  static constexpr std::string_view kind = "optional mkdir options";
  Result<bool> decode(const arg::Context& c) const {
    const json::Value* v = c.payload.bytes ? nullptr : detail::lookup(c.payload, key);
    if (!v || !v->is_object()) return false;
    auto r = v->find("recursive");
    return r != v->end() && r->is_boolean() && r->get<bool>();
  }
};

// The page reads only inside the program's own folders.
Result<fs::path> admitted(const std::string& path) { return platform::admit_path(path, platform::app_folders()); }


}  // namespace

void add_plugin_commands(CommandTable& t) {
  t.sync(
      "plugin:fs|exists",
      [](std::string path) -> Result<json::Value> {
        ZEL_TRY(p, admitted(path));
        std::error_code ec;
        return json::Value(fs::exists(p, ec));
      },
      arg::Text{"path"});
  t.sync(
      "plugin:fs|read_file",
      [](std::string path) -> Result<json::Value> {
        ZEL_TRY(p, admitted(path));
        ZEL_TRY(data, read_file(p));
        // Bytes travel as a list of numbers, the framework's JSON form of a byte buffer.
        json::Value bytes = json::Value::array();
        for (unsigned char c : data) bytes.push_back(c);
        return bytes;
      },
      arg::Text{"path"});
  t.sync(
      "plugin:fs|read_text_file",
      [](std::string path) -> Result<json::Value> {
        ZEL_TRY(p, admitted(path));
        ZEL_TRY(data, read_file(p));
        if (!is_valid_utf8(data)) return err("stream did not contain valid UTF-8");
        return json::Value(std::move(data));
      },
      arg::Text{"path"});
  t.sync(
      "plugin:fs|read_dir",
      [](std::string path) -> Result<json::Value> {
        ZEL_TRY(p, admitted(path));
        json::Value entries = json::Value::array();
        std::error_code ec;
        fs::directory_iterator it(p, ec), end;
        if (ec) return err(os_error_text(ec));
        for (; it != end; it.increment(ec)) {
          if (ec) return err(os_error_text(ec));
          std::error_code e2;
          entries.push_back({{"name", to_utf8_lossy(it->path().filename().string())},
                             {"isDirectory", it->is_directory(e2)},
                             {"isFile", it->is_regular_file(e2)},
                             {"isSymlink", it->is_symlink(e2)}});
        }
        return entries;
      },
      arg::Text{"path"});
  t.sync(
      "plugin:fs|mkdir",
      [](std::string path, bool recursive) -> Status {
        ZEL_TRY(p, admitted(path));
        std::error_code ec;
        if (recursive) {
          fs::create_directories(p, ec);
        } else {
          bool made = fs::create_directory(p, ec);
          if (!ec && !made) ec = std::make_error_code(std::errc::file_exists);
        }
        if (ec) return err(os_error_text(ec));
        return {};
      },
      arg::Text{"path"}, MkdirOptions{});
  // Listeners live in the page's bridge; the native side only hands out their numbers.
  t.sync("plugin:event|listen", []() -> Result<json::Value> {
    static std::atomic<long long> next{1};
    return json::Value(next++);
  });
  t.sync("plugin:event|unlisten", []() -> Status { return {}; });
}

}  // namespace zel::app
