// libcurl, opened on first use rather than linked: a call that never reaches the network does not
// pay at start-up for mapping and binding it and the TLS, name and authentication libraries it
// brings. The header gives the types and each function's signature.
#pragma once

#include <curl/curl.h>

#include "model/result.hpp"

namespace zel::net {

// The library's soname.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// The functions the program calls, each named without its "curl_" prefix.
#define ZEL_CURL_FUNCTIONS(X)                                                                                  \
  X(global_init)                                                                                              \
  X(easy_init)                                                                                                \
  X(easy_setopt)                                                                                              \
  X(easy_perform)                                                                                             \
  X(easy_getinfo)                                                                                             \
  X(easy_cleanup)                                                                                             \
  X(easy_strerror)                                                                                            \
  X(slist_append)                                                                                             \
  X(slist_free_all)                                                                                           \
  X(mime_init)                                                                                                \
  X(mime_addpart)                                                                                             \
  X(mime_name)                                                                                                \
  X(mime_filename)                                                                                            \
  X(mime_type)                                                                                                \
  X(mime_data_cb)                                                                                             \
  X(mime_free)                                                                                                \
  X(url)                                                                                                      \
  X(url_set)                                                                                                  \
  X(url_get)                                                                                                  \
  X(url_cleanup)                                                                                              \
  X(free)

struct CurlLibrary {
#define ZEL_CURL_SLOT(name) decltype(&::curl_##name) name = nullptr;
  ZEL_CURL_FUNCTIONS(ZEL_CURL_SLOT)
#undef ZEL_CURL_SLOT
};

// The library, opened and initialised (curl_global_init) by the first call; later calls answer
// the same. Fails with "cannot load libcurl.so.4 (<why>)" when it cannot be opened or lacks a
// function.
Result<const CurlLibrary*> curl_library();

}  // namespace zel::net
