// When a run appends the rows it holds in memory to their files: at the end of every log
// interval of model time, and at the latest after the steps one interval holds.
#include <gtest/gtest.h>

#include <vector>

#include "application/row_flush_schedule.h"

namespace tolvo {
namespace {

TEST(RowFlushSchedule, FlushesAtTheEndOfEveryLogInterval) {
  struct Case {
    const char* name;
    int interval_h;
    double shift_h;
    int step_h;             // hours per step
    int first_hour;         // hour of the first step
    bool hours_from_zero;   // data hours 0..23 instead of 1..24
    int n_steps;
    std::vector<int> flushed;  // steps (1-based) after which the rows are written
  };
  const Case cases[] = {
      {"hourly steps, a day's interval", 24, 0, 1, 1, false, 50, {24, 48}},
      {"a run starting at noon writes at the first day's end", 24, 0, 1, 13, false, 40, {12, 36}},
      {"no log interval: a model day", 0, 0, 1, 1, false, 30, {24}},
      {"data hours 0..23 shifted by an hour to the step's end", 24, 1, 1, 0, true, 30, {24}},
      {"three-hourly steps, a six-hour interval", 6, 0, 3, 3, false, 6, {2, 4, 6}},
      {"steps longer than the interval: every step", 5, 0, 24, 12, false, 3, {1, 2, 3}},
      {"steps that never end on a multiple: after the interval's steps", 24, 0, 7, 1, false, 7, {3, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowFlushSchedule schedule(c.interval_h, c.shift_h);
    std::vector<int> flushed;
    for (int k = 0; k < c.n_steps; ++k) {
      const int hour = c.hours_from_zero ? (c.first_hour + k * c.step_h) % 24
                                         : (c.first_hour - 1 + k * c.step_h) % 24 + 1;
      if (schedule.StepEnded(hour, c.step_h * 60.0)) flushed.push_back(k + 1);
    }
    EXPECT_EQ(flushed, c.flushed);
  }
}

}  // namespace
}  // namespace tolvo
