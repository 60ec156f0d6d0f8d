// Log records of the database layer: target "app_lib", delivered only while the program's log
// facility is installed (a spdlog logger registered under that name).
#pragma once

#include <string_view>

namespace zel::db {

inline constexpr std::string_view kLogTarget = "app_lib";

void log_info(std::string_view text);
void log_error(std::string_view text);

}  // namespace zel::db
