// Log records of the database layer through the program's default logger.
#include "db/log.hpp"

#include <spdlog/spdlog.h>

namespace zel::db {

void log_info(std::string_view text) { spdlog::info("{}", text); }
void log_error(std::string_view text) { spdlog::error("{}", text); }

}  // namespace zel::db
