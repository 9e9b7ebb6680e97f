// Decisions made on process 0 and reductions over 1, 2 and 3 processes: every process ends
// with the same outcome, and a fault found on process 0 stops every process with its code.

#include <gtest/gtest.h>

#include <vector>

#include "framework/collective.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::WorldRank;
using test::WorldSize;

TEST(CollectiveMpi, AFaultFoundOnProcessZeroStopsEveryProcess) {
  int calls = 0;
  const int code = test::CodeOf([&] {
    decide_on_process_zero(WorldRank(), [&] {
      ++calls;
      RaiseError(kReadErrorCode);
    });
  });
  EXPECT_EQ(code, kReadErrorCode);
  EXPECT_EQ(calls, WorldRank() == 0 ? 1 : 0);
  EXPECT_EQ(test::CodeOf([&] { decide_on_process_zero(WorldRank(), [] {}); }), 0);
}

TEST(CollectiveMpi, EveryProcessLearnsTheWorstCodeAndTheExtremes) {
  const int rank = WorldRank();
  const int last = WorldSize() - 1;
  // Only the last process meets a fault: the others stop with its code too.
  EXPECT_EQ(agreed_error_code(rank == last ? kGridReadError : 0), kGridReadError);
  EXPECT_EQ(test::CodeOf([&] { raise_agreed_error(rank == last ? kGridReadError : 0); }), kGridReadError);
  EXPECT_EQ(test::CodeOf([&] { raise_agreed_error(0); }), 0);
  EXPECT_TRUE(any_process(rank == last));
  EXPECT_FALSE(any_process(false));

  std::vector<double> values = {static_cast<double>(rank), -static_cast<double>(rank)};
  all_reduce_max(std::span<double>(values));
  EXPECT_EQ(values, (std::vector<double>{static_cast<double>(last), 0.0}));
  EXPECT_EQ(all_reduce_min(static_cast<double>(rank) + 0.5), 0.5);
  EXPECT_EQ(all_reduce_max(rank), last);
  std::vector<double> sums = {1.0, static_cast<double>(rank)};
  all_reduce_sum(std::span<double>(sums));
  EXPECT_EQ(sums, (std::vector<double>{last + 1.0, last * (last + 1) / 2.0}));

  std::vector<int> given = {rank + 7, rank * 3};
  broadcast_from_process_zero(std::span<int>(given));
  EXPECT_EQ(given, (std::vector<int>{7, 0}));
}

}  // namespace
}  // namespace tolvo
