// The processor count follows the affinity mask, not the machine.
#include "model/cpus.hpp"

#include <gtest/gtest.h>

#include "tests/affinity.hpp"

namespace zel {
namespace {

TEST(UsableCpus, FollowsTheAffinityMask) {
  unsigned all = 0;
  unsigned narrowed = 0;
  int kept = 0;
  {
    test::ScopedAffinity two(2);  // as `taskset -c` with two processors would leave it
    ASSERT_GT(two.kept(), 0);
    all = static_cast<unsigned>(two.allowed_before());
    kept = two.kept();
    narrowed = usable_cpus();
  }
  EXPECT_EQ(narrowed, static_cast<unsigned>(kept));
  EXPECT_EQ(usable_cpus(), all);
}

}  // namespace
}  // namespace zel
