// Log records of the database layer through the "app_lib" logger, when one is registered.
#include "db/log.hpp"

#include <string>

#include <spdlog/spdlog.h>

namespace zel::db {

namespace {
void emit(spdlog::level::level_enum level, std::string_view text) {
  auto logger = spdlog::get(std::string(kLogTarget));
  if (logger) logger->log(level, "{}", text);
}
}  // namespace

void log_info(std::string_view text) { emit(spdlog::level::info, text); }
void log_error(std::string_view text) { emit(spdlog::level::err, text); }

}  // namespace zel::db
