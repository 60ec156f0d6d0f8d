// The prediction service's error wording over the shared HTTP client.
#include "cloud/http_client.hpp"

#include <fmt/format.h>

namespace zel::cloud {

Result<HttpResponse> perform(const HttpRequest& req) {
  auto r = net::exchange(req);
  if (!r || !r->error) return r;
  const net::TransferError& e = *r->error;
  if (e.no_client) return err("cannot create HTTP client");
  std::string detail = !e.detail.empty() ? e.detail : e.code_text;
  if (!e.detail.empty() && detail.find(e.code_text) == std::string::npos)
    detail = fmt::format("{}: {}", e.code_text, detail);
  return err(detail);
}

}  // namespace zel::cloud
