// The companion service's requests and error wording over the shared HTTP client.
#include "companion/http.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "model/text.hpp"
#include "net/http_client.hpp"

namespace zel::companion {

namespace {

// Performs one exchange over the shared client and turns a body into UTF-8 text. http_send refuses
// a bearer key with control characters, fills the client's request, and copies status, type and
// body back. A transfer that fails before a status gives an error, while one that fails later
// gives a response with body_error set, so callers must look at both. The key check lets tabs and
// bytes from 0x80 pass, but not CR or LF, which would end the header line early.
bool header_safe(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& req) {
  if (req.bearer && !header_safe(*req.bearer)) return err("the API key holds characters that cannot be sent in a header");
  net::HttpRequest out;
  // The comparison is exact, so a method other than upper-case "POST" goes out as GET.
  out.method = req.method == "POST" ? "POST" : "GET";
  out.url = req.url;
  // Only the headers the service expects; the client's own Accept is left out.
  out.suppressed_headers = {"Accept"};
  out.limits = net::limits_for(req.kind);
  if (req.bearer) out.headers.emplace_back("Authorization", "Bearer " + *req.bearer);
  if (req.json_body) out.headers.emplace_back("Content-Type", "application/json");
  // A POST without JSON gets an empty body, and a json_body set on a GET is not sent.
  if (req.method == "POST") out.body = req.json_body ? *req.json_body : std::string();
  auto sent = net::exchange(out);
  if (!sent) return sent.take_error();
  HttpResponse resp;
  resp.status = sent->status;
  resp.content_type = std::move(sent->content_type);
  resp.body = std::move(sent->body);
  if (sent->error) {
    const net::TransferError& e = *sent->error;
    if (e.no_client) return err("could not create an HTTP client");
    std::string text = !e.detail.empty() ? fmt::format("{}: {}", e.code_text, e.detail) : e.code_text;
    if (resp.status == 0) return err(text);
    resp.body_error = text;  // the status and headers arrived, the body did not
  }
  return resp;
}

std::string decode_body_text(const std::string& body, const std::string& content_type) {
  std::string ct = ascii_lower(content_type);
  size_t at = ct.find("charset=");
  std::string charset;
  if (at != std::string::npos) {
    charset = ct.substr(at + 8);
    // The value ends at the first ";" or space, and quotes go afterwards: charset="ISO-8859-1";
    // x=1 gives iso-8859-1.
    charset = charset.substr(0, charset.find_first_of("; "));
    charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
  }
  if (charset == "iso-8859-1" || charset == "latin1") {
    std::string out;
    for (unsigned char c : body) {
      if (c < 0x80) {
        out.push_back(char(c));
      } else {
        // A Latin-1 byte is its own code point, so two UTF-8 bytes hold it: 0xE9 becomes 0xC3
        // 0xA9.
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }
  return to_utf8_lossy(body);
}

}  // namespace zel::companion
