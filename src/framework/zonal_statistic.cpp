/*
 * Accumulates, for each time step, per-zone cell counts, value sums and area sums of a grid
 * quantity, combines them across threads and processes, and on process 0 turns them into
 * tab-separated rows of zone means, one row per interval of steps. The constructor decodes the
 * statistics code and sizes the buffers; WriteHeader creates the file and registers the row
 * arrays; each step runs BeginStep, fills sums, then EndStep or StatisticsStepEnds::EndSteps. Rows
 * stay in memory until the buffer fills, Release runs or the table is destroyed, and FlushRows
 * then appends them.
 */
#include "framework/zonal_statistic.h"

#include <mpi.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <new>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_writer.h"
#include "framework/modelobject.h"
#include "framework/signals.h"

namespace tolvo {

namespace {

// Rows of a total-only table per buffer.
inline constexpr unsigned long long kTotalOnlyCapacity = 43690;

}  // namespace

// The thousands digit picks the mode and the last three digits the interval: 2024 gives ZoneMeans
// over 24 steps, 1000 is disabled, and 7001 falls to OtherTotalSum.
StatisticsCode DecodeStatisticsCode(int code) {
  if (code <= 1000) return {StatisticsMode::Disabled, 0};
  const int interval = code % 1000;
  switch (code / 1000) {
    case 1: return {StatisticsMode::TotalMean, interval};
    case 2: return {StatisticsMode::ZoneMeans, interval};
    case 3: return {StatisticsMode::TotalSum, interval};
    case 4: return {StatisticsMode::ZoneSums, interval};
    case 5: return {StatisticsMode::ListedMeans, interval};
    case 6: return {StatisticsMode::ListedSums, interval};
    default: return {StatisticsMode::OtherTotalSum, interval};
  }
}

zonalstatistic::zonalstatistic(DiagnosticsLog& log, ConstGridView weights, int nrows, int ncols,
                               std::span<ZoneRecord> zone_records, int n_zones, int statcode, int precision,
                               std::string& file_name, std::string_view directory, std::span<const int> output_list)
    : log_(log), zones_(zone_records), n_zones_(n_zones) {
  // rank_ is read from MPI only when MPI is running; otherwise it keeps its initial value.
  int initialised = 0;
  MPI_Initialized(&initialised);
  if (initialised) MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  code_ = DecodeStatisticsCode(statcode);
  if (!enabled()) {
    constructed_ = 1;
    return;
  }
  // Any allocation failure inside Construct becomes one fatal entry.
  try {
    Construct(weights, nrows, ncols, statcode, precision, file_name, directory, output_list);
  } catch (const std::bad_alloc&) {
    fatal(log_, kGeneralError, "no free memory in zonalstatistik::zonalstatistik ");
  }
  constructed_ = 1;
}

// A run that ends normally has released the table; one torn down by a fatal error still
// holds the rows of the steps it completed, and a hydrologist looking into the failure
// needs them. Only process 0 holds rows, and writing them calls no collective operation.
// A failure to write them is already in the diagnostics and must not replace the error
// that tears the run down.
zonalstatistic::~zonalstatistic() {
  if (constructed_ != 1 || rows_in_use_ == 0) return;
  // Nothing may leave a destructor, which is implicitly noexcept: an escaping exception would end
  // the program.
  try {
    zonalstatistic::FlushRows();
  } catch (...) {
  }
}

bool zonalstatistic::mean_mode() const {
  switch (code_.mode) {
    case StatisticsMode::TotalMean:
    case StatisticsMode::ZoneMeans:
    case StatisticsMode::ListedMeans: return true;
    case StatisticsMode::Disabled:
    case StatisticsMode::TotalSum:
    case StatisticsMode::ZoneSums:
    case StatisticsMode::ListedSums:
    case StatisticsMode::OtherTotalSum: return false;
  }
  return false;
}

bool zonalstatistic::zone_columns() const {
  return code_.mode == StatisticsMode::ZoneMeans || code_.mode == StatisticsMode::ZoneSums;
}

bool zonalstatistic::listed_columns() const {
  return code_.mode == StatisticsMode::ListedMeans || code_.mode == StatisticsMode::ListedSums;
}

int zonalstatistic::zone_column_count() const {
  if (zone_columns()) return n_zones_;
  if (listed_columns()) return static_cast<int>(output_list_.size());
  return 0;
}

// list_position advances only on a match, so a zone is listed only when its truncated code equals
// the next code of the list.
bool zonalstatistic::IsListedZone(int zone, int list_position) const {
  return list_position < static_cast<int>(output_list_.size()) &&
         output_list_[static_cast<std::size_t>(list_position)] ==
             static_cast<int>(zones_[static_cast<std::size_t>(zone)].zonenwert);
}

void zonalstatistic::Construct(ConstGridView weights, int nrows, int ncols, int /*statcode*/, int precision,
                               std::string& file_name, std::string_view directory, std::span<const int> output_list) {
  // zones_ holds n_zones_ + 1 records; record 0 takes sums and carry but gets no column and is not
  // in the total.
  assert(n_zones_ >= 0 && zones_.size() >= static_cast<std::size_t>(n_zones_) + 1);
  weights_ = weights;
  nrows_ = nrows;
  ncols_ = ncols;
  precision_ = precision;
  // Codes beyond the n_zones_-th are dropped.
  const std::size_t list_length = std::min(static_cast<std::size_t>(n_zones_), output_list.size());
  output_list_.assign(output_list.begin(), output_list.begin() + static_cast<std::ptrdiff_t>(list_length));

  // file_name is also an output: the caller's string receives the prefixed path.
  file_name = PrefixPath(directory, file_name);
  path_ = file_name;

  // The list must name zones in ascending order of their codes: the search for each list
  // position goes on after the zone of the position before.
  list_to_zone_.assign(list_length, 0);
  int previous = 0;
  for (std::size_t j = 1; j <= list_length; ++j) {
    const int code = output_list_[j - 1];
    int found = 0;
    // The j-th listed zone cannot lie before zone j and must follow the previous hit. Zone codes
    // 5, 7, 9 with list {5, 9}: j = 1 finds zone 1, j = 2 searches from 2 and finds zone 3; list
    // {9, 5} finds zone 3, then searches from 4 and fails.
    for (int i = std::max(static_cast<int>(j), previous + 1); i <= n_zones_ && found == 0; ++i) {
      if (static_cast<int>(zones_[static_cast<std::size_t>(i)].zonenwert) == code) found = i;
    }
    if (found == 0) {
      log_ << "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for (" << code
           << ")"
           << "[end-entry]";
      RaiseError(kGeneralError);
    }
    list_to_zone_[j - 1] = found;
    previous = found;
  }

  const long long zone_count = zone_columns() ? n_zones_ : static_cast<long long>(list_length);
  switch (code_.mode) {
    case StatisticsMode::TotalMean:
    case StatisticsMode::TotalSum:
      capacity_ = kTotalOnlyCapacity;
      row_length_ = 2;
      break;
    case StatisticsMode::ZoneMeans:
    case StatisticsMode::ZoneSums:
    case StatisticsMode::ListedMeans:
    case StatisticsMode::ListedSums:
    case StatisticsMode::OtherTotalSum:
      // A row costs 8 bytes per column plus 8 for the total plus 32 for its date: 9 zones take 112
      // bytes. At least one row fits whatever the buffer size.
      capacity_ = std::max(1ULL, static_cast<unsigned long long>(kStatisticsBufferBytes / ((zone_count + 1) * 8 + 32)));
      row_length_ = zone_count + 1;
      break;
    case StatisticsMode::Disabled: return;
  }
  // One value per zone column plus the total.
  values_per_row_ = static_cast<unsigned long long>(zone_column_count()) + 1;
  // Slot 0 stays unused: WriteHeader and PushValue fill these arrays from index 1.
  const auto block_size = static_cast<std::size_t>(row_length_) + 1;
  last_values_.assign(block_size, 0.0);
  accumulator_.assign(block_size, 0.0);
  area_shares_.assign(block_size, 0.0);
  zone_codes_.assign(block_size, 0);
  caption_.reserve(1200);

  ClearZoneSums(zones_, n_zones_);
  PrepareThreads(1);
  // Carry arrays exist only when a row spans more than one step.
  if (code_.interval > 1) {
    carry_n_.assign(static_cast<std::size_t>(n_zones_) + 1, 0.0);
    carry_sx_.assign(static_cast<std::size_t>(n_zones_) + 1, 0.0);
    carry_rel_.assign(static_cast<std::size_t>(n_zones_) + 1, 0.0);
  }
}

void zonalstatistic::OpenTable(const char* mode) {
  // Cleared so that the reported reason comes from this fopen.
  errno = 0;
  file_.reset(std::fopen(path_.c_str(), mode));
  if (!file_) {
    fatal(log_, kStatisticsOpenError, "error opening \n", path_, ": ", SystemReason(errno));
  }
}

void zonalstatistic::CloseTable() {
  if (!file_) return;
  std::FILE* file = file_.release();
  // A row that could not be written counts as a failed close: the table is incomplete. A
  // full disk shows at the latest when the buffer is flushed.
  errno = 0;
  // ferror catches an earlier failed fprintf, and fflush reports a write the buffer still held.
  // errno is saved before fclose can overwrite it; the message uses the write's reason when
  // writing failed, else the close's.
  const bool written = std::ferror(file) == 0 && std::fflush(file) == 0;
  const int write_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    fatal(log_, kStatisticsCloseError, "cannot write ", path_, ": ", SystemReason(written ? errno : write_error));
  }
}

void zonalstatistic::WriteValue(std::FILE* file, double value) const {
  // Precision 99 and above writes 6 significant digits; below it, fixed decimals: precision 3
  // writes 2.5 as "\t2.500".
  if (precision_ > 98) {
    std::fprintf(file, "\t%.6g", value);
  } else {
    std::fprintf(file, "\t%.*f", precision_, value);
  }
}

void zonalstatistic::FlushRows() {
  if (!enabled() || rows_in_use_ == 0) return;
  ShieldFileWorkFromCtrlC();
  log_ << "write " << path_ << "(" << static_cast<long long>(rows_in_use_ * 8 * (values_in_row_ + 4)) << " of "
       << kStatisticsBufferBytes << " buffer-bytes)"
       << "[end-entry]";
  // "a+" appends after the header and after rows of earlier flushes.
  OpenTable("a+");
  std::FILE* file = file_.get();
  for (unsigned long long r = 0; r < rows_in_use_; ++r) {
    const RowDate& date = row_dates_[r];
    std::fprintf(file, "%2lld\t%2lld\t%2lld\t%2lld", date.year, date.month, date.day, date.hour);
    const double* values = row_values_.data() + r * values_per_row_;
    for (unsigned long long k = 0; k < values_per_row_; ++k) WriteValue(file, values[k]);
    std::fputc('\n', file);
  }
  CloseTable();
  ArmCtrlCHandler();
  rows_in_use_ = 0;
  values_in_row_ = 0;
}

void zonalstatistic::PrepareThreads(int n_threads) {
  // Only grows: each added thread gets its own sums for n_zones_ + 1 zones.
  if (!enabled() || n_threads <= n_threads_) return;
  threads_.resize(static_cast<std::size_t>(n_threads),
                  SparseExactSums(static_cast<std::size_t>(n_zones_) + 1, kSumsPerZone));
  n_threads_ = n_threads;
}

std::size_t zonalstatistic::held_zone_sums() const {
  std::size_t held = 0;
  for (const SparseExactSums& sums : threads_) held += sums.held_groups();
  return held;
}

double zonalstatistic::OwnStepSum(std::size_t zone_index, std::size_t k) const {
  // Reads thread 0 only, so MergeThreadSums must come first; a zone that thread 0 holds nothing
  // for reads as 0.
  const ExactSum* zone = threads_.front().Find(zone_index);
  return zone == nullptr ? 0.0 : zone[k].Value();
}

std::span<double> zonalstatistic::StepTotals() {
  // Other ranks get an empty span: only rank 0 receives reduced totals.
  if (rank_ != 0) return {};
  totals_.resize((static_cast<std::size_t>(n_zones_) + 1) * kSumsPerZone);
  return totals_;
}

void zonalstatistic::WriteNodataWithoutValues(double nodata) {
  nodata_without_values_ = true;
  nodata_ = nodata;
  // Over an interval, a zone whose counts add to no positive weight prints nodata instead of a
  // mean.
  interval_weights_.assign(static_cast<std::size_t>(n_zones_) + 1, 0.0);
}

void zonalstatistic::BeginStep() {
  if (!enabled()) return;
  // FinishStep compares this count with the interval to end a row.
  ++steps_in_interval_;
  ClearStepSums();
}

void zonalstatistic::ClearStepSums() {
  if (!enabled()) return;
  ClearZoneSums(zones_, n_zones_);
  for (SparseExactSums& sums : threads_) sums.Clear();
}

void zonalstatistic::SetZoneSums(int zone_index, double n, double sx, double rel_cell_sum) {
  // The zone is cleared in every thread and then set in thread 0 alone, so the given sums replace,
  // not add to, what the threads held.
  if (!enabled() || zone_index < 0 || zone_index > n_zones_) return;
  const auto z = static_cast<std::size_t>(zone_index);
  for (SparseExactSums& sums : threads_) {
    ExactSum* zone = sums.Find(z);
    if (zone == nullptr) continue;
    for (std::size_t k = 0; k < kSumsPerZone; ++k) zone[k].Clear();
  }
  ExactSum* zone = threads_.front().Group(z);
  zone[kSumN].Add(n);
  zone[kSumSx].Add(sx);
  zone[kSumRel].Add(rel_cell_sum);
}

void zonalstatistic::GrowRowBuffer() {
  // Runs after rows_in_use_ grew; the buffer only ever grows, and FlushRows keeps rows_in_use_ at
  // or below capacity_.
  if (row_dates_.size() >= rows_in_use_) return;
  row_dates_.resize(rows_in_use_);
  row_values_.resize(rows_in_use_ * values_per_row_);
}

void zonalstatistic::PushValue(double value) {
  ++values_in_row_;
  // values_in_row_ is 1-based here, so the first value of row r lands at r * values_per_row_ and
  // in last_values_[1].
  row_values_[(rows_in_use_ - 1) * values_per_row_ + values_in_row_ - 1] = value;
  last_values_[values_in_row_] = value;
}

void zonalstatistic::EndStep(long long year, long long month, long long day, long long hour, int reduce) {
  if (!enabled()) return;
  // Threads must be merged before the sums leave this process.
  MergeThreadSums();
  if (reduce > 0) {
    SparseExactSums* const sums[] = {StepSums()};
    const std::span<double> totals[] = {StepTotals()};
    ReduceSparseExactSums(sums, totals, reduce_buffer_);
  }
  FinishStep(year, month, day, hour, reduce > 0);
}

void zonalstatistic::FinishStep(long long year, long long month, long long day, long long hour, bool reduced) {
  const std::size_t zone_records = static_cast<std::size_t>(n_zones_) + 1;
  // Only rank 0 holds reduced totals; every other rank, or an unreduced step, takes thread 0's own
  // sums.
  if (reduced && rank_ == 0) {
    for (std::size_t i = 0; i < zone_records; ++i) {
      zones_[i].n = totals_[i * kSumsPerZone + kSumN];
      zones_[i].sx = totals_[i * kSumsPerZone + kSumSx];
      zones_[i].RelCellSum = totals_[i * kSumsPerZone + kSumRel];
    }
  } else {
    for (std::size_t i = 0; i < zone_records; ++i) {
      zones_[i].n = OwnStepSum(i, kSumN);
      zones_[i].sx = OwnStepSum(i, kSumSx);
      zones_[i].RelCellSum = OwnStepSum(i, kSumRel);
    }
  }
  // Only rank 0 keeps rows.
  if (rank_ != 0) return;

  if (nodata_without_values_) {
    for (std::size_t i = 0; i < zone_records; ++i) interval_weights_[i] += zones_[i].n;
  }
  const bool carry = code_.interval > 1;
  // Adding the carry first makes the step's sums cover every step since the interval began.
  if (carry) AddCarry(0);

  // With interval 24, every 24th step ends a row.
  const bool interval_end = steps_in_interval_ == code_.interval;
  if (interval_end) {
    values_in_row_ = 0;
    ++rows_in_use_;
    GrowRowBuffer();
    last_row_date_ = {year, month, day, hour};
    row_dates_[rows_in_use_ - 1] = last_row_date_;
  }

  double sum_sx = 0;
  double sum_rel = 0;
  int list_position = 0;
  for (int i = 1; i <= n_zones_; ++i) {
    const ZoneRecord& zone = zones_[static_cast<std::size_t>(i)];
    // A zone without cells has mean 0; so has one whose cells all have zero area.
    double mean = (zone.n > 0 && zone.RelCellSum != 0) ? zone.sx / zone.RelCellSum : 0.0;
    // The nodata rule wins over the zero mean.
    if (nodata_without_values_ && !(interval_weights_[static_cast<std::size_t>(i)] > 0)) mean = nodata_;
    sum_sx += zone.sx;
    sum_rel += zone.RelCellSum;
    if (!interval_end) continue;
    if (zone_columns()) {
      PushValue(mean);
    } else if (listed_columns() && IsListedZone(i, list_position)) {
      PushValue(mean);
      ++list_position;
    }
  }
  // Area-weighted over zones 1 .. n_zones_; record 0 stays out.
  double total = sum_rel > 0 ? sum_sx / sum_rel : 0.0;
  if (nodata_without_values_) {
    double weight = 0;
    for (int i = 1; i <= n_zones_; ++i) weight += interval_weights_[static_cast<std::size_t>(i)];
    if (!(weight > 0)) total = nodata_;
  }

  // Saved after the carry was added, so the carry holds the interval's sums so far.
  if (carry) SaveCarry();

  if (interval_end) {
    PushValue(total);
    std::fill(interval_weights_.begin(), interval_weights_.end(), 0.0);
    if (carry) ClearCarry();
    steps_in_interval_ = 0;
    // A full buffer is written at once; the next row starts in an empty buffer.
    if (rows_in_use_ >= capacity_) FlushRows();
  }
}

void StatisticsStepEnds::Add(zonalstatistic* table, int reduce) {
  // Whether a table is enabled is read from the control file, so every process lists the
  // same tables and all take part in the exchange or none does.
  if (table != nullptr && table->enabled()) ends_.push_back({table, reduce});
}

// The sums of every reducing table go to one ReduceSparseExactSums call; each table then finishes
// its step. Non-reducing tables take EndStep, which merges their own sums. ends_ is emptied, so
// tables must be added again for every step.
void StatisticsStepEnds::EndSteps(long long year, long long month, long long day, long long hour) {
  reduced_sums_.clear();
  reduced_totals_.clear();
  for (const StepEnd& end : ends_) {
    if (end.reduce <= 0) continue;
    end.table->MergeThreadSums();
    reduced_sums_.push_back(end.table->StepSums());
    reduced_totals_.push_back(end.table->StepTotals());
  }
  if (!reduced_sums_.empty()) ReduceSparseExactSums(reduced_sums_, reduced_totals_, packed_);
  for (const StepEnd& end : ends_) {
    if (end.reduce > 0) {
      end.table->FinishStep(year, month, day, hour, true);
    } else {
      end.table->EndStep(year, month, day, hour, end.reduce);
    }
  }
  ends_.clear();
}

void zonalstatistic::MergeThreadSums() {
  // Folds every other thread into thread 0; ClearStepSums empties them all at the next BeginStep.
  for (std::size_t t = 1; t < threads_.size(); ++t) threads_.front().Merge(threads_[t]);
}

void zonalstatistic::AddCarry(std::size_t first_zone) {
  for (std::size_t i = first_zone; i <= static_cast<std::size_t>(n_zones_); ++i) {
    // In mean modes count and area accumulate too, so a row averages over the interval; in sum
    // modes only sx does, divided by the current step's area. Interval 2, area 4 each step, sx 8
    // then 12: mean mode gives 20 / 8 = 2.5, sum mode 20 / 4 = 5.
    if (mean_mode()) {
      zones_[i].n += carry_n_[i];
      zones_[i].RelCellSum += carry_rel_[i];
    }
    zones_[i].sx += carry_sx_[i];
  }
}

void zonalstatistic::SaveCarry() {
  for (std::size_t i = 0; i <= static_cast<std::size_t>(n_zones_); ++i) {
    carry_n_[i] = zones_[i].n;
    carry_sx_[i] = zones_[i].sx;
    carry_rel_[i] = zones_[i].RelCellSum;
  }
}

void zonalstatistic::ClearCarry() {
  std::fill(carry_n_.begin(), carry_n_.end(), 0.0);
  std::fill(carry_sx_.begin(), carry_sx_.end(), 0.0);
  std::fill(carry_rel_.begin(), carry_rel_.end(), 0.0);
}

StatisticsRegistryEntry zonalstatistic::RegistryEntry(const RowDate& date, long long row_length,
                                                      std::vector<double>& last_values,
                                                      std::vector<double>& accumulator,
                                                      std::vector<double>& area_shares, const std::string& caption,
                                                      std::vector<long long>& zone_codes) {
  StatisticsRegistryEntry block;
  // The registry keeps the addresses of last_row_date_ and caption_, so it sees their later
  // changes.
  block.date = &date;
  block.row_length = row_length;
  block.last_values = last_values;
  block.accumulator = accumulator;
  block.area_shares = area_shares;
  block.caption = &caption;
  block.zone_codes = zone_codes;
  return block;
}

int zonalstatistic::RegisterBlock(StatisticsRegistry& registry, int capacity) {
  const StatisticsRegistryEntry block =
      RegistryEntry(last_row_date_, row_length_, last_values_, accumulator_, area_shares_, caption_, zone_codes_);
  const int index = registry.Register(block, capacity);
  // A negative index means the registry is full; the table file is closed and the Ctrl-C handler
  // disarmed before the error.
  if (index < 0) {
    log_ << "FATAL: no free entry left in the statistics registry (" << std::min(capacity, StatisticsRegistry::kEntries)
         << " entries) for " << path_ << "[end-entry]";
    file_.reset();
    DisarmCtrlCHandler();
    RaiseError(kGridEntryError);
  }
  return index;
}

// Zone indices in the order FinishStep pushes their values.
std::vector<int> zonalstatistic::ColumnZones() const {
  std::vector<int> column_zones;
  if (zone_columns()) {
    for (int i = 1; i <= n_zones_; ++i) column_zones.push_back(i);
  } else if (listed_columns()) {
    column_zones = list_to_zone_;
  }
  return column_zones;
}

int zonalstatistic::WriteHeader(std::string_view quantity, std::string_view submodel, StatisticsRegistry& registry,
                                int capacity) {
  // Other ranks and disabled tables get -1 and write nothing.
  if (!enabled() || rank_ != 0) return -1;
  ShieldFileWorkFromCtrlC();
  // "wt" truncates any earlier table of the same path.
  OpenTable("wt");

  const int index = RegisterBlock(registry, capacity);
  const std::vector<int> column_zones = ColumnZones();

  std::FILE* file = file_.get();
  // Three header lines follow: zone codes with tot_average, the caption, then each column's area
  // share, with 1.0000 for the total.
  std::fputs("YY\tMM\tDD\tHH", file);
  for (const int zone : column_zones)
    std::fprintf(file, "\t\"%.0lf\"", zones_[static_cast<std::size_t>(zone)].zonenwert);
  std::fputs("\ttot_average\n", file);
  caption_.assign(quantity);
  caption_ += "_submodel:";
  caption_ += submodel;
  std::fprintf(file, "%s\n", caption_.c_str());
  std::fputs("--\t--\t--\t--", file);
  for (const int zone : column_zones) std::fprintf(file, "\t%.7lf", zones_[static_cast<std::size_t>(zone)].rel);
  std::fputs("\t1.0000\n", file);

  std::size_t j = 1;
  for (const int zone : column_zones) {
    const ZoneRecord& record = zones_[static_cast<std::size_t>(zone)];
    accumulator_[j] = 0;
    last_values_[j] = 0;
    zone_codes_[j] = static_cast<long long>(record.zonenwert);
    area_shares_[j] = record.rel;
    ++j;
  }
  // The slot after the zone columns is the total: code 0 and area share 1.0.
  accumulator_[j] = 0;
  last_values_[j] = 0;
  zone_codes_[j] = 0;
  area_shares_[j] = 1.0;

  CloseTable();
  DisarmCtrlCHandler();
  return index;
}

void zonalstatistic::Release() {
  if (!enabled()) return;
  // Pending rows are written before their buffers go.
  if (rows_in_use_ > 0 && constructed_ == 1) FlushRows();
  // The registry arrays stay until the table is destroyed: the registry may still refer
  // to them.
  row_dates_ = {};
  row_values_ = {};
  rows_in_use_ = 0;
  capacity_ = 0;
  carry_n_ = {};
  carry_sx_ = {};
  carry_rel_ = {};
  list_to_zone_ = {};
  threads_ = {};
  totals_ = {};
  n_threads_ = 0;
  reduce_buffer_ = {};
  // A released table takes no further steps.
  code_.mode = StatisticsMode::Disabled;
}

}  // namespace tolvo
