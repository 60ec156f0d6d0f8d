// The user settings table `user_settings` (one row, userId "local_user"): schema and
// migrations, the lenient row reader, the two commands, and the protected form of service keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "model/result.hpp"
#include "model/settings.hpp"

namespace zel::db {

inline constexpr std::string_view kLocalUserId = "local_user";

DbStatus ensure_user_settings_schema(const Connection& c);

// Binds `values`, steps to the first row and reads the sixteen settings columns leniently.
DbResult<UserSettings> map_user_settings_row(Statement& st, const std::vector<Param>& values);
// Column 0 as an optional integer and column 1 as an optional text of the first row.
struct DebugConsoleAndPrompt {
  std::optional<int64_t> debug_console;
  std::optional<std::string> default_prompt_id;
};
DbResult<DebugConsoleAndPrompt> query_debug_console_and_prompt(Statement& st, const std::vector<Param>& values);
// The same two columns of the local user's row; NoRow without a row.
DbResult<DebugConsoleAndPrompt> get_debug_console_and_prompt(const Connection& c);

// The companion service's columns of the local user's row.
enum class LinkSetting { QuarnBaseUrl, QuarnApiKey };
// The stored text (NULL reads as nothing); NoRow without a row.
DbResult<std::optional<std::string>> get_link_setting(const Connection& c, LinkSetting which);
// Inserts the local user's row with the column set, or updates that column of the existing row;
// either way the row's update time is now.
DbStatus set_link_setting(const Connection& c, LinkSetting which, Param value);
// Clears the stored service key of an existing row; without a row nothing is made.
DbStatus clear_quarn_api_key(const Connection& c);

Result<UserSettings> get_user_settings();
Status update_user_settings(const UserSettings& settings);

// The stored form of a service key: a marker, then Base64 of the key sealed with the user's own
// key. Fails when the key cannot be sealed; the caller then stores nothing.
Result<std::string> protect_service_key(std::string_view key);
// The key of a stored text: an unmarked text is a key stored before protection and is taken as
// it stands; a marked text that cannot be unsealed reads as absent.
std::optional<std::string> unprotect_service_key(std::string_view stored);

}  // namespace zel::db
