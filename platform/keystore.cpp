// The per-user key store: the key from the Secret Service or from the private key file, and
// AES-256-GCM sealing with it.
#include "platform/keystore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "model/base64.hpp"
#include "model/crypto_library.hpp"
#include "model/random.hpp"
#include "platform/glib_library.hpp"

namespace zel::platform {

namespace fs = std::filesystem;

namespace {

// A sealed text is the nonce, the ciphertext and the tag, in that order, so it is 28 bytes longer
// than the plain text. protect() and unprotect() both work out their offsets from these two sizes,
// and text sealed earlier can't be opened once they change.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::string_view kKeyFileName = "service-key";
// Binds the sealed bytes to their purpose and format version.
constexpr std::string_view kAssociatedData = "zel-ii service key v1";

// Lookup and store pass this same schema and the same purpose, which is how a stored key is found
// again. The entry with the null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"app.zelii.ServiceKeyProtection",
                                 SECRET_SCHEMA_NONE,
                                 {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}
constexpr const char* kPurpose = "service-key-protection";

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Creates the missing folders of `dir` with mode 0700, without following a link at the last step.
Status make_private_dir(const fs::path& dir) {
  // lstat() looks at the last step itself, so a link standing there is refused even when it points
  // to a folder.
  struct stat st;
  if (::lstat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return err("The key folder " + dir.string() + " is not a folder");
    return {};
  }
  // Parents come first: for /a/b/c with only /a present, the call for c calls itself for b, then
  // makes c. stat() follows links, so a parent may be a link to a folder. The comparison with the
  // parent ends the climb at the root, which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (::stat(dir.parent_path().c_str(), &st) != 0) {
      if (auto s = make_private_dir(dir.parent_path()); !s) return s;
    }
  }
  // EEXIST counts as success because another process may have made the folder since the lstat()
  // above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error("Failed to create " + dir.string()));
  return {};
}

template <class Key>
Result<Key> read_key_file(const fs::path& file) {
  // O_NOFOLLOW makes the open fail when the key file's name is a link.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(os_error("Failed to read " + file.string()));
  Key key{};
  unsigned char extra;
  ssize_t n = ::read(fd, key.data(), key.size());
  // The extra read must find the end of the file, so a file of 33 bytes is refused just like one
  // of 31.
  ssize_t more = ::read(fd, &extra, 1);
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size()) || more != 0) return err("The key file " + file.string() + " is damaged");
  return key;
}

// Key cache per key folder: the Secret Service answers over D-Bus, so it is asked once.
std::mutex g_cache_mu;
// Shared by every KeyStore in the process and read or changed under g_cache_mu.
std::map<std::string, std::array<unsigned char, 32>> g_cache;

// Gives nullopt for text that doesn't decode or has another length than a key; key() then goes on
// as if the service had returned no key.
template <class Key>
std::optional<Key> key_from_base64(const char* text) {
  auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != Key().size()) return std::nullopt;
  Key k{};
  std::memcpy(k.data(), bytes->data(), k.size());
  return k;
}

// An empty address counts as no bus. key() then goes straight to the key file and doesn't open
// libsecret.
bool session_bus_present() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return addr && *addr;
}

}  // namespace

KeyStore::KeyStore(fs::path key_dir, bool use_secret_service)
    : dir_(std::move(key_dir)), use_secret_service_(use_secret_service) {}

fs::path KeyStore::key_file() const { return dir_ / kKeyFileName; }

// Reads the key file, or makes it when nothing has its name. The new key is written in full under
// a temporary name and then linked into place, so another process never reads half a key.
Result<KeyStore::Key> KeyStore::file_key() const {
  fs::path file = key_file();
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0) return read_key_file<Key>(file);
  if (auto s = make_private_dir(dir_); !s) return s.take_error();

  Key key{};
  if (!random_bytes(key)) return err("No random source for the protection key");
  // The temporary file sits in the key folder itself because link() can't cross file systems.
  std::string tmpl = (dir_ / ".service-key-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());  // mode 0600
  if (fd < 0) return err(os_error("Failed to create the key file in " + dir_.string()));
  // fsync() comes before the link so that the final name isn't given to bytes still waiting to be
  // written to disk.
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(tmpl.c_str());
    return err(os_error("Failed to write the key file in " + dir_.string()));
  }
  // link() never replaces: when another process made the key first, its key is the one.
  int linked = ::link(tmpl.c_str(), file.c_str());
  // Saved here because unlink() may change errno, which both the EEXIST test and the error text
  // need.
  int link_errno = errno;
  ::unlink(tmpl.c_str());
  if (linked == 0) return key;
  if (link_errno == EEXIST) return read_key_file<Key>(file);
  errno = link_errno;
  return err(os_error("Failed to create " + file.string()));
}

// Asks the cache, then the Secret Service, then the key file. The lock is held throughout, so two
// threads that both find the cache empty can't each make a key.
Result<KeyStore::Key> KeyStore::key() const {
  std::lock_guard lock(g_cache_mu);
  std::string cache_key = dir_.string();
  if (auto it = g_cache.find(cache_key); it != g_cache.end()) return it->second;

  std::optional<Key> found;
  bool service = use_secret_service_ && session_bus_present();
  const SecretLibrary* secret = nullptr;
  const GLibLibrary* glib = nullptr;
  if (service) {
    // The key may be with the Secret Service: without its library the key is not known, and a
    // key file made now would seal with a key other than the one that sealed before.
    auto s = secret_library();
    if (!s) return err("No protection key: " + s.error());
    auto g = glib_library();
    if (!g) return err("No protection key: " + g.error());
    secret = *s;
    glib = *g;
    GError* error = nullptr;
    // Three outcomes: an error turns to the file, a text is decoded, and null without an error
    // means that the service answered but holds no key.
    gchar* stored = secret->password_lookup_sync(schema(), nullptr, &error, "purpose", kPurpose, nullptr);
    if (error) {
      service = false;  // no Secret Service answers: the file holds the key
      glib->error_free(error);
    } else if (stored) {
      found = key_from_base64<Key>(stored);
      secret->password_free(stored);
    }
  }
  struct stat st;
  // A new key goes to the service only when no key file exists: an existing file may hold the key
  // that sealed earlier data, so it is used instead.
  if (!found && service && ::lstat(key_file().c_str(), &st) != 0) {
    Key fresh{};
    if (!random_bytes(fresh)) return err("No random source for the protection key");
    std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
    GError* error = nullptr;
    if (secret->password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "ZEL-II service key protection",
                                    text.c_str(), nullptr, &error, "purpose", kPurpose, nullptr)) {
      // Read back, so that a key stored at the same moment by another process wins for both.
      gchar* stored = secret->password_lookup_sync(schema(), nullptr, nullptr, "purpose", kPurpose, nullptr);
      if (stored) {
        found = key_from_base64<Key>(stored);
        secret->password_free(stored);
      }
    }
    if (error) glib->error_free(error);
  }
  // Also reached when storing in the service failed or the text read back was no valid key.
  if (!found) {
    auto k = file_key();
    if (!k) return k.take_error();
    found = k.value();
  }
  // Only a key that was found is cached, so after a failure the next call tries everything again.
  g_cache[cache_key] = *found;
  return *found;
}

Result<std::string> KeyStore::protect(std::string_view plain) const {
  auto crypto = crypto_library();
  if (!crypto) return err("Failed to protect the service key: " + crypto.error());
  const CryptoLibrary& c = **crypto;
  auto k = key();
  if (!k) return k.take_error();
  unsigned char nonce[kNonceSize];
  // GCM must not use a nonce twice with one key, so each call draws a new one and stores it in
  // front of the ciphertext. Sealing the same text twice therefore gives different results.
  if (!random_bytes(nonce)) return err("No random source for the protection nonce");
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  std::memcpy(out.data(), nonce, kNonceSize);
  auto* ct = reinterpret_cast<unsigned char*>(out.data() + kNonceSize);

  EVP_CIPHER_CTX* ctx = c.EVP_CIPHER_CTX_new();
  if (!ctx) return err("Failed to protect the service key: no cipher context");
  int len = 0, total = 0;
  // The nonce length must be set before the nonce is passed, hence the two init calls. The update
  // with a null output feeds in the associated data, which is authenticated but not stored. The
  // chain stops at the first failure, and the context is freed either way.
  bool ok = c.EVP_EncryptInit_ex(ctx, c.EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            c.EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            c.EVP_EncryptInit_ex(ctx, nullptr, nullptr, k->data(), nonce) == 1 &&
            c.EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                              static_cast<int>(kAssociatedData.size())) == 1 &&
            c.EVP_EncryptUpdate(ctx, ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1;
  // len now holds the ciphertext length, which in GCM equals the plain length. For 5 plain bytes
  // total is 5, the final step adds 0, and the tag starts at byte 17 of the 33.
  total = len;
  ok = ok && c.EVP_EncryptFinal_ex(ctx, ct + total, &len) == 1;
  total += len;
  ok = ok && c.EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, ct + total) == 1;
  c.EVP_CIPHER_CTX_free(ctx);
  if (!ok) return err("Failed to protect the service key: encryption failed");
  return out;
}

// Each failure gives nullopt, whether the text is too short, the library or key is unavailable, or
// the tag doesn't match.
std::optional<std::string> KeyStore::unprotect(std::string_view sealed) const {
  // This also keeps the subtraction for ct_len from wrapping. Exactly 28 bytes is valid: it is a
  // sealed empty text.
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  auto crypto = crypto_library();
  if (!crypto) return std::nullopt;
  const CryptoLibrary& c = **crypto;
  auto k = key();
  if (!k) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* ct = nonce + kNonceSize;
  size_t ct_len = sealed.size() - kNonceSize - kTagSize;
  std::string plain(ct_len, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());

  EVP_CIPHER_CTX* ctx = c.EVP_CIPHER_CTX_new();
  if (!ctx) return std::nullopt;
  int len = 0;
  unsigned char tag[kTagSize];
  // Copied because the control call takes a pointer to non-const data.
  std::memcpy(tag, ct + ct_len, kTagSize);
  bool ok = c.EVP_DecryptInit_ex(ctx, c.EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            c.EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            c.EVP_DecryptInit_ex(ctx, nullptr, nullptr, k->data(), nonce) == 1 &&
            c.EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                              static_cast<int>(kAssociatedData.size())) == 1 &&
            c.EVP_DecryptUpdate(ctx, out, &len, ct, static_cast<int>(ct_len)) == 1 &&
            c.EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
  int final_len = 0;
  // The update has already written plain bytes, but the tag is compared only here, so `plain` must
  // not be used before this succeeds. A changed nonce, ciphertext or tag, another key or other
  // associated data makes it fail.
  ok = ok && c.EVP_DecryptFinal_ex(ctx, out + len, &final_len) == 1;
  c.EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

}  // namespace zel::platform
