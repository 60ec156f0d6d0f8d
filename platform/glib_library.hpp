// GLib, GIO and libsecret, opened on first use rather than linked: only the key store's Secret
// Service, the opener and the documents folder call them, so other calls do not pay at start-up
// for mapping and binding them. The headers give the types and each function's signature.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <libsecret/secret.h>

#include "model/result.hpp"

namespace zel::platform {

inline constexpr const char* kGLibLibrary = "libglib-2.0.so.0";
inline constexpr const char* kGObjectLibrary = "libgobject-2.0.so.0";
inline constexpr const char* kGioLibrary = "libgio-2.0.so.0";
inline constexpr const char* kSecretLibrary = "libsecret-1.so.0";

// Each function is named without its library's prefix ("g_", "secret_").
struct GLibLibrary {
  decltype(&::g_free) free = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_get_user_special_dir) get_user_special_dir = nullptr;
};

struct GioLibrary {
  decltype(&::g_object_unref) object_unref = nullptr;  // from GObject
  decltype(&::g_file_new_for_path) file_new_for_path = nullptr;
  decltype(&::g_file_get_uri) file_get_uri = nullptr;
  decltype(&::g_app_info_launch_default_for_uri) app_info_launch_default_for_uri = nullptr;
};

struct SecretLibrary {
  decltype(&::secret_password_lookup_sync) password_lookup_sync = nullptr;
  decltype(&::secret_password_store_sync) password_store_sync = nullptr;
  decltype(&::secret_password_free) password_free = nullptr;
};

// Each library, opened by the first call; later calls answer the same. Fails with
// "cannot load <soname> (<why>)" when it cannot be opened or lacks a function.
Result<const GLibLibrary*> glib_library();
Result<const GioLibrary*> gio_library();
Result<const SecretLibrary*> secret_library();

}  // namespace zel::platform
