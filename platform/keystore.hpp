// Per-user data protection: bytes sealed with a key that belongs to the user (AES-256-GCM with
// a random nonce). The key is held by the Secret Service when one answers on the session bus,
// otherwise in a key file of mode 0600 in a folder of mode 0700, created once and never replaced.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace zel::platform {

class KeyStore {
 public:
  // `key_dir` is the private folder of the key file; `use_secret_service` false keeps to the file.
  explicit KeyStore(std::filesystem::path key_dir, bool use_secret_service = true);

  // The sealed form of `plain`: nonce, cipher text and tag. Fails when no key can be had, among
  // others when a session bus is present but libsecret cannot be loaded, or libcrypto cannot.
  Result<std::string> protect(std::string_view plain) const;
  // The plain bytes, or nothing when `sealed` was not sealed with this user's key or was altered.
  std::optional<std::string> unprotect(std::string_view sealed) const;

  // The key file inside the key folder.
  std::filesystem::path key_file() const;

 private:
  using Key = std::array<unsigned char, 32>;
  Result<Key> key() const;
  Result<Key> file_key() const;

  std::filesystem::path dir_;
  bool use_secret_service_;
};

}  // namespace zel::platform
