// What a host (desktop window, browser on loopback, one-shot) needs of the native core:
// requests by name with JSON arguments, one reply each, and events towards the page.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zel {

enum class Mode { Sync, Async };

// What the page sent: an arguments value, or raw bytes (which no argument can be read from).
struct Payload {
  bool bytes = false;
  nlohmann::json args = nlohmann::json::object();
};

struct Request {
  std::string name;
  Payload payload;
};

// ok: `body` is the result's compact JSON text. !ok: `body` is the error text itself.
struct Reply {
  bool ok = false;
  std::string body;
};
using ReplyFn = std::function<void(Reply)>;

// A reply's JSON text made a piece at a time, for a host that sends each piece on as it is made
// (a long list). The pieces together are the text the command answers with otherwise: one array,
// each piece ending where one of its elements ends, or with the array.
class ReplySource {
 public:
  virtual ~ReplySource() = default;
  // Appends the next piece to `out`: true while more follow, false with the last one given; an
  // error (its text) cuts the text short.
  virtual bool next(std::string& out, std::string& error) = 0;
};

// Where a host takes the pieces of a reply made on the command thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // False once nobody reads any more (the rest need not be made).
  virtual bool piece(std::string text) = 0;
  // After the last piece: no error, or the text of the one that cut the reply short.
  virtual void end(std::optional<std::string> error) = 0;
};
// Asked on the command thread once a source is open; nullptr when the host cannot take pieces now
// (the pieces then make one reply as usual).
using OpenSinkFn = std::function<std::shared_ptr<ReplySink>()>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // The source of a synchronous command that can answer piece by piece, opened (its first reading
  // done) on the command thread: nullptr when the command cannot, or when opening failed, which
  // sets `failed` and the `error` that then answers the call.
  virtual std::unique_ptr<ReplySource> open_source(const Request&, std::string& error, bool& failed) {
    (void)error;
    failed = false;
    return nullptr;
  }
  // False when the name is unknown: nothing is replied, the host answers not_found_text().
  // Synchronous commands reply before this returns; asynchronous ones reply later from a task.
  virtual bool invoke(Request req, ReplyFn reply) = 0;
  // Mode of a command, or nullopt for an unknown name.
  virtual std::optional<Mode> mode_of(std::string_view name) const = 0;
};

// The framework's text for a name that no table holds.
inline std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// One file of the embedded interface, ready to serve.
struct ServedAsset {
  std::string bytes;
  std::string content_type;
};

class AssetResolver {
 public:
  virtual ~AssetResolver() = default;
  // Maps a request path ("/", "/transcripts/abc", "/assets/x.js") to a file of the interface,
  // with the fallbacks to the page; nullopt only when nothing matches.
  virtual std::optional<ServedAsset> resolve(std::string_view request_path) const = 0;
};

// Admission of the page's calls to the framework's plug-in commands ("plugin:fs|read_file").
class PluginGate {
 public:
  virtual ~PluginGate() = default;
  // True when `key` is granted to a page of the window `window_label`; `local` is true for the
  // program's own page (not a remote one).
  virtual bool allowed(std::string_view key, std::string_view window_label, bool local) const = 0;
};

// The framework's plug-in commands ("plugin:fs|read_file"): the page's grants admit them.
inline bool is_plugin_name(std::string_view name) { return name.starts_with("plugin:"); }

// The refusal text of a plug-in call that no grant admits.
inline std::string not_allowed_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

// What a host hands to the page at start (as window.__ZEL_HOST__).
struct HostInfo {
  int file_server_port = 17620;
  std::string file_server_token;
  std::string file_server_error;  // why there is no file server (the page says it), or empty
};

}  // namespace zel
