// Companion connection settings on the user settings row.
#include "companion/settings.hpp"

#include <cstdlib>

#include "db/user_settings.hpp"
#include "model/text.hpp"

#ifndef DEFAULT_QUARN_BASE_URL
#error "DEFAULT_QUARN_BASE_URL must be set by the build"
#endif

namespace zel::companion {

namespace {

// Keeps the service's address and API key on the user settings row. The address is worked out anew
// on each call, from the environment, then the database, then the build's default; trailing
// slashes are stripped from the first two so that callers can append a path. The key is sealed
// before it is written and opened when read. load_quarn_api_key_on lets a caller reuse a
// connection whose settings schema is already ensured.
std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Result<db::Connection> open_settings() {
  auto c = db::open_database();
  if (!c) return err(db::db_error_text(c.take_error()));
  if (auto s = db::ensure_user_settings_schema(*c); !s) return err(db::db_error_text(s.take_error()));
  return c.take();
}

Status upsert_column(db::LinkSetting which, db::Param value) {
  ZEL_TRY(c, open_settings());
  return db::to_status(db::set_link_setting(c, which, value));
}

}  // namespace

std::string quarn_get_base_url() {
  if (const char* env = std::getenv("QUARN_BASE_URL"); env && is_valid_utf8(env)) {
    std::string v = strip_trailing_slashes(env);
    if (!v.empty()) return v;
  }
  // A database that cannot be opened or read is no error here: the default is returned.
  if (auto c = open_settings()) {
    auto stored = db::get_link_setting(*c, db::LinkSetting::QuarnBaseUrl);
    if (stored && stored.value()) {
      std::string v = strip_trailing_slashes(*stored.value());
      if (!v.empty()) return v;
    }
  }
  return DEFAULT_QUARN_BASE_URL;
}

Status quarn_set_base_url(const std::string& url) {
  std::string v = strip_trailing_slashes(url);
  // Null clears the stored address, so "" and "///" both bring back the default.
  if (v.empty()) return upsert_column(db::LinkSetting::QuarnBaseUrl, nullptr);
  return upsert_column(db::LinkSetting::QuarnBaseUrl, std::string_view(v));
}

Result<std::optional<std::string>> load_quarn_api_key_on(const db::Connection& c) {
  auto stored = db::get_link_setting(c, db::LinkSetting::QuarnApiKey);
  if (!stored) {
    // No settings row and a null column both mean no key. Other database errors are passed on.
    if (stored.error().is_no_row()) return std::optional<std::string>();
    return err(db::db_error_text(stored.take_error()));
  }
  if (!stored.value()) return std::optional<std::string>();
  // A protected value that cannot be opened (another user's or an altered one) is no key:
  // the interface then shows the device as not linked and offers to link it again.
  return db::unprotect_service_key(*stored.value());
}

Result<std::optional<std::string>> load_quarn_api_key() {
  ZEL_TRY(c, open_settings());
  return load_quarn_api_key_on(c);
}

Status quarn_store_api_key(const std::string& key) {
  auto sealed = db::protect_service_key(key);
  // A key that cannot be sealed ends the call before the database is touched, so the old one
  // stays.
  if (!sealed) return sealed.take_error();
  return upsert_column(db::LinkSetting::QuarnApiKey, std::string_view(*sealed));
}

Status quarn_clear_api_key() {
  ZEL_TRY(c, open_settings());
  return db::to_status(db::clear_quarn_api_key(c));
}

}  // namespace zel::companion
