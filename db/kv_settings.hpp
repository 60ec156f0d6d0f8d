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
// The stored value on a connection the caller holds: NULL reads as nothing, no row is NoRow.
DbResult<std::optional<std::string>> query_setting(const Connection& c, std::string_view key);

}  // namespace zel::db
