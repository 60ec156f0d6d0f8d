// Opening a system library by its soname and resolving its functions, as the HTTP client and the
// key store do on first use.
#include "model/modules.hpp"

#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(SystemLibrary, ResolvesItsFunctionsOrNamesWhatIsMissing) {
  auto none = open_system_library("libzel-ii-no-such-library.so.0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "cannot load libzel-ii-no-such-library.so.0 (cannot open shared object file: No such file or directory)");

  auto z = open_system_library("libz.so.1");
  ASSERT_TRUE(z) << z.error();
  decltype(&::zlibVersion) version = nullptr;
  ASSERT_TRUE(resolve_function(*z, "libz.so.1", "zlibVersion", version));
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(std::string(version()).starts_with("1.")) << version();  // callable: zlib's own answer

  decltype(&::zlibVersion) missing = nullptr;
  auto s = resolve_function(*z, "libz.so.1", "curl_easy_init", missing);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "cannot load libz.so.1 (it has no curl_easy_init)");
  EXPECT_EQ(missing, nullptr);
}

}  // namespace
}  // namespace zel
