// Where the companion service is and the API key of the linked device (kept protected).
#pragma once

#include <optional>
#include <string>

#include "db/database.hpp"
#include "model/result.hpp"

namespace zel::companion {

// QUARN_BASE_URL, else the stored address, else the built-in default; never fails.
std::string quarn_get_base_url();
Status quarn_set_base_url(const std::string& url);

// The stored key (unprotected), or nothing when none is stored.
Result<std::optional<std::string>> load_quarn_api_key();
// The same on an open connection whose settings schema is in place.
Result<std::optional<std::string>> load_quarn_api_key_on(const db::Connection& c);
Status quarn_store_api_key(const std::string& key);
Status quarn_clear_api_key();

}  // namespace zel::companion
