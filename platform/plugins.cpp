// Handlers of the framework plug-in commands: scoped file-system reads and listener numbers.
#include "platform/plugins.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>

#include "model/files.hpp"
#include "model/io_error.hpp"
#include "model/text.hpp"
#include "platform/folders.hpp"
#include "platform/scoped_fs.hpp"

namespace zel::platform {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
Reply fail(std::string text) { return Reply{false, std::move(text)}; }
// dump() throws on text that is not valid UTF-8, so callers must check or convert file contents
// and names before they get here.
Reply ok(const json& v) { return Reply{true, v.dump()}; }

// The shape is checked before get<std::string>(), so a missing or non-text path becomes an error
// reply and not a JSON exception. What comes back is the resolved path, and the file calls use
// that, not the page's own spelling.
Result<fs::path> path_arg(const json& args) {
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
    return err("invalid args `path`: expected a text");
  return admit_path(args["path"].get<std::string>(), app_folders());
}

Reply fs_call(std::string_view cmd, const json& args) {
  // Admission comes before the command is looked at, so no branch below can touch a path outside
  // the application's folders, and an unknown command with a bad path reports the path.
  auto p = path_arg(args);
  if (!p) return fail(p.error());
  std::error_code ec;
  // An error while looking is dropped: a path that cannot be examined answers false.
  if (cmd == "exists") return ok(fs::exists(*p, ec));
  if (cmd == "read_file") {
    auto data = read_file(*p);
    if (!data) return fail(data.error());
    // Bytes travel as a list of numbers, the framework's JSON form of a byte buffer.
    json bytes = json::array();
    for (unsigned char c : *data) bytes.push_back(c);
    return ok(bytes);
  }
  if (cmd == "read_text_file") {
    auto data = read_file(*p);
    if (!data) return fail(data.error());
    if (!is_valid_utf8(*data)) return fail("stream did not contain valid UTF-8");
    return ok(*data);
  }
  if (cmd == "read_dir") {
    json entries = json::array();
    fs::directory_iterator it(*p, ec), end;
    if (ec) return fail(os_error_text(ec));
    for (; it != end; it.increment(ec)) {
      if (ec) return fail(os_error_text(ec));
      // Type queries get their own error code, so an entry whose type cannot be read is still
      // listed, with false flags. The first two follow links: a link to a folder has both
      // isDirectory and isSymlink true.
      std::error_code e2;
      entries.push_back({{"name", to_utf8_lossy(it->path().filename().string())},
                         {"isDirectory", it->is_directory(e2)},
                         {"isFile", it->is_regular_file(e2)},
                         {"isSymlink", it->is_symlink(e2)}});
    }
    return ok(entries);
  }
  if (cmd == "mkdir") {
    bool recursive =
        args.contains("options") && args["options"].is_object() && args["options"].value("recursive", false);
    if (recursive) {
      fs::create_directories(*p, ec);
    } else {
      bool made = fs::create_directory(*p, ec);
      // create_directory returns false without an error when the folder already exists. That
      // counts as a failure here, while the recursive form accepts an existing folder.
      if (!ec && !made) ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) return fail(os_error_text(ec));
    return ok(nullptr);
  }
  return fail(not_found_text("plugin:fs|" + std::string(cmd)));
}
}  // namespace

Reply run_plugin(std::string_view key, const json& args) {
  constexpr std::string_view kFs = "plugin:fs|";
  if (key.starts_with(kFs)) return fs_call(key.substr(kFs.size()), args);
  // Listeners live in the page's bridge; the native side only hands out their numbers.
  if (key == "plugin:event|listen") {
    // One counter serves all callers for the life of the process; being atomic, it never gives two
    // threads the same number.
    static std::atomic<long long> next{1};
    return ok(next++);
  }
  if (key == "plugin:event|unlisten") return ok(nullptr);
  return fail(not_found_text(key));
}

}  // namespace zel::platform
