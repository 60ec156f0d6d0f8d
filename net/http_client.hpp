// The one HTTP client over libcurl (loaded on first use) that the web-service clients share: one request, whole
// bodies, http and https only, no redirects followed, every exchange bounded in time and size.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/result.hpp"

namespace zel::net {

struct FilePart {
  std::string field_name;
  std::string file_name;
  std::string content_type;
  std::string data;
};

// How long an exchange may take and how much it may answer. A service that stops answering, or
// answers without end, must not hold a command thread or the memory of the process.
struct Limits {
  std::chrono::milliseconds connect;  // until the connection (TLS included) is up
  std::chrono::milliseconds stall;    // fewer than one byte a second, either way, for this long
  std::chrono::milliseconds total;    // the whole exchange, upload and answer
  size_t max_answer_bytes;            // the answer's body may not grow beyond this
};

// The kinds of request the services make, each with its own limits.
enum class RequestKind {
  Status,  // a short question: status, manifest, device link and its poll
  Call,    // a prediction created or read, whose answer may carry a long recording's words
  Upload,  // a recording sent whole
  Push,    // the whole library sent as one batch
};
Limits limits_for(RequestKind kind);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // an empty value is sent as "Name;"
  std::optional<std::string> body;                           // sent as is
  std::optional<FilePart> multipart;                         // a multipart/form-data body of one file part
  std::vector<std::string> suppressed_headers;               // the client's own headers left out ("Accept")
  Limits limits = limits_for(RequestKind::Status);
};

// Why no whole answer arrived.
struct TransferError {
  bool no_client = false;  // the library could not make a handle; nothing was sent
  std::string code_text;   // the library's text for its result code
  std::string detail;      // the library's own description, "" when it gave none
};

struct HttpResponse {
  long status = 0;  // 0 when no answer arrived
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order
  std::string content_type;
  std::optional<TransferError> error;  // set when the exchange failed, perhaps after the status

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// Sends the request and reads the whole answer; any status code is an answer. An exchange that
// passes one of its limits ends with a transfer error that says which. Fails before
// anything is sent with "invalid header value" when a header holds a line break (or its name a
// colon), with a "Multipart error: ..." when the file part cannot be built, or with
// "cannot load libcurl.so.4 (...)" when the library cannot be loaded. A failed transfer
// is reported in the response's `error`, so each service keeps its own wording.
Result<HttpResponse> exchange(const HttpRequest& req);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(long status);

}  // namespace zel::net
