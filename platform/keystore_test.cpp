// The key store's file path: sealing round trips, the private key file, tampering and foreign keys.
#include "platform/keystore.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/temp_dir.hpp"

namespace zel::platform {
namespace {

namespace fs = std::filesystem;

class KeyStoreTest : public ::testing::Test {
 protected:
  zel::test::TempDir tmp;
  zel::test::EnvGuard no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
};

TEST_F(KeyStoreTest, SealedBytesComeBackUnchangedAndDifferEveryTime) {
  KeyStore store(tmp.path() / "data" / "keys");
  for (std::string plain : {std::string(), std::string("r8_secret"), std::string("\xc3\xa9\0x", 4)}) {
    auto a = store.protect(plain);
    auto b = store.protect(plain);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);  // random nonce
    EXPECT_EQ(a->find("r8_secret"), std::string::npos);
    EXPECT_EQ(store.unprotect(*a), plain);
    EXPECT_EQ(store.unprotect(*b), plain);
  }
}

TEST_F(KeyStoreTest, TheKeyFileIsPrivateAndKeptAcrossStores) {
  fs::path dir = tmp.path() / "data" / "keys";
  auto sealed = KeyStore(dir).protect("token");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  struct stat st_dir, st_file;
  ASSERT_EQ(::stat(dir.c_str(), &st_dir), 0);
  ASSERT_EQ(::stat(KeyStore(dir).key_file().c_str(), &st_file), 0);
  EXPECT_EQ(st_dir.st_mode & 0777, 0700u);
  EXPECT_EQ(st_file.st_mode & 0777, 0600u);
  EXPECT_EQ(st_file.st_size, 32);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left

  // Another folder holding a copy of the key file opens the sealed bytes; its own key does not.
  fs::path copy = tmp.path() / "copy";
  fs::create_directories(copy);
  fs::copy_file(KeyStore(dir).key_file(), KeyStore(copy).key_file());
  EXPECT_EQ(KeyStore(copy).unprotect(*sealed), "token");
  EXPECT_FALSE(KeyStore(tmp.path() / "other").unprotect(*sealed).has_value());
}

TEST_F(KeyStoreTest, AlteredOrShortBytesReadAsNothing) {
  KeyStore store(tmp.path() / "keys");
  auto sealed = store.protect("token");
  ASSERT_TRUE(sealed.ok());
  for (size_t i : {size_t{0}, size_t{13}, sealed->size() - 1}) {
    std::string bad = *sealed;
    bad[i] = static_cast<char>(bad[i] ^ 1);
    EXPECT_FALSE(store.unprotect(bad).has_value()) << i;
  }
  EXPECT_FALSE(store.unprotect(sealed->substr(0, 27)).has_value());
  EXPECT_FALSE(store.unprotect("").has_value());
}

TEST_F(KeyStoreTest, ADamagedKeyFileIsNeverReplaced) {
  fs::path dir = tmp.path() / "keys";
  fs::create_directories(dir);
  std::ofstream(KeyStore(dir).key_file()) << "short";
  auto sealed = KeyStore(dir).protect("token");
  ASSERT_FALSE(sealed.ok());
  EXPECT_NE(sealed.error().find("is damaged"), std::string::npos);
  EXPECT_EQ(zel::test::slurp(KeyStore(dir).key_file()), "short");
}

TEST_F(KeyStoreTest, AFileWhereTheFolderMustGoFailsTheProtection) {
  std::ofstream(tmp.path() / "keys") << "x";
  auto sealed = KeyStore(tmp.path() / "keys").protect("token");
  EXPECT_FALSE(sealed.ok());
}

// The Secret Service is asked through libsecret, opened on this first use: on a bus where nothing
// answers the lookup fails, and the key file holds the key.
TEST_F(KeyStoreTest, WhenNoSecretServiceAnswersTheKeyFileHoldsTheKey) {
  zel::test::EnvGuard dead_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-bus").string()};
  fs::path dir = tmp.path() / "keys";
  auto sealed = KeyStore(dir).protect("token");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_TRUE(fs::exists(dir / "service-key"));
  EXPECT_EQ(KeyStore(dir, false).unprotect(*sealed), "token");
}

}  // namespace
}  // namespace zel::platform
