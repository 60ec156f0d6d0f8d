/*
 * Opens shared libraries at run time and hands out tables of their functions. Each opener loads
 * what it needs, fills a new table one symbol at a time and returns it when every step has passed.
 * The public accessors keep that outcome in a function-local static, so concurrent first calls
 * open a library once, and a failure is remembered just like a success.
 */
#include "platform/glib_library.hpp"

#include "model/modules.hpp"

namespace zel::platform {
namespace {

// The name serves twice: `free` with prefix "g_" looks up "g_free" and fills table.free, so a
// member must be spelled as its symbol without the prefix.
#define ZEL_RESOLVE(handle, soname, table, prefix, name) \
  ZEL_CHECK(resolve_function(handle, soname, prefix #name, table.name))

Result<GLibLibrary> open_glib() {
  ZEL_TRY(glib, open_system_library(kGLibLibrary));
  GLibLibrary lib;
  ZEL_RESOLVE(glib, kGLibLibrary, lib, "g_", free);
  ZEL_RESOLVE(glib, kGLibLibrary, lib, "g_", error_free);
  ZEL_RESOLVE(glib, kGLibLibrary, lib, "g_", get_user_special_dir);
  return lib;
}

Result<GioLibrary> open_gio() {
  ZEL_TRY(gobject, open_system_library(kGObjectLibrary));
  ZEL_TRY(gio, open_system_library(kGioLibrary));
  GioLibrary lib;
  ZEL_RESOLVE(gobject, kGObjectLibrary, lib, "g_", object_unref);
  ZEL_RESOLVE(gio, kGioLibrary, lib, "g_", file_new_for_path);
  ZEL_RESOLVE(gio, kGioLibrary, lib, "g_", file_get_uri);
  ZEL_RESOLVE(gio, kGioLibrary, lib, "g_", app_info_launch_default_for_uri);
  return lib;
}

Result<SecretLibrary> open_secret() {
  ZEL_TRY(secret, open_system_library(kSecretLibrary));
  SecretLibrary lib;
  ZEL_RESOLVE(secret, kSecretLibrary, lib, "secret_", password_lookup_sync);
  ZEL_RESOLVE(secret, kSecretLibrary, lib, "secret_", password_store_sync);
  ZEL_RESOLVE(secret, kSecretLibrary, lib, "secret_", password_free);
  return lib;
}

#undef ZEL_RESOLVE

}  // namespace

Result<const GLibLibrary*> glib_library() {
  static const Result<GLibLibrary> lib = open_glib();
  return opened_table(lib);
}

Result<const GioLibrary*> gio_library() {
  static const Result<GioLibrary> lib = open_gio();
  return opened_table(lib);
}

Result<const SecretLibrary*> secret_library() {
  static const Result<SecretLibrary> lib = open_secret();
  return opened_table(lib);
}

}  // namespace zel::platform
