// A minimal HTTP client over libcurl for the prediction service: one request, whole bodies,
// http and https only, no redirects followed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/result.hpp"

namespace zel::cloud {

struct FilePart {
  std::string field_name;
  std::string file_name;
  std::string content_type;
  std::string data;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;       // sent as is
  std::optional<FilePart> multipart;     // a multipart/form-data body of one file part
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// Sends the request and reads the whole answer. Fails with the client's error text when the
// request cannot be sent or no answer arrives; any status code is an answer. Header values that
// hold a line break are refused before anything is sent.
Result<HttpResponse> perform(const HttpRequest& req);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(long status);

}  // namespace zel::cloud
