// One HTTP exchange with the companion service over libcurl (http and https only).
#pragma once

#include <optional>
#include <string>

#include "model/result.hpp"
#include "net/http_client.hpp"

namespace zel::companion {

struct HttpRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::optional<std::string> bearer;     // the API key, sent as "Authorization: Bearer {key}"
  std::optional<std::string> json_body;  // sent with "Content-Type: application/json"
  net::RequestKind kind = net::RequestKind::Status;  // how long it may take and how much it may answer
};

struct HttpResponse {
  long status = 0;
  std::string content_type;
  std::string body;                       // the raw bytes that arrived
  std::optional<std::string> body_error;  // set when the body could not be read whole
};

// Sends the request on a new client (no retry, no redirects), within the limits of its kind. The
// error is the client's description of why no answer arrived.
Result<HttpResponse> http_send(const HttpRequest& req);

// The body as UTF-8 text, decoded by the charset of the Content-Type (UTF-8 when none); bytes
// that do not decode become U+FFFD.
std::string decode_body_text(const std::string& body, const std::string& content_type);

}  // namespace zel::companion
