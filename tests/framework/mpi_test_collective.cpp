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

// Point to point round a ring, and every process giving each one its own values: what
// arrives is what the sender put in, by hand from the ranks.
TEST(CollectiveMpi, ValuesReachTheProcessTheyAreSentTo) {
  const int rank = WorldRank();
  const int size = WorldSize();
  const int next = (rank + 1) % size, previous = (rank + size - 1) % size;
  const std::vector<double> sent = {static_cast<double>(rank), rank + 0.5};
  std::vector<double> received(2, -1.0);
  const std::vector<SentValues> sends = {{sent, next}, {{}, next}};
  const std::vector<ReceivedValues> receives = {{received, previous}};
  exchange_with_peers(sends, receives);
  EXPECT_EQ(received, (std::vector<double>{static_cast<double>(previous), previous + 0.5}));

  std::vector<int> mine(static_cast<std::size_t>(size)), counts(mine.size(), 1), offsets(mine.size());
  for (int p = 0; p < size; ++p) {
    mine[static_cast<std::size_t>(p)] = 10 * rank + p;
    offsets[static_cast<std::size_t>(p)] = p;
  }
  std::vector<int> expected(mine.size());
  for (int p = 0; p < size; ++p) expected[static_cast<std::size_t>(p)] = 10 * p + rank;
  EXPECT_EQ(all_to_all(mine), expected);
  std::vector<int> all(mine.size(), -1);
  all_to_all(mine, counts, offsets, all, counts, offsets);
  EXPECT_EQ(all, expected);
  const std::vector<double> mine_doubles(mine.begin(), mine.end());
  std::vector<double> all_doubles(mine.size(), -1.0);
  all_to_all(mine_doubles, counts, offsets, all_doubles, counts, offsets);
  EXPECT_EQ(all_doubles, std::vector<double>(expected.begin(), expected.end()));
}

// Counts beyond the range of an int add up exactly on every process: 3e9 + rank in the
// first entry, the rank in the second (sums by hand: n * 3e9 + n (n - 1) / 2, n (n - 1) / 2).
TEST(CollectiveMpi, CountsAddUpOnEveryProcess) {
  const long long n = WorldSize();
  std::vector<long long> counts = {3000000000LL + WorldRank(), WorldRank()};
  all_reduce_sum(std::span<long long>(counts));
  EXPECT_EQ(counts, (std::vector<long long>{n * 3000000000LL + n * (n - 1) / 2, n * (n - 1) / 2}));
}

}  // namespace
}  // namespace tolvo
