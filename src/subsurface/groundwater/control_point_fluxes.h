#pragma once
// The control point of the groundwater model: after every sub-step, per layer, the heads
// [m] of the control cell and of its four neighbours (north, east, south, west) and the
// hand-back rate [m/s] of the cell west of it; a position outside the grid holds -8888.
// Only the process that owns the control cell keeps records. They are buffered in memory
// (about kBufferBytes) and appended to the control point file whenever the buffer is full,
// when the statistics are flushed and at the end of the run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvo {

class DiagnosticsLog;

// One buffered record: the date and 6 values per layer.
struct ControlPointRecord {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  std::int64_t hour = 0;
  std::vector<double> values;  // entries 1..6N
};

class ControlPointFluxes {
 public:
  // Bytes of records buffered before they are appended to the file.
  static constexpr long long kBufferBytes = 2097152;

  // On the owner of cell (row, col): makes the buffer for `n_layers` layers and writes the
  // header of `file` anew; a file that cannot be written fails with 62.
  void create(DiagnosticsLog& log, const std::string& file, int row, int col, int n_layers);
  bool holds_cell() const { return !records_.empty(); }
  // The next record to fill; append() once full() says the buffer is used up.
  ControlPointRecord& next_record() { return records_[++count_]; }
  bool full() const { return count_ + 1 >= records_.size(); }
  // Appends the buffered records to the file and empties the buffer; a file that cannot
  // be opened fails with 65.
  void append(DiagnosticsLog& log);
  // Drops the buffer (the model's release).
  void clear();
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return records_.empty() ? 0 : records_.size() - 1; }

 private:
  std::string file_;
  int n_layers_ = 0;
  std::vector<ControlPointRecord> records_;  // entries 1..capacity
  std::size_t count_ = 0;
};

}  // namespace tolvo
