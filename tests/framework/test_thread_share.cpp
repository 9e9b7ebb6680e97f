/*
 * Checks how many threads a process may run. shared_thread_count divides each core among the
 * processes whose masks hold that core, and idle_thread_count shrinks that share by the load of
 * other work. The masks are built here as four bytes, with one bit per core.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "framework/thread_share.h"

namespace tolvo {
namespace {

CoreMask cores(std::initializer_list<int> list) {
  CoreMask mask(4, 0);
  // Core k sets bit k mod 8 of byte k / 8, so core 10 sets bit 2 of byte 1.
  for (const int core : list) mask[core / 8] |= static_cast<std::uint8_t>(1U << (core % 8));
  return mask;
}

CoreMask core_range(int first, int last) {
  CoreMask mask(4, 0);
  // Both ends of the range are included.
  for (int core = first; core <= last; ++core) mask[core / 8] |= static_cast<std::uint8_t>(1U << (core % 8));
  return mask;
}

TEST(SharedThreadCount, EachProcessCountsItsShareOfEveryCore) {
  struct Case {
    const char* what;
    std::vector<CoreMask> node;
    std::vector<int> expected;
  };
  // The expected counts fit this rule: for each core in a process's mask, add one over the number
  // of masks holding it, then round down, with a minimum of 1. With 0-3 and 2-5, each process has
  // two cores of its own and half of two shared ones, so 2 + 1 = 3.
  const std::vector<Case> cases = {
      {"one process alone on 8 cores", {core_range(0, 7)}, {8}},
      {"two unbound processes split 8 cores", {core_range(0, 7), core_range(0, 7)}, {4, 4}},
      {"three unbound processes on 8 cores round down",
       {core_range(0, 7), core_range(0, 7), core_range(0, 7)},
       {2, 2, 2}},
      {"bound processes keep their own cores", {core_range(0, 3), core_range(4, 7)}, {4, 4}},
      {"one core each", {cores({0}), cores({1}), cores({2})}, {1, 1, 1}},
      {"overlapping sets share the common cores", {core_range(0, 3), core_range(2, 5)}, {3, 3}},
      {"three processes on three cores make one each",
       {core_range(0, 2), core_range(0, 2), core_range(0, 2)},
       {1, 1, 1}},
      {"more processes than cores still run one thread", {cores({0}), cores({0}), cores({0})}, {1, 1, 1}},
      {"cores past the first byte count", {core_range(8, 23)}, {16}},
      {"an empty set runs one thread", {CoreMask(4, 0)}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t p = 0; p < c.node.size(); ++p) {
      // Each process is scored against the whole node, its own mask included.
      EXPECT_EQ(shared_thread_count(c.node[p], c.node), c.expected[p]) << "process " << p;
    }
  }
}

TEST(IdleThreadCount, TheShareShrinksWithTheLoadOfOtherWork) {
  struct Case {
    const char* what;
    int share;
    int online;
    double load;
    int expected;
  };
  // The cases fit share × (online − load) / online, rounded down, with a minimum of 1: 4 × 7.7 / 8
  // = 3.85 gives 3. A core count of 0 or a negative load leaves the share unchanged.
  const Case cases[] = {
      {"an idle node keeps the share", 4, 8, 0.0, 4},          {"a little load rounds down", 4, 8, 0.3, 3},
      {"half the node busy halves the share", 4, 8, 4.0, 2},   {"a fully busy node runs one thread", 4, 8, 8.0, 1},
      {"load above the cores runs one thread", 8, 8, 25.0, 1}, {"a single core share stays one", 1, 8, 0.0, 1},
      {"an unknown core count keeps the share", 4, 0, 2.0, 4}, {"an unreadable load keeps the share", 4, 8, -1.0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(idle_thread_count(c.share, c.online, c.load), c.expected);
  }
}

}  // namespace
}  // namespace tolvo
