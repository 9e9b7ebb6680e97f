/*
 * Compares routed with observed discharge from a time-series file. Open skips to the start date
 * and fills the ring with the start record, the records after it and copies of it before. Each
 * step AddStep adds the ring's positive observations to the fit sums, one per shift, and MoveOn
 * shifts the ring and reads the next record. past_end_ counts reads past the file's end; at 10
 * SkipStepPastTheEnd stops the comparison, and both ways of leaving it off set it to 10 directly.
 */
#include "routing/observed/observed_discharge.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {
namespace {

// Years below 1000 are counted from 1900: 98 becomes 1998, 105 becomes 2005, 2005 stays.
long long FullYear(long long year) { return year < 1000 ? year + 1900 : year; }

ModelDate DateOf(const timeseries_file& reader) {
  int year = 0, month = 0, day = 0, hour = 0;
  reader.GetDate(year, month, day, hour);
  return {FullYear(year), month, day, hour};
}

bool SameDate(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

}  // namespace

void ObservedDischarge::SizeFitSums(int n_subbasins) {
  linear_sums_.emplace(n_subbasins);
  log_sums_.emplace(n_subbasins);
}

void ObservedDischarge::ReadRingRow(int r) {
  std::span<double> row = ring_->row(r);
  for (int k = 0; k < ring_->column_count(); ++k) row[static_cast<std::size_t>(k) + 1] = reader_->GetValue(k);
}

bool ObservedDischarge::Open(DiagnosticsLog& log, const std::string& file, const ModelDate& start,
                             std::span<int> gauge_columns) {
  // "none" names no file: the basin has no gauge to compare with, which is no error.
  if (std::filesystem::path(file).filename() == "none" && !std::filesystem::exists(file)) {
    log << "INFO: no observed discharge file (\"none\")\nRouting will be done without comparison to observed "
           "discharge data!"
        << "[end-entry]";
    past_end_ = 10;
    return false;
  }
  reader_ = std::make_unique<timeseries_file>(log, file, 1000000);
  timeseries_file& reader = *reader_;
  if (reader.state() == kTimeseriesOpenFailed) {
    log << "INFO: error opening " << file << "\nRouting will be done without comparison to observed discharge data!"
        << "[end-entry]";
    past_end_ = 10;
    // Releasing the ring leaves active() false, so callers skip the comparison.
    Close();
    return false;
  }
  require(reader.state() == kTimeseriesMoreBlocks || reader.state() == kTimeseriesLastBlock, log,
          kObservedDischargeError, "error analysing or reading ", file, " at row ",
          reader.header_lines() + reader.records_in_block(),
          " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)");
  log << "INFO: looking for starting date in " << file;
  const int c = static_cast<int>(reader.value_count());
  for (int& column : gauge_columns) {
    // A column of 0 is skipped by AddStep, which only takes columns above 0.
    if (column > c) column = 0;
  }
  ring_ = std::make_unique<ObservedRing>(c);
  past_end_ = 0;
  date_ = {};
  // The first NextRecord reaches the file's first record; at the file's end the loop stops with
  // date_ at the last record read.
  reader.SetRecord(-1);
  long long previous_day = 0;
  while (!SameDate(date_, start)) {
    reader.NextRecord();
    if (reader.state() == kTimeseriesEnd) {
      ++past_end_;
      break;
    }
    date_ = DateOf(reader);
    // A day number that drops marks a new month and writes one progress dot.
    if (date_.day < previous_day) {
      log << ".";
      std::cout.flush();
    }
    previous_day = date_.day;
  }
  log << "[end-entry]";
  // Each row takes the record the reader stands on before moving on, so the current row holds the
  // start record.
  for (int r = ObservedRing::kCurrentRow; r < ObservedRing::kRows; ++r) {
    ReadRingRow(r);
    if (reader.state() == kTimeseriesEnd) ++past_end_;
    reader.NextRecord();
  }
  for (int r = 0; r < ObservedRing::kCurrentRow; ++r) {
    std::span<double> row = ring_->row(r);
    std::span<const double> current = ring_->row(ObservedRing::kCurrentRow);
    std::copy(current.begin(), current.end(), row.begin());
  }
  return true;
}

void ObservedDischarge::Close() {
  reader_.reset();
  ring_.reset();
}

bool ObservedDischarge::SkipStepPastTheEnd(DiagnosticsLog& log, const ModelDate& step_date) {
  if (past_end_ < 10) return false;
  log << "INFO: observed runoff: actual date " << step_date.day << "." << step_date.month << "." << step_date.year
      << " " << step_date.hour << "h not found (end of discharge file at " << date_.day << "." << date_.month << "."
      << date_.year << ", " << date_.hour << "h)"
      << "[end-entry]";
  ring_->Shift();
  std::span<double> newest = ring_->row(ObservedRing::kRows - 1);
  // Index 0 holds no value column; the zeros count as no observation, since AddToFitSums skips
  // values at or below 0.
  std::fill(newest.begin() + 1, newest.end(), 0.0);
  return true;
}

void ObservedDischarge::AddToFitSums(int i, int column, double simulated) {
  for (int j = 0; j < ObservedRing::kRows; ++j) {
    const double observed = ring_->row(j)[static_cast<std::size_t>(column)];
    if (observed <= 0) continue;
    // The current row gives shift 0, the row after it +1, the row before it -1.
    const int shift = j - ObservedRing::kCurrentRow;
    linear_sums_->at(shift, i).Add(simulated, observed);
    if (simulated > 0) log_sums_->at(shift, i).Add(std::log(simulated), std::log(observed));
  }
}

void ObservedDischarge::MoveOn(DiagnosticsLog& log) {
  ring_->Shift();
  // The newest row takes the record the reader already stands on; the reader then moves one record
  // ahead for the next step.
  ReadRingRow(ObservedRing::kRows - 1);
  reader_->NextRecord();
  if (reader_->state() == kTimeseriesEnd) {
    log << "INFO: end of discharge file reached!"
        << "[end-entry]";
    ++past_end_;
  } else {
    date_ = DateOf(*reader_);
  }
}

}  // namespace tolvo
