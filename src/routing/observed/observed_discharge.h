#pragma once
// Observed discharge at the gauges of the discharge routing: the observed-discharge file
// (a time series with one value column per gauge), read one record per step from the
// run's start date on; the ring of the current record with the ten records before and
// after it (ObservedRing), which the routing objects read where observed discharge
// replaces the simulated one upstream; and the goodness-of-fit sums of the routed against
// the observed discharge of every gauged sub-basin, for every shift of the observations by
// -10..+10 records.
//
// Owns the file's reader, the ring, the fit sums, the step count of the comparison, the
// count of records read past the file's end and the date of the record last read. Reads
// and writes no grid. Lives on the routing process only.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "framework/date.h"
#include "framework/diagnostics_log.h"
#include "framework/goodness_of_fit.h"
#include "framework/timeseries_file.h"
#include "routing/routing_arrays.h"

namespace tolvo {

class ObservedDischarge {
 public:
  // The fit sums of the sub-basins 1..n, all empty.
  void SizeFitSums(int n_subbasins);
  // Opens `file`, moves to the record of `start` and fills the ring: the start record and
  // the ten after it (each read past the file's end counted), the ten before taking the
  // start record's values. A file that cannot be opened leaves the comparison off (an INFO
  // entry; returns false); one that cannot be read fails with kObservedDischargeError.
  // Gauge columns (by sub-basin index) beyond the file's value columns become 0.
  bool Open(DiagnosticsLog& log, const std::string& file, const ModelDate& start, std::span<int> gauge_columns);
  // Releases the file and the ring.
  void Close();

  // Whether a file is open for the comparison.
  bool active() const { return ring_ != nullptr; }
  // Once ten records lie past the file's end the comparison stops: an INFO entry names the
  // step's date, and the ring moves on by an empty record. Returns whether it has stopped.
  bool SkipStepPastTheEnd(DiagnosticsLog& log, const ModelDate& step_date);
  // One step of the comparison: after the first `rsquare_offset` steps, every sub-basin i
  // with a gauge column adds simulated(i) against each positive observation of the ring
  // to the fit sums of that observation's shift (the logarithmic sums for a positive
  // simulation only); then the ring moves on by the file's next record.
  template <typename Simulated>
  void AddStep(DiagnosticsLog& log, std::span<const int> gauge_columns, int rsquare_offset, Simulated&& simulated);

  const ObservedRing* ring() const { return ring_.get(); }
  int past_end() const { return past_end_; }
  const FitSumTable* fit_sums(bool logarithmic) const {
    return logarithmic ? (log_sums_ ? &*log_sums_ : nullptr) : (linear_sums_ ? &*linear_sums_ : nullptr);
  }

 private:
  void ReadRingRow(int r);
  void AddToFitSums(int i, int column, double simulated);
  // Moves the ring on by the file's next record.
  void MoveOn(DiagnosticsLog& log);

  std::unique_ptr<timeseries_file> reader_;
  std::unique_ptr<ObservedRing> ring_;
  std::optional<FitSumTable> linear_sums_;
  std::optional<FitSumTable> log_sums_;
  int past_end_ = 10;
  int step_counter_ = 0;
  ModelDate date_{};  // of the record last read
};

template <typename Simulated>
void ObservedDischarge::AddStep(DiagnosticsLog& log, std::span<const int> gauge_columns, int rsquare_offset,
                                Simulated&& simulated) {
  ++step_counter_;
  for (int i = 1; i < static_cast<int>(gauge_columns.size()); ++i) {
    const int column = gauge_columns[static_cast<std::size_t>(i)];
    if (column <= 0 || step_counter_ <= rsquare_offset) continue;
    AddToFitSums(i, column, simulated(i));
  }
  MoveOn(log);
}

}  // namespace tolvo
