/*
 * Builds the routed-discharge table on top of zonalstatistic, and every method returns at once
 * when the table is disabled. The constructor sizes the 1-based row buffers and the observed
 * buffers. EndStep folds each step's sums into the zone records and, when an interval completes,
 * buffers one row holding sx / RelCellSum per output column. WriteHeader creates the file,
 * registers the simulated entry and the observed entry, and fills in the column codes and header
 * values. WriteGoodnessOfFit flushes the rows and appends the fit blocks.
 */
#include "framework/rout_statistic.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "framework/signals.h"

namespace tolvo {

namespace {

// Separator line written once before the first goodness-of-fit block and once after each block.
constexpr const char* kFitRule = "----------------------\n";

}  // namespace

routstatistic::routstatistic(DiagnosticsLog& log, ConstGridView weights, int nrows, int ncols,
                             std::span<ZoneRecord> zone_records, std::span<const double> header_values, int n_zones,
                             int statcode, int precision, std::string& file_name, std::string_view directory,
                             std::span<const int> output_list)
    : zonalstatistic(log, weights, nrows, ncols, zone_records, n_zones, statcode, precision, file_name, directory,
                     output_list),
      header_values_(header_values) {
  if (!enabled()) return;
  // WriteHeader reads header_values_ at every column's zone index, up to n_zones, so the span
  // needs n_zones + 1 entries.
  assert(header_values_.size() >= static_cast<std::size_t>(n_zones) + 1);
  // No total column: the rows hold the sub-basin columns only.
  const long long columns = zone_column_count();
  values_per_row_ = static_cast<unsigned long long>(columns);
  // Rows are at least one value wide even with no columns. The buffers get one entry more than
  // that because entry 0 is unused: columns are addressed 1 .. columns, as WriteHeader fills them
  // from j = 1.
  row_length_ = std::max(columns, 1LL);
  const auto block_size = static_cast<std::size_t>(row_length_) + 1;
  last_values_.assign(block_size, 0.0);
  accumulator_.assign(block_size, 0.0);
  area_shares_.assign(block_size, 0.0);
  zone_codes_.assign(block_size, 0);

  observed_columns_ = std::max(columns, 1LL);
  // The observed arrays get two spare entries beyond the columns, and observed_values() hands out
  // the whole vector.
  const auto observed_size = static_cast<std::size_t>(observed_columns_) + 2;
  observed_values_.assign(observed_size, 0.0);
  observed_accumulator_.assign(observed_size, 0.0);
  observed_header_.assign(observed_size, 0.0);
  observed_codes_.assign(observed_size, 0);
  observed_caption_.reserve(500);
  observed_caption_ = "observed Runoff";
}

void routstatistic::EndStep(long long year, long long month, long long day, long long hour, int /*reduce*/) {
  EndStep(year, month, day, hour);
}

void routstatistic::EndStep(long long year, long long month, long long day, long long hour) {
  if (!enabled()) return;
  // The loop covers record 0 as well as sub-basins 1 .. n_zones, so record 0 also accumulates
  // sums.
  const std::size_t zone_records = static_cast<std::size_t>(n_zones_) + 1;
  // What was added through AddValue joins what the owner added directly.
  MergeThreadSums();
  for (std::size_t i = 0; i < zone_records; ++i) {
    zones_[i].n += OwnStepSum(i, kSumN);
    zones_[i].sx += OwnStepSum(i, kSumSx);
    zones_[i].RelCellSum += OwnStepSum(i, kSumRel);
  }

  // AddCarry and SaveCarry run only for intervals longer than one step, and ClearCarry runs once
  // the interval's row is built; with an interval of 1 nothing is carried.
  const bool carry = code_.interval > 1;
  if (carry) AddCarry(1);

  // No row is produced until the step count reaches code_.interval. steps_in_interval_ is reset to
  // 0 only after a row is built.
  if (steps_in_interval_ != code_.interval) {
    if (carry) SaveCarry();
    return;
  }

  values_in_row_ = 0;
  ++rows_in_use_;
  GrowRowBuffer();
  // The row's date is also the observed entry's date, so the registered observed values carry the
  // same time stamp as the row.
  last_row_date_ = {year, month, day, hour};
  observed_date_ = last_row_date_;
  row_dates_[rows_in_use_ - 1] = last_row_date_;

  int list_position = 0;
  for (int i = 1; i <= n_zones_; ++i) {
    const ZoneRecord& zone = zones_[static_cast<std::size_t>(i)];
    // A sub-basin without additions, or whose additions carry no weight, has value 0.
    const double value = (zone.n > 0 && zone.RelCellSum != 0) ? (zone.sx / zone.n) * (zone.n / zone.RelCellSum) : 0.0;
    // Either every sub-basin gets a column or only the listed ones do. list_position advances only
    // on a match, so IsListedZone is asked about the list entry after the last one matched.
    if (zone_columns()) {
      PushValue(value);
    } else if (listed_columns() && IsListedZone(i, list_position)) {
      PushValue(value);
      ++list_position;
    }
  }

  if (carry) ClearCarry();
  steps_in_interval_ = 0;
  // The buffered rows are written out once capacity_ rows are in use.
  if (rows_in_use_ >= capacity_) FlushRows();
}

int routstatistic::WriteHeader(std::string_view quantity, std::string_view submodel, StatisticsRegistry& registry,
                               int capacity) {
  if (!enabled()) return 0;
  ShieldFileWorkFromCtrlC();
  // Opened with "wt", so an existing file is replaced.
  OpenTable("wt");

  const int simulated = RegisterBlock(registry, capacity);
  int observed = 0;
  const int usable = std::min(capacity, StatisticsRegistry::kEntries);
  // The observed entry goes into the slot right after the simulated one, and only if that slot
  // lies below both capacity and kEntries and is free. Otherwise the return value stays 0, meaning
  // there is no observed entry.
  if (simulated + 1 < usable && registry[simulated + 1].free()) {
    registry[simulated + 1] = RegistryEntry(observed_date_, observed_columns_, observed_values_, observed_accumulator_,
                                            observed_header_, observed_caption_, observed_codes_);
    observed = simulated + 1;
  }

  const std::vector<int> column_zones = ColumnZones();
  std::FILE* file = file_.get();
  std::fputs("YY\tMM\tDD\tHH", file);
  for (const int zone : column_zones)
    std::fprintf(file, "\t\"%.0lf\"", zones_[static_cast<std::size_t>(zone)].zonenwert);
  std::fputs("\n", file);
  caption_.assign(quantity);
  caption_ += "_submodel:";
  caption_ += submodel;
  std::fprintf(file, "%s\n", caption_.c_str());
  std::fputs("--\t--\t--\t--", file);
  for (const int zone : column_zones) std::fprintf(file, "\t%.7lf", header_values_[static_cast<std::size_t>(zone)]);
  std::fputs("\n", file);

  // j starts at 1 because the buffers are 1-based. The simulated and observed arrays get the same
  // code and header value per column, and both start with value 0.
  std::size_t j = 1;
  for (const int zone : column_zones) {
    const auto code = static_cast<long long>(zones_[static_cast<std::size_t>(zone)].zonenwert);
    const double header = header_values_[static_cast<std::size_t>(zone)];
    last_values_[j] = 0;
    observed_values_[j] = 0;
    zone_codes_[j] = code;
    observed_codes_[j] = code;
    area_shares_[j] = header;
    observed_header_[j] = header;
    ++j;
  }

  CloseTable();
  DisarmCtrlCHandler();
  return observed;
}

void routstatistic::WriteGoodnessOfFit(const FitSumTable& linear, const FitSumTable& logarithmic) {
  if (!enabled()) return;
  assert(linear.n_zones() >= n_zones_ && logarithmic.n_zones() >= n_zones_);
  // The buffered rows are written first so that the fit blocks follow the last row. The file is
  // then reopened for appending.
  FlushRows();
  ShieldFileWorkFromCtrlC();
  OpenTable("a+");

  struct Block {
    const char* label;
    const char* shift0_label;
    const FitSumTable& sums;
    double (*measure)(const FitSums&);
    bool store_shift0;  // the linear variance coefficient of shift 0 goes into the zone records
  };
  // Each block prints 2 * kMaxFitShift + 1 lines, one per shift, and the shift-0 line carries the
  // upper-case label.
  const Block blocks[] = {
      {"lin. R-square", "LIN. R-SQUARE", linear, RSquare, false},
      {"log. R-square", "LOG. R-SQUARE", logarithmic, RSquare, false},
      {"coeff.var.lin", "COEFF.VAR.LIN", linear, VarianceCoefficient, true},
      {"coeff.var.log", "COEFF.VAR.LOG", logarithmic, VarianceCoefficient, false},
  };
  const std::vector<int> column_zones = ColumnZones();
  std::FILE* file = file_.get();
  std::fputs(kFitRule, file);
  for (const Block& block : blocks) {
    for (int shift = -kMaxFitShift; shift <= kMaxFitShift; ++shift) {
      std::fprintf(file, "%s\t%d", shift == 0 ? block.shift0_label : block.label, shift);
      for (const int zone : column_zones) {
        const double value = block.measure(block.sums.at(shift, zone));
        // Fit values are printed with one decimal fewer than the table's precision.
        std::fprintf(file, "\t%.*lf", precision_ - 1, value);
        // With n = 1 and sx set to the value, sx / n of each printed zone equals its linear
        // variance coefficient at shift 0.
        if (block.store_shift0 && shift == 0) {
          zones_[static_cast<std::size_t>(zone)].sx = value;
          zones_[static_cast<std::size_t>(zone)].n = 1;
        }
      }
      std::fputs("\n", file);
    }
    std::fputs(kFitRule, file);
  }

  CloseTable();
  DisarmCtrlCHandler();
}

}  // namespace tolvo
