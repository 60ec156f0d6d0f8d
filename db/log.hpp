// Log records of the database layer (target "app_lib"): they go to the program's default
// logger, which the start-up step points at the file logger or at nothing.
#pragma once

#include <string_view>

namespace zel::db {

void log_info(std::string_view text);
void log_error(std::string_view text);

}  // namespace zel::db
