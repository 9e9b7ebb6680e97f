// Exact sums combined over 1, 2 and 3 processes in groups: each sum must end as the exact
// sum of every process's addends, whether the groups travel together or one by one, and
// on process 0 alone or on every process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "framework/exact_sum.h"
#include "support/row_bands.h"

namespace tolvo {
namespace {

using test::WorldRank;
using test::WorldSize;

// Addend k of sum i on process p: magnitudes from 1e-300 to 1e300 and both signs, so that
// the digits in use differ from sum to sum and from process to process.
double Addend(int p, std::size_t i, int k) {
  const double sign = (p + static_cast<int>(i) + k) % 3 == 0 ? -1.0 : 1.0;
  return sign * (0.1 + 0.37 * k + p) *
         std::pow(10.0, static_cast<double>((static_cast<int>(i) * 97 + 13 * p) % 601 - 300));
}

std::vector<ExactSum> SumsOfProcess(int p, std::size_t n) {
  std::vector<ExactSum> sums(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 5; ++k) sums[i].Add(Addend(p, i, k));
  }
  return sums;
}

TEST(ExactSumMpi, GroupsCombinedTogetherEqualTheSumsOfAllProcesses) {
  // The expected values: every process's addends, all added on this process. A few sums
  // travel with all their digits; the 200 of the last group, too many for that, with the
  // digits that some process uses.
  const std::size_t sizes[] = {3, 0, 7, 200};
  std::vector<double> expected;
  for (const std::size_t n : sizes) {
    std::vector<ExactSum> all(n);
    for (int p = 0; p < WorldSize(); ++p) {
      const std::vector<ExactSum> of_p = SumsOfProcess(p, n);
      for (std::size_t i = 0; i < n; ++i) all[i].Merge(of_p[i]);
    }
    for (const ExactSum& sum : all) expected.push_back(sum.Value());
  }

  enum class Way { kOneByOne, kTogetherOnProcess0, kTogetherEverywhere };
  for (const Way way : {Way::kOneByOne, Way::kTogetherOnProcess0, Way::kTogetherEverywhere}) {
    SCOPED_TRACE(static_cast<int>(way));
    std::vector<std::vector<ExactSum>> groups;
    for (const std::size_t n : sizes) groups.push_back(SumsOfProcess(WorldRank(), n));
    std::vector<std::span<ExactSum>> spans(groups.begin(), groups.end());
    std::vector<std::int64_t> scratch;
    switch (way) {
      case Way::kOneByOne:
        for (std::vector<ExactSum>& group : groups) ReduceExactSums(group, scratch);
        break;
      case Way::kTogetherOnProcess0: ReduceExactSums(spans, scratch); break;
      case Way::kTogetherEverywhere: AllReduceExactSums(spans, scratch); break;
    }
    const bool combined_here = WorldRank() == 0 || way == Way::kTogetherEverywhere;
    const std::vector<ExactSum> own = [&] {
      std::vector<ExactSum> flat;
      for (const std::size_t n : sizes) {
        const std::vector<ExactSum> sums = SumsOfProcess(WorldRank(), n);
        flat.insert(flat.end(), sums.begin(), sums.end());
      }
      return flat;
    }();
    std::size_t k = 0;
    for (const std::vector<ExactSum>& group : groups) {
      for (const ExactSum& sum : group) {
        // Elsewhere a process keeps its own sums.
        EXPECT_EQ(sum.Value(), combined_here ? expected[k] : own[k].Value()) << "sum " << k;
        ++k;
      }
    }
  }
}

// Sets of sums held sparsely: process p makes group g only where g is a multiple of p + 2,
// so that some groups are made on several processes and some on none. The last set has
// too many sums, with digits over the whole range, to travel in one piece.
TEST(ExactSumMpi, SparseSumsAddUpOnProcess0OrEverywhere) {
  struct Shape {
    std::size_t groups;
    std::size_t per_group;
  };
  const Shape shapes[] = {{3, 1}, {0, 2}, {2500, 3}};
  const auto held = [](int p, std::size_t g) { return g % static_cast<std::size_t>(p + 2) == 0; };
  const auto make = [&](int p) {
    std::vector<SparseExactSums> sets;
    for (const Shape& shape : shapes) {
      SparseExactSums& set = sets.emplace_back(shape.groups, shape.per_group);
      for (std::size_t g = 0; g < shape.groups; ++g) {
        if (!held(p, g)) continue;
        ExactSum* group = set.Group(g);
        for (std::size_t j = 0; j < shape.per_group; ++j) {
          for (int k = 0; k < 5; ++k) group[j].Add(Addend(p, g * shape.per_group + j, k));
        }
      }
    }
    return sets;
  };
  // The expected totals: every process's sets, merged on this process.
  std::vector<std::vector<double>> expected;
  {
    std::vector<SparseExactSums> all = make(0);
    for (int p = 1; p < WorldSize(); ++p) {
      const std::vector<SparseExactSums> of_p = make(p);
      for (std::size_t i = 0; i < all.size(); ++i) all[i].Merge(of_p[i]);
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
      std::vector<double>& values = expected.emplace_back(shapes[i].groups * shapes[i].per_group, 0.0);
      for (std::size_t g = 0; g < shapes[i].groups; ++g) {
        const ExactSum* group = all[i].Find(g);
        for (std::size_t j = 0; j < shapes[i].per_group && group != nullptr; ++j) {
          values[g * shapes[i].per_group + j] = group[j].Value();
        }
      }
    }
  }
  for (const bool everywhere : {false, true}) {
    SCOPED_TRACE(everywhere);
    std::vector<SparseExactSums> sets = make(WorldRank());
    EXPECT_EQ(sets[2].held_groups(), (2500 + static_cast<std::size_t>(WorldRank()) + 1) / (WorldRank() + 2));
    std::vector<std::vector<double>> totals;
    for (const Shape& shape : shapes) totals.emplace_back(shape.groups * shape.per_group, 7.0);
    std::vector<SparseExactSums*> sums;
    std::vector<std::span<double>> spans;
    for (std::size_t i = 0; i < sets.size(); ++i) {
      sums.push_back(&sets[i]);
      spans.emplace_back(totals[i]);
    }
    std::vector<std::int64_t> scratch;
    if (everywhere) {
      AllReduceSparseExactSums(sums, spans, scratch);
    } else {
      ReduceSparseExactSums(sums, spans, scratch);
    }
    const bool combined_here = WorldRank() == 0 || everywhere;
    for (std::size_t i = 0; i < totals.size(); ++i) {
      for (std::size_t k = 0; k < totals[i].size(); ++k) {
        ASSERT_EQ(totals[i][k], combined_here ? expected[i][k] : 7.0) << "set " << i << ", sum " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tolvo
