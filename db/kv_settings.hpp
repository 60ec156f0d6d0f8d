// The key-value table `settings`: small named settings of the interface.
#pragma once

#include <optional>
#include <string>

#include "db/database.hpp"
#include "model/result.hpp"

namespace zel::db {

DbStatus ensure_settings_schema(const Connection& c);

// The stored text, or nothing when no row has the key.
Result<std::optional<std::string>> get_setting(const std::string& key);
Status save_setting(const std::string& key, const std::string& value);

}  // namespace zel::db
