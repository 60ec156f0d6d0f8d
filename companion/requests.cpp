// Request conventions and error texts of the companion client.
#include "companion/requests.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "model/json/json.hpp"
#include "model/text.hpp"
#include "net/curl_library.hpp"

namespace zel::companion {

namespace {

// Sends companion requests under one set of rules and words their failures. send_to_service
// settles whether the key may travel, calls http_send, and then judges the status before the body,
// so each failure gives one text. quarn_server_error_text prefers the error and message members of
// a JSON object, which string_member reads as empty when absent or not strings, and otherwise
// quotes the start of the body.
std::string string_member(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

// The zel:: qualifier is needed: without it the call would find this function again and never end.
std::string_view trim_unicode(std::string_view s) { return zel::trim_unicode(s); }

std::string quarn_server_error_text(uint16_t status, std::string_view body) {
  std::string_view t = trim_unicode(body);
  if (!t.empty() && t.front() == '{') {
    auto parsed = json::parse(t);
    if (parsed.ok() && parsed->is_object()) {
      std::string message = string_member(*parsed, "message");
      std::string error = string_member(*parsed, "error");
      std::string detail = !error.empty() && !message.empty() ? error + " \u2014 " + message
                           : !error.empty()                   ? error
                                                              : message;
      // An object with neither text falls through, so {"other":1} is quoted as it stands.
      if (!detail.empty()) return fmt::format("Server error {}: {}", status, detail);
    }
  }
  std::string cut;
  size_t count = 0;
  // The limit counts characters, not bytes: 300 "é" are cut to 220, which is 440 bytes. An invalid
  // byte counts as one character and is copied unchanged.
  for (size_t i = 0; i < t.size() && count < 220; ++count) {
    const Utf8Char c = decode_utf8(t, i);
    const size_t n = c.valid ? c.len : 1;
    if (t[i] == '\n') cut.push_back(' ');
    else cut.append(t.substr(i, n));
    i += n;
  }
  if (!cut.empty()) return fmt::format("Server error {}: {}", status, cut);
  return fmt::format(
      "Server error {}: (empty response body \u2014 deploy latest apps/online or inspect server/proxy logs)", status);
}

bool may_carry_api_key(std::string_view url) {
  // Asks the HTTP client's own parser, so the host checked is the host it will connect to.
  auto lib = net::curl_library();
  if (!lib) return false;
  const net::CurlLibrary* c = *lib;
  CURLU* u = c->url();
  if (!u) return false;
  // curl needs a terminated string, which a string_view does not promise.
  std::string text(url);
  bool allowed = false;
  // Both start as null because the chain below stops at its first failure, and the frees at the
  // end run either way.
  char* scheme = nullptr;
  char* host = nullptr;
  if (c->url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      c->url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      c->url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string sc = ascii_lower(scheme), h = ascii_lower(host);
    in_addr a{};
    allowed = sc == "https" ||
              (sc == "http" && (h == "localhost" || h == "[::1]" ||
                                (::inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127)));
  }
  c->free(scheme);
  c->free(host);
  c->url_cleanup(u);
  return allowed;
}

Result<ServiceAnswer> send_to_service(const HttpRequest& req, Keyed keyed,
                                      const std::function<std::optional<Result<ServiceAnswer>>(long)>& on_status) {
  if (keyed != Keyed::No) {
    // The address is checked by the HTTP client's library: without it, that is the error.
    if (auto lib = net::curl_library(); !lib) return err(fmt::format("Network error: {}", lib.error()));
    if (!may_carry_api_key(req.url))
      return err(
          "Network error: the companion address must use https (plain http is allowed only for a loopback address)");
  }
  auto r = http_send(req);
  if (!r) return err(fmt::format("Network error: {}", r.error()));
  HttpResponse& resp = *r;
  if (on_status) {
    // Runs before the 401 and range checks, so the callback can claim any status.
    if (auto answered = on_status(resp.status)) return std::move(*answered);
  }
  // With KeyInAnswer a 401 goes on to the general error text below.
  if (keyed == Keyed::Yes && resp.status == 401) return err(std::string(kUnauthorized));
  if (resp.status < 200 || resp.status > 299) {
    // A partly received error body is dropped, which gives the "empty response body" wording.
    std::string text = resp.body_error ? std::string() : decode_body_text(resp.body, resp.content_type);
    return err(quarn_server_error_text(uint16_t(resp.status), text));
  }
  if (resp.body_error) return err(fmt::format("Parse error: {}", *resp.body_error));
  return ServiceAnswer{resp.status, decode_body_text(resp.body, resp.content_type)};
}

}  // namespace zel::companion
