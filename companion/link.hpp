// Device linking: the link request, the poll address and the system browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/companion.hpp"
#include "model/result.hpp"

namespace zel::companion {

// The poll address to hand to the interface: the service's own address unless it points at a
// loopback host (or has none), in which case it is moved onto the base address's origin.
std::string resolve_quarn_poll_url(std::string_view base, std::string_view poll_url, std::string_view code);

// "{base}/settings/devices?code={code}" with the code percent-encoded.
std::string device_page_url(std::string_view base, std::string_view code);

// Opens an http or https address in the system browser; the failure is the reason.
Status open_url_in_browser(const std::string& url);

Result<QuarnLinkResponse> quarn_link_device(const std::optional<std::string>& device_name);
Result<QuarnPollResponse> quarn_poll_link(const std::string& poll_url);
// The command's form: null, or "Could not open browser: {}".
Status quarn_open_browser(const std::string& url);

}  // namespace zel::companion
