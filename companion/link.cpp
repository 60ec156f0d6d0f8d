// Device linking against the companion service.
#include "companion/link.hpp"

#include <arpa/inet.h>

#include <boost/url.hpp>

#include <fmt/format.h>

#include "model/text.hpp"
#include "platform/services.hpp"

namespace zel::companion {

namespace urls = boost::urls;

namespace {

// Chooses the poll address for device linking, builds the device page address and opens pages in
// the browser. resolve_quarn_poll_url parses the base and then the poll address: one on another
// host is kept, a loopback or host-less one is moved onto the base's origin, and what cannot be
// used gives way to the standard poll path under the base. Rebuilt addresses pass through
// serialise, so they share one spelling. quarn_open_browser only adds its wording to the failures
// of open_url_in_browser.
std::optional<uint16_t> default_port(std::string_view scheme) {
  std::string s = ascii_lower(scheme);
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool special(std::string_view scheme) {
  std::string s = ascii_lower(scheme);
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The host of an IPv6 address keeps its brackets here, hence "[::1]".
bool loopback_host(const urls::url_view& u) {
  std::string host = ascii_lower(u.encoded_host());
  if (host == "localhost" || host == "[::1]") return true;
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  return host == "127.0.0.1" || host == "0.0.0.0";
}

// The address as a browser writes it: lower-case scheme and host, no default port, "/" for an
// empty path of the web schemes.
std::string serialise(urls::url u) {
  u.set_scheme(ascii_lower(u.scheme()));
  if (u.host_type() == urls::host_type::name) u.set_encoded_host(ascii_lower(u.encoded_host()));
  if (u.has_port()) {
    auto d = default_port(u.scheme());
    if (d && u.port_number() == *d) u.remove_port();
  }
  if (u.has_authority() && u.encoded_path().empty() && special(u.scheme())) u.set_path_absolute(true);
  return std::string(u.buffer());
}

// An absolute URL, refusing what this URL parser splits wrongly: a host such as
// "127.0.0.1.example" comes back as an IPv4 host followed by a path without its "/".
std::optional<urls::url_view> parse_absolute(std::string_view text) {
  auto u = urls::parse_uri(text);
  if (!u) return std::nullopt;
  if (u->has_authority() && !u->encoded_path().empty() && u->encoded_path().front() != '/') return std::nullopt;
  return *u;
}

}  // namespace

std::string resolve_quarn_poll_url(std::string_view base, std::string_view poll_url, std::string_view code) {
  const std::string fallback = fmt::format("{}/api/auth/desktop/poll?code={}", base, code);
  auto b = parse_absolute(base);
  if (!b) return fallback;
  if (auto p = parse_absolute(poll_url)) {
    // An owning copy, because the parsed view only points into poll_url and cannot be edited.
    urls::url u(*p);
    if (u.has_authority() && !u.encoded_host().empty() && !loopback_host(u)) return serialise(u);
    u.set_scheme(b->scheme());
    if (!b->has_authority() || b->encoded_host().empty()) return fallback;
    u.set_encoded_host(b->encoded_host());
    auto d = default_port(b->scheme());
    // The loopback port must not survive the move: either the base's own non-default port replaces
    // it or it is removed.
    if (b->has_port() && !(d && b->port_number() == *d)) u.set_port_number(b->port_number());
    else u.remove_port();
    return serialise(u);
  }
  // Only a reference that starts with "/" is resolved; "api/poll" takes the fallback.
  if (!poll_url.empty() && poll_url.front() == '/') {
    auto ref = urls::parse_uri_reference(poll_url);
    if (!ref) return fallback;
    urls::url out;
    auto rc = urls::resolve(*b, *ref, out);
    if (!rc) return fallback;
    return serialise(out);
  }
  return fallback;
}

std::string device_page_url(std::string_view base, std::string_view code) {
  std::string enc;
  // Works on unsigned bytes, since isalnum is undefined for negative values. A space becomes
  // "%20", and a multi-byte character one escape per byte.
  for (unsigned char c : code) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') enc.push_back(char(c));
    else enc += fmt::format("%{:02X}", c);
  }
  return fmt::format("{}/settings/devices?code={}", base, enc);
}

Status open_url_in_browser(const std::string& url) {
  // An empty refusal means the address may be opened. The check comes first, so a refused address
  // does not reach the opener.
  if (std::string refusal = platform::browser_url_refusal(url); !refusal.empty()) return err(refusal);
  auto opener = platform::services().opener;
  if (!opener) return err("no browser opener is available");
  return opener->open_url(url);
}

Status quarn_open_browser(const std::string& url) {
  if (auto s = open_url_in_browser(url); !s) return err(fmt::format("Could not open browser: {}", s.error()));
  return {};
}

}  // namespace zel::companion
