// Zone sums in row order under 1, 2 and 3 processes: each process lists the terms of its
// own band of rows, and process 0 adds every zone's terms in the order one process walking
// the whole grid would.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/exact_sum.h"
#include "framework/run_context.h"
#include "routing/irrigation/row_order_zone_sums.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::WorldRank;
using test::WorldSize;

constexpr int kRows = 6;
constexpr int kCols = 4;

// The demand the routing withdraws is the sum one process forms walking the grid row by
// row. Each process adds the terms of its band, last cell first, into zone 1 (those of
// row 1 into zone 2); process 0 gets the row-order sums, to the last bit. The terms
// are chosen so that the exactly rounded sum differs from the row-order one, and so does
// the sum taken backwards.
TEST(RowOrderZoneSums, ZoneSumsAreAddedInRowOrderWhateverTheBands) {
  const RowRange band = test::RowBand(WorldRank(), WorldSize(), kRows);
  const auto term = [](int r, int c) {
    const int i = (r - 1) * kCols + (c - 1);
    return 0.1 * (i % 7 + 1) + 1e-3 * i;
  };
  RowOrderZoneSums sums;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    sums.Clear();
    for (int r = band.last; r >= band.first; --r) {
      for (int c = kCols; c >= 1; --c) sums.Add(r, c, kCols, r == 1 ? 2 : 1, term(r, c));
    }
    RunContext run;
    run.rank = WorldRank();
    run.process_count = WorldSize();
    std::vector<double> result(3, -1.0);
    sums.Reduce(run, result);
    if (WorldRank() != 0) {
      EXPECT_EQ(result, std::vector<double>(3, -1.0));
      continue;
    }
    std::vector<double> in_row_order(3, 0.0), backwards(3, 0.0);
    std::vector<ExactSum> exact(3);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const auto z = static_cast<std::size_t>(r == 1 ? 2 : 1);
        in_row_order[z] += term(r, c);
        exact[z].Add(term(r, c));
      }
    }
    for (int r = kRows; r >= 1; --r) {
      for (int c = kCols; c >= 1; --c) backwards[r == 1 ? 2 : 1] += term(r, c);
    }
    EXPECT_EQ(result, in_row_order);
    EXPECT_NE(exact[1].Value(), in_row_order[1]);
    EXPECT_NE(backwards[1], in_row_order[1]);
  }
}

void ExpectRowOrderSumsOfInterleavedCells(long long terms_at_once);

// Process 0 takes a few terms at once and many in rounds of at most so many terms per
// process (one, two, five: rounds that end within one process's cells and across them).
// Either way, cells dealt out in turn (as the cells of a river link may lie in another
// process's band), and a process without a term, give the row-order sums.
TEST(RowOrderZoneSums, InterleavedCellsAndAProcessWithoutTermsGiveTheRowOrderSums) {
  for (const long long at_once : {0LL, 2LL, 5LL, RowOrderZoneSums::kTermsAtOnce}) {
    SCOPED_TRACE(at_once);
    ExpectRowOrderSumsOfInterleavedCells(at_once);
  }
}

void ExpectRowOrderSumsOfInterleavedCells(long long terms_at_once) {
  const int size = WorldSize();
  const int with_terms = std::max(size - 1, 1);  // the last of several processes has none
  const auto owner = [&](int r, int c) { return ((r - 1) * kCols + (c - 1)) % with_terms; };
  const auto term = [](int r, int c) { return 1.0 / (3 * r + c) + 1e-12 * c; };
  RowOrderZoneSums sums(terms_at_once);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (owner(r, c) == WorldRank()) sums.Add(r, c, kCols, r % 2 + 1, term(r, c));
    }
  }
  RunContext run;
  run.rank = WorldRank();
  run.process_count = size;
  std::vector<double> result(3, -1.0);
  sums.Reduce(run, result);
  if (WorldRank() != 0) return;
  std::vector<double> in_row_order(3, 0.0), by_process(3, 0.0);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) in_row_order[static_cast<std::size_t>(r % 2 + 1)] += term(r, c);
  }
  for (int p = 0; p < with_terms; ++p) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (owner(r, c) == p) by_process[static_cast<std::size_t>(r % 2 + 1)] += term(r, c);
      }
    }
  }
  EXPECT_EQ(result, in_row_order);
  // Summed process after process, the terms of two processes round otherwise.
  if (with_terms == 2) {
    EXPECT_NE(by_process, in_row_order);
  }
}

}  // namespace
}  // namespace tolvo
