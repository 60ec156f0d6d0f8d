/*
 * Opens libcurl on the first call, binds the listed functions under their "curl_" names, runs
 * global_init, and keeps the outcome, success or failure, in one function-local static.
 */
#include "net/curl_library.hpp"

#include "model/modules.hpp"

namespace zel::net {
namespace {

Result<CurlLibrary> open_curl() {
  ZEL_TRY(handle, open_system_library(kCurlLibrary));
  CurlLibrary lib;
#define ZEL_CURL_RESOLVE(name) ZEL_CHECK(resolve_function(handle, kCurlLibrary, "curl_" #name, lib.name));
  ZEL_CURL_FUNCTIONS(ZEL_CURL_RESOLVE)
#undef ZEL_CURL_RESOLVE
  lib.global_init(CURL_GLOBAL_DEFAULT);
  return lib;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static const Result<CurlLibrary> lib = open_curl();
  return opened_table(lib);
}

}  // namespace zel::net
