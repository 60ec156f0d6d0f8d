// The prediction service's view of the shared HTTP client: a failed transfer is an error text.
#pragma once

#include <string>

#include "model/result.hpp"
#include "net/http_client.hpp"

namespace zel::cloud {

using net::FilePart;
using net::HttpRequest;
using net::HttpResponse;
using net::status_text;

// Sends the request and reads the whole answer. Fails with the client's error text when the
// request cannot be sent or no answer arrives; any status code is an answer. Header values that
// hold a line break are refused before anything is sent.
Result<HttpResponse> perform(const HttpRequest& req);

}  // namespace zel::cloud
