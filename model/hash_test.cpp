// The stable text hash keeps its values: folder names and identifiers made from it are stored.
#include "model/hash.hpp"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(StableTextHash, KnownValues) {
  struct Case {
    const char* text;
    uint64_t hash;
  } cases[] = {{"", 3476900567878811119ULL},         {"a", 8186225505942432243ULL},
               {"abc", 17224545590736200989ULL},     {"1234567", 13377084036623622212ULL},
               {"12345678", 4669193037608055501ULL}, {"/rec/hearing d\xC3\xAD" "a.trm", 11762635294710360385ULL}};
  for (const auto& c : cases) EXPECT_EQ(stable_text_hash(c.text), c.hash) << c.text;
  EXPECT_EQ(stable_text_hash_hex("a"), "719b50b9a4f0e9f3");
}

}  // namespace
}  // namespace zel
