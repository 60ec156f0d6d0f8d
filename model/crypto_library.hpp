// OpenSSL's libcrypto, opened on first use rather than linked: the program calls it only to seal
// the service key, to compare secrets and when the kernel gives no random bytes, so other calls do
// not pay at start-up for mapping it and binding its thousands of symbols. The headers give the
// types and each function's signature.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "model/result.hpp"

namespace zel {

inline constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// The functions the program calls, each named as in the header.
#define ZEL_CRYPTO_FUNCTIONS(X) \
  X(RAND_bytes)                 \
  X(CRYPTO_memcmp)              \
  X(EVP_aes_256_gcm)            \
  X(EVP_CIPHER_CTX_new)         \
  X(EVP_CIPHER_CTX_free)        \
  X(EVP_CIPHER_CTX_ctrl)        \
  X(EVP_EncryptInit_ex)         \
  X(EVP_EncryptUpdate)          \
  X(EVP_EncryptFinal_ex)        \
  X(EVP_DecryptInit_ex)         \
  X(EVP_DecryptUpdate)          \
  X(EVP_DecryptFinal_ex)

struct CryptoLibrary {
#define ZEL_CRYPTO_SLOT(name) decltype(&::name) name = nullptr;
  ZEL_CRYPTO_FUNCTIONS(ZEL_CRYPTO_SLOT)
#undef ZEL_CRYPTO_SLOT
};

// The library, opened by the first call; later calls answer the same. Fails with
// "cannot load libcrypto.so.3 (<why>)" when it cannot be opened or lacks a function.
Result<const CryptoLibrary*> crypto_library();

}  // namespace zel
