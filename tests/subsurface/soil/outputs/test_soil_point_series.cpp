// The time series of one cell kept in memory. Expected values by hand: a buffer of
// 2 MiB = 2097152 bytes holds 2097152 / (8 · width + 32) records of a date (four 8-byte
// numbers) and `width` values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "subsurface/soil/outputs/soil_point_series.h"

namespace tolvo {
namespace {

TEST(PointSeries, CapacityKeepsTheBufferNearTwoMebibytes) {
  struct Case {
    int width;
    long capacity;
  };
  const Case cases[] = {
      {1, 52428},   // 2097152 / 40 = 52428.8
      {4, 32768},   // 2097152 / 64
      {12, 16384},  // 2097152 / 128
      {300000, 1},  // a record larger than the buffer: still one
  };
  for (const Case& c : cases) {
    const PointSeries series("p.txt", c.width);
    EXPECT_EQ(series.capacity(), c.capacity) << c.width;
    EXPECT_TRUE(series.empty());
  }
}

TEST(PointSeries, RecordsKeepTheirDatesAndValuesAndAFullSeriesReusesItsLastRecord) {
  PointSeries series("p.txt", 300000);  // capacity 1
  PointSeries wide("w.txt", 3);
  for (int hour = 0; hour < 3; ++hour) {
    const std::array<long long, 4> date{2020, 6, 1, hour};
    const auto v = wide.append(date);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](double x) { return x == 0; }));
    v[0] = hour;
    v[2] = 10.0 * hour;
  }
  EXPECT_EQ(wide.count(), 3);
  for (long i = 1; i <= 3; ++i) {
    EXPECT_EQ(wide.date(i)[3], i - 1);
    EXPECT_EQ(wide.values(i)[0], i - 1);
    EXPECT_EQ(wide.values(i)[1], 0);
    EXPECT_EQ(wide.values(i)[2], 10.0 * (i - 1));
  }
  // Cleared, the records are taken again from the first, zeroed.
  wide.clear();
  EXPECT_TRUE(wide.empty());
  EXPECT_EQ(wide.append({2020, 6, 2, 0})[2], 0);
  EXPECT_EQ(wide.count(), 1);

  // A series the caller did not write out when full overwrites its last record.
  series.append({2020, 1, 1, 0})[0] = 5;
  series.append({2020, 1, 1, 1})[0] = 7;
  EXPECT_EQ(series.count(), 1);
  EXPECT_EQ(series.date(1)[3], 1);
  EXPECT_EQ(series.values(1)[0], 7);
}

}  // namespace
}  // namespace tolvo
