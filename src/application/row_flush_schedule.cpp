/*
 * Decides after each step whether buffered rows go to their files: when the shifted hour hits an
 * interval boundary, or when the step count reaches the interval's worth.
 */
#include "application/row_flush_schedule.h"

#include <algorithm>
#include <cmath>

namespace tolvo {
namespace {

constexpr int kHoursPerDay = 24;

}  // namespace

RowFlushSchedule::RowFlushSchedule(int log_interval_h, double hour_shift_h)
    : interval_h_(log_interval_h > 0 ? log_interval_h : kHoursPerDay), hour_shift_h_(hour_shift_h) {}

bool RowFlushSchedule::StepEnded(long long hour, double step_minutes) {
  ++steps_since_flush_;
  const long long shifted = static_cast<long long>(static_cast<double>(hour) + hour_shift_h_);
  const double steps_per_interval = step_minutes > 0 ? interval_h_ * 60.0 / step_minutes : 1.0;
  // E.g. a 24 h interval with 30-minute steps allows at most 48 steps; with 1440-minute or longer
  // steps it is 1, so every step flushes.
  const int most_steps = static_cast<int>(std::clamp(std::floor(steps_per_interval), 1.0, 1e9));
  if (shifted % interval_h_ != 0 && steps_since_flush_ < most_steps) return false;
  steps_since_flush_ = 0;
  return true;
}

}  // namespace tolvo
