#pragma once
// When the rows that statistics tables, point series and reservoir outputs hold in memory
// are appended to their files during a run.
//
// The buffers hold up to 2 MiB per file, months of rows of a small basin: a job that ends
// without reaching the end of its run (a batch system's time limit, kill -9) would lose
// them all. So the rows of the completed steps are written at the end of every log
// interval of model time: at the steps whose hour, shifted to the end of the step like the
// progress lines, is a multiple of the interval, and at the latest after as many steps as
// one interval holds (where steps are longer than the interval, after every step). Without
// a log interval a model day is taken.

namespace tolvo {

class RowFlushSchedule {
 public:
  // `log_interval_h`: hours between progress lines; `hour_shift_h`: hours from the data
  // hour to the end of the step.
  RowFlushSchedule(int log_interval_h, double hour_shift_h);

  // Counts a step that has ended at `hour` (of the meteorological data) and lasted
  // `step_minutes`; true when the buffered rows are due in their files.
  bool StepEnded(long long hour, double step_minutes);

 private:
  int interval_h_;
  double hour_shift_h_;
  int steps_since_flush_ = 0;
};

}  // namespace tolvo
