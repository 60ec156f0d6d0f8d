/*
 * Opens libcrypto once and fills a table of function pointers from the list in the header, which
 * callers then share for the life of the process.
 */
#include "model/crypto_library.hpp"

#include "model/modules.hpp"

namespace zel {
namespace {

Result<CryptoLibrary> open_crypto() {
  ZEL_TRY(handle, open_system_library(kCryptoLibrary));
  CryptoLibrary lib;
// One list makes both the slots and these lookups, so a function added there is resolved here
// under the same name.
#define ZEL_CRYPTO_RESOLVE(name) ZEL_CHECK(resolve_function(handle, kCryptoLibrary, #name, lib.name));
  ZEL_CRYPTO_FUNCTIONS(ZEL_CRYPTO_RESOLVE)
#undef ZEL_CRYPTO_RESOLVE
  return lib;
}

}  // namespace

Result<const CryptoLibrary*> crypto_library() {
  // The static is initialised once even when threads race here, and it keeps a failure too: a
  // failed open is not tried again.
  static const Result<CryptoLibrary> lib = open_crypto();
  return opened_table(lib);
}

}  // namespace zel
