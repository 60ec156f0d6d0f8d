// The browser host: the page, its commands and its events over HTTP on 127.0.0.1, for a browser
// that holds the per-run token.
//
// What the page sees:
//   GET  /?token=T      the page (any path: the asset resolver decides). Every request carries the
//                       token: in the path (/t/T/... stands for /...), the query or the header
//                       X-Zel-Token. No cookie is set: browsers send a loopback cookie to every port.
//                       A page carries window.__ZEL_HOST__ = {kind: "browser", base: "/t/T",
//                       fileServer: {port, token}}, moves itself under `base` and makes every
//                       address of its own under it.
//   POST /ipc/NAME      body: the JSON arguments; answer {"ok":true,"body":REPLY} or {"ok":false,"error":TEXT}.
//   GET  /events        server-sent events, each `data: {"event": NAME, "payload": PAYLOAD}`.
// Every request needs Host 127.0.0.1:PORT or localhost:PORT; commands and the event stream also an
// Origin that is absent or the page's own. Anything else gets 403. No answer may be shown in a frame
// of another page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/events.hpp"
#include "model/result.hpp"
#include "hosts/host.hpp"
#include "platform/connection_cap.hpp"

namespace zel::browser {

// The verdict on a request's Host, token and Origin.
enum class Access { Allowed, Forbidden };

// The folder whose first name is the token: /t/TOKEN/REST.
inline constexpr std::string_view kTokenPrefix = "/t/";

struct RequestFacts {
  std::string_view method;
  std::string_view host;    // Host header
  std::string_view origin;  // Origin header, empty when absent
  bool has_origin = false;
  std::string_view path_token;    // the token's folder of the path, empty when absent
  std::string_view token_header;  // X-Zel-Token header
  std::string_view query_token;   // "token" of the query, empty when absent
  bool needs_origin = false;  // commands and the event stream
};

Access check_access(const RequestFacts& r, uint16_t port, std::string_view token);

// 32 hexadecimal characters from the system's random source.
Result<std::string> new_token();

// The token of a path under kTokenPrefix, with `path` left as the rest ("/" when nothing follows);
// empty and `path` untouched otherwise.
std::string_view take_path_token(std::string_view& path);

// `html` with its root addresses moved under the token's folder and a script that sets
// window.__ZEL_HOST__ inserted before </head>.
std::string inject_host_script(std::string html, const HostInfo& info, std::string_view token);

class BrowserHost {
 public:
  BrowserHost(CommandHandler& handler, const AssetResolver& assets, const PluginGate& gate, HostInfo info);
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Binds 127.0.0.1:port (0 = a free port) and serves on a thread of its own.
  Status start(uint16_t port, platform::ServerLimits limits = default_limits());
  static platform::ServerLimits default_limits();
  uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string url() const;
  // What the page is told at load (the file server's port and token).
  void set_host_info(HostInfo info);
  // Sends events to every open event stream; usable from any thread.
  EventSink& events();
  // Serves until SIGINT or SIGTERM, or until stop().
  void wait();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel::browser
