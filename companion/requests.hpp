// The companion request procedure: addresses, the key rule, and the one error text per failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "companion/http.hpp"
#include "model/result.hpp"

namespace zel::companion {

inline constexpr std::string_view kNotConnected = "not_connected";
inline constexpr std::string_view kUnauthorized = "unauthorized";

// The readable text of a refused answer (status outside 200..299).
std::string quarn_server_error_text(uint16_t status, std::string_view body);

// Whether an address may carry the API key: https, or http to a loopback host.
bool may_carry_api_key(std::string_view url);

// Trims Unicode white space from both ends.
std::string_view trim_unicode(std::string_view s);

// Whether a request carries the API key (Yes), or its answer may (KeyInAnswer: the device link's
// poll). Both travel only where the key may; only a keyed request reads a 401 as "unauthorized".
enum class Keyed { No, Yes, KeyInAnswer };

struct ServiceAnswer {
  long status = 0;
  std::string body;  // the body text; only for statuses 200..299
  bool answered_by_status = false;  // on_status answered without reading the body
};

// Sends `req` and applies the error rules: "Network error: {}", "unauthorized" for a keyed 401,
// quarn_server_error_text for other refused statuses, "Parse error: {}" for an unreadable body
// of a successful answer. `on_status` may answer a status itself first (the push's 404).
Result<ServiceAnswer> send_to_service(const HttpRequest& req, Keyed keyed,
                                      const std::function<std::optional<Result<ServiceAnswer>>(long)>& on_status = {});

}  // namespace zel::companion
