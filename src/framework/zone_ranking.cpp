/*
 * Ranks the codes of a zone grid into dense indices 1..n in ascending code order, with the first
 * and last zone column of each row and, per zone, cell counts, weight sums and area shares.
 * RankZoneGrid scans the whole grid on process 0 (CollectZones, then SumZones) and broadcasts the
 * result. RankHeldZoneGrid has each process scan only the cells it ranks from its own rows
 * (CollectHeldZones, then SumHeldZones) and merges the results with collective reductions and a
 * relay in row order. HeldRankingCheck tests, row by row as a grid is read, whether the held path
 * can be used. Apart from RankZoneGrid on a single process, these calls are collective, so every
 * process must make them together.
 */
#include "framework/zone_ranking.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "framework/cell_order_relay.h"
#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/modelobject.h"
#include "framework/zone_index.h"

namespace tolvo {

namespace {

// Two contiguous ints, committed on construction and freed on destruction.
class ColumnRangeType {
 public:
  // Being scoped, the object releases the committed type even when a later call throws.
  ColumnRangeType() {
    MPI_Type_contiguous(2, MPI_INT, &type_);
    MPI_Type_commit(&type_);
  }
  ~ColumnRangeType() { MPI_Type_free(&type_); }
  ColumnRangeType(const ColumnRangeType&) = delete;
  ColumnRangeType& operator=(const ColumnRangeType&) = delete;
  MPI_Datatype get() const { return type_; }

 private:
  MPI_Datatype type_ = MPI_DATATYPE_NULL;
};

// Any value other than the grid's nodata counts as a zone cell, including a value below nodata or
// a NaN. ZoneCode then rejects a NaN through its range check.
bool IsZoneCell(double v, double nodata) { return v != nodata; }

// The code of a zone value (truncated toward zero) after checking its range.
int ZoneCode(const modelobject& reader, double v, const ZoneRankingMessages& messages) {
  const double code = std::trunc(v);
  // The negated test also catches NaN, since every comparison with NaN is false.
  if (!(code >= 0 && code <= kLargestZoneCode)) {
    fatal(reader.log(), kInvalidZoneCode, messages.invalid_code);
  }
  return static_cast<int>(code);
}

// Process 0: codes, indices, column ranges and the zone records with their first value,
// ordered by code.
void CollectZones(modelobject& reader, ConstGridView zone, const ZoneRankingMessages& messages, ZoneRanking& ranking) {
  const GridGeometry& g = reader.geometry();
  // code_index first records codes in the order they are met and is rebuilt by code after the
  // sort. records has room for kMaxZones zones, and the limit is checked before each new one.
  std::vector<int> code_index(kLargestZoneCode + 1, 0);
  std::vector<ZoneRecord> records(kMaxZones + 1);
  int n = 0;
  for (int r = 1; r <= g.nrows; ++r) {
    ColumnRange& range = ranking.column_ranges[r];
    for (int c = 1; c <= g.ncols; ++c) {
      const double v = zone(r, c);
      if (!IsZoneCell(v, g.nodata_value)) continue;
      // Columns start at 1, so a first of 0 means no zone cell has been met in the row yet.
      if (range.first == 0) range.first = c;
      range.last = c;
      const int code = ZoneCode(reader, v, messages);
      if (code_index[code] != 0) continue;
      if (n + 1 > kMaxZones) {
        fatal(reader.log(), kTooManyZones, messages.too_many_zones);
      }
      code_index[code] = ++n;
      ranking.largest_code = std::max(ranking.largest_code, code);
      records[n] = ZoneRecord{};
      // A zone keeps the first value met with its code, for example 4.6 for code 4.
      records[n].zonenwert = v;
    }
  }
  // Codes are distinct and truncation keeps order, so sorting by value orders by code. Codes met
  // as 7 and then 3 get indices 1 and 2, and end as 3 to 1 and 7 to 2.
  std::sort(records.begin() + 1, records.begin() + 1 + n,
            [](const ZoneRecord& a, const ZoneRecord& b) { return a.zonenwert < b.zonenwert; });
  for (int k = 1; k <= n; ++k) code_index[static_cast<int>(records[k].zonenwert)] = k;
  ranking.zone_count = n;
  ranking.zones.assign(records.begin(), records.begin() + n + 1);
  ranking.code_index.assign(code_index.begin(), code_index.begin() + ranking.largest_code + 1);
}

// Process 0: cell counts, weight sums and area shares, over the cells CollectZones ranked.
void SumZones(modelobject& reader, ConstGridView zone, std::string_view zone_file_name, ConstGridView weights,
              const ZoneRankingMessages& messages, ZoneRanking& ranking) {
  const GridGeometry& g = reader.geometry();
  for (int r = 1; r <= g.nrows; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      const double v = zone(r, c);
      if (!IsZoneCell(v, g.nodata_value)) continue;
      const double code = std::trunc(v);
      // zone_index_of gives 0 for a code that CollectZones did not rank, and such a cell is
      // reported with its row and column.
      const int index = zone_index_of(ranking.code_index, code);
      if (index == 0) {
        fatal(reader.log(), kInvalidZoneCode, "zone value ", v, " in ", std::string(zone_file_name), " at row ", r,
              ", column ", c, " belongs to no ranked zone!");
      }
      ZoneRecord& record = ranking.zones[index];
      const double weight = weights.empty() ? 1.0 : weights(r, c);
      // sx counts the cells, while n and RelCellSum sum their weights; without a weight grid each
      // cell weighs 1.
      record.sx += 1;
      record.n += weight;
      record.RelCellSum += weight;
    }
  }
  double sum = 0;
  for (int k = 1; k <= ranking.zone_count; ++k) sum += ranking.zones[k].n;
  // Fails when no zone was found or every weight is 0, either of which would make the shares below
  // divide by 0.
  if (ranking.zone_count == 0 || sum == 0) {
    fatal(reader.log(), kAllNodata, messages.no_zone_cell);
  }
  for (int k = 1; k <= ranking.zone_count; ++k) ranking.zones[k].rel = ranking.zones[k].n / sum;
  // Entry 0 carries the weighted cell count times the cell area, divided by 10^6. With 1000 cells
  // of weight 1 and a cell size of 100, that is 1000 * 100 * 100 / 1e6 = 10.
  ranking.zones[0].rel = sum * g.cellsize * g.cellsize / 1000000.0;
}

// Every process: the tables of process 0, in one message each.
void BroadcastRanking(const modelobject& reader, ZoneRanking& ranking) {
  // The counts go first so the other processes can size their arrays before the arrays arrive.
  // Every process must make these broadcasts in the same order.
  MPI_Bcast(&ranking.zone_count, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(&ranking.largest_code, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (reader.rank() != 0) {
    ranking.zones.resize(static_cast<std::size_t>(ranking.zone_count) + 1);
    ranking.code_index.resize(static_cast<std::size_t>(ranking.largest_code) + 1);
  }
  MPI_Bcast(ranking.code_index.data(), ranking.largest_code + 1, MPI_INT, 0, MPI_COMM_WORLD);
  {
    const ZoneRecordType type;
    MPI_Bcast(ranking.zones.data(), ranking.zone_count + 1, type.get(), 0, MPI_COMM_WORLD);
  }
  const ColumnRangeType type;
  // column_ranges already has nrows + 1 entries on every process, so its size needs no message.
  MPI_Bcast(ranking.column_ranges.data(), static_cast<int>(ranking.column_ranges.size()), type.get(), 0,
            MPI_COMM_WORLD);
}

// The cells a process ranks from a grid held over its own rows: those "MPIRegions" gives
// it; without a region grid every cell of the held rows on process 0 and none elsewhere.
class RankedCells {
 public:
  RankedCells(const RunContext& run, ConstGridView zone) : rank_(run.rank) {
    const DomainLayout* layout = run.domain_layout;
    if (layout != nullptr && !layout->regions.empty()) regions_ = layout->regions;
    // On a process that ranks nothing, rows_ stays {1, 0}, so its loops run over no row.
    if (zone.empty()) return;
    if (!regions_.empty()) {
      // With a region grid, the rows are the overlap of the process's own rows, the zone grid's
      // rows and the region grid's rows.
      const RowRange own = layout->own_rows;
      rows_ = {std::max({own.first, zone.rows().first, regions_.rows().first}),
               std::min({own.last, zone.rows().last, regions_.rows().last})};
    } else if (run.rank == 0) {
      rows_ = zone.rows();
    }
  }
  RowRange rows() const { return rows_; }
  // The region value, truncated, names the process that ranks the cell.
  bool ranks(int r, int c) const { return regions_.empty() || static_cast<int>(regions_(r, c)) == rank_; }

 private:
  int rank_;
  ConstGridView regions_;
  RowRange rows_{1, 0};
};

// Every process: the codes and column ranges of its own cells, merged over the processes.
void CollectHeldZones(modelobject& reader, ConstGridView zone, const RankedCells& cells,
                      const ZoneRankingMessages& messages, ZoneRanking& ranking) {
  const GridGeometry& g = reader.geometry();
  // present marks each code seen; merging by maximum over the processes yields the union of the
  // codes.
  std::vector<int> present(kLargestZoneCode + 1, 0);
  // Per row the first column negated (INT_MIN: none) and the last, merged by their maximum.
  std::vector<int> bounds(2 * ranking.column_ranges.size(), INT_MIN);
  int error = 0;
  // A code error is caught here so that every process, failing or not, reaches agreed_error_code
  // together.
  try {
    const RowRange rows = cells.rows();
    for (int r = rows.first; r <= rows.last; ++r) {
      const std::span<const double> row = zone.row(r);
      // Storing the first column negated lets the maximum reduction pick the smallest first
      // column. First columns 5 and 3 on two processes are stored as -5 and -3, merge to -3 and
      // are read back as 3.
      int& first = bounds[2 * static_cast<std::size_t>(r)];
      int& last = bounds[2 * static_cast<std::size_t>(r) + 1];
      for (int c = 1; c <= g.ncols; ++c) {
        const double v = row[static_cast<std::size_t>(c)];
        if (!IsZoneCell(v, g.nodata_value) || !cells.ranks(r, c)) continue;
        if (first == INT_MIN) first = -c;
        last = c;
        present[static_cast<std::size_t>(ZoneCode(reader, v, messages))] = 1;
      }
    }
  } catch (const ErrorCode& failure) {
    error = failure.code;
  }
  // A code out of range is reported by process 0, whichever process computes the cell: the
  // job ends with process 0's diagnostics file, and the entry of another process would not
  // reach it.
  const int agreed = agreed_error_code(error);
  if (agreed != 0) {
    // A process 0 that failed itself has already logged the error; otherwise it writes the entry
    // on behalf of the failing process.
    if (reader.rank() == 0 && error == 0) fatal(reader.log(), agreed, messages.invalid_code);
    RaiseError(agreed);
  }
  all_reduce_max(present);
  all_reduce_max(bounds);
  for (std::size_t r = 1; r < ranking.column_ranges.size(); ++r) {
    if (bounds[2 * r] != INT_MIN) ranking.column_ranges[r] = {-bounds[2 * r], bounds[2 * r + 1]};
  }
  int n = 0;
  ranking.code_index.assign(present.size(), 0);
  // Numbering the union in ascending code order gives the same order as the sort on the whole-grid
  // path.
  for (int code = 0; code <= kLargestZoneCode; ++code) {
    if (present[static_cast<std::size_t>(code)] == 0) continue;
    ranking.code_index[static_cast<std::size_t>(code)] = ++n;
    ranking.largest_code = code;
  }
  decide_on_process_zero(reader.rank(), [&] {
    // The limit is checked on the merged codes, since each process alone may hold fewer than
    // kMaxZones.
    if (n > kMaxZones) fatal(reader.log(), kTooManyZones, messages.too_many_zones);
  });
  ranking.zone_count = n;
  ranking.code_index.resize(static_cast<std::size_t>(ranking.largest_code) + 1);
  ranking.zones.assign(static_cast<std::size_t>(n) + 1, ZoneRecord{});
}

// Every process: the cell counts, weight sums and area shares of the zones, added in the
// grid's row order. Each zone keeps as its value the first of its cells in that order.
void SumHeldZones(modelobject& reader, ConstGridView zone, ConstGridView weights, const RankedCells& cells,
                  const ZoneRankingMessages& messages, ZoneRanking& ranking) {
  const GridGeometry& g = reader.geometry();
  const auto n = static_cast<std::size_t>(ranking.zone_count) + 1;
  // Per zone: the sum of weights, the cell count and the first value (NaN: none yet).
  std::vector<double> sums(3 * n, 0.0);
  // NaN marks a zone that has no first value yet. A NaN zone value never reaches these sums,
  // because CollectHeldZones has already rejected it.
  std::fill(sums.begin() + 2 * static_cast<std::ptrdiff_t>(n), sums.end(), std::numeric_limits<double>::quiet_NaN());
  // The sums arrive from the processes before this one and are passed on to the later ones, so the
  // additions follow the grid's row order.
  receive_from_earlier_cells(sums);
  const RowRange rows = cells.rows();
  for (int r = rows.first; r <= rows.last; ++r) {
    const std::span<const double> row = zone.row(r);
    for (int c = 1; c <= g.ncols; ++c) {
      const double v = row[static_cast<std::size_t>(c)];
      if (!IsZoneCell(v, g.nodata_value) || !cells.ranks(r, c)) continue;
      const auto k = static_cast<std::size_t>(zone_index_of(ranking.code_index, std::trunc(v)));
      sums[k] += weights.empty() ? 1.0 : weights(r, c);
      sums[n + k] += 1;
      if (std::isnan(sums[2 * n + k])) sums[2 * n + k] = v;
    }
  }
  send_to_later_cells(sums);
  broadcast_from_process_zero(sums);
  double total = 0;
  for (std::size_t k = 1; k < n; ++k) {
    ZoneRecord& record = ranking.zones[k];
    // As in SumZones, n and RelCellSum hold the weight sum and sx the cell count.
    record.n = record.RelCellSum = sums[k];
    record.sx = sums[n + k];
    record.zonenwert = sums[2 * n + k];
    total += record.n;
  }
  decide_on_process_zero(reader.rank(), [&] {
    if (ranking.zone_count == 0 || total == 0) fatal(reader.log(), kAllNodata, messages.no_zone_cell);
  });
  for (std::size_t k = 1; k < n; ++k) ranking.zones[k].rel = ranking.zones[k].n / total;
  // Entry 0 gets the total weighted area, computed as in SumZones.
  ranking.zones[0].rel = total * g.cellsize * g.cellsize / 1000000.0;
}

}  // namespace

ZoneRanking RankHeldZoneGrid(modelobject& reader, ConstGridView zone, ConstGridView weights,
                             const ZoneRankingMessages& messages) {
  ZoneRanking ranking;
  try {
    if (reader.rank() == 0) reader.log() << messages.ranking << "[end-entry]";
    // column_ranges is 1-based, with one entry per grid row and entry 0 unused.
    ranking.column_ranges.assign(static_cast<std::size_t>(reader.geometry().nrows) + 1, ColumnRange{});
    const RankedCells cells(reader.context(), zone);
    CollectHeldZones(reader, zone, cells, messages, ranking);
    SumHeldZones(reader, zone, weights, cells, messages, ranking);
  } catch (const std::bad_alloc&) {
    reader.MemoryError(1);
  }
  return ranking;
}

ZoneRanking RankZoneGrid(modelobject& reader, ConstGridView zone, std::string_view zone_file_name,
                         ConstGridView weights, RowRange own_rows, const ZoneRankingMessages& messages) {
  ZoneRanking ranking;
  // Process 0 sums the weights of every row.
  const WholeOnProcess0 whole_weights(reader.context(), weights);
  try {
    ranking.column_ranges.assign(static_cast<std::size_t>(reader.geometry().nrows) + 1, ColumnRange{});
    const auto rank_zones = [&] {
      reader.log() << messages.ranking << "[end-entry]";
      CollectZones(reader, zone, messages, ranking);
      SumZones(reader, zone, zone_file_name, whole_weights.view(), messages, ranking);
    };
    // With several processes only process 0 ranks, and the ranking is then broadcast; a single
    // process ranks on its own.
    if (reader.process_count() > 1) {
      decide_on_process_zero(reader.rank(), rank_zones);
      BroadcastRanking(reader, ranking);
    } else if (reader.rank() == 0) {
      rank_zones();
    }
  } catch (const std::bad_alloc&) {
    reader.MemoryError(1);
  }
  // Outside process 0, only the ranges of the process's own rows are kept.
  if (reader.rank() != 0) {
    for (int r = 1; r < static_cast<int>(ranking.column_ranges.size()); ++r) {
      if (!own_rows.contains(r)) ranking.column_ranges[r] = ColumnRange{};
    }
  }
  return ranking;
}

namespace {

// The texts of the run's zone grid.
ZoneRankingMessages RunZoneGridMessages(const modelobject& reader, std::string_view zone_file_name) {
  const std::string file(zone_file_name);
  return {.ranking = "ranking zones from " + file + " for " + reader.name(),
          .invalid_code = "invalid zone code in " + file + "!\n (codes has to be between 0 and " +
                          std::to_string(kLargestZoneCode) + ")!",
          .too_many_zones = "too much zones in " + file + ", (max. " + std::to_string(kMaxZones) + ")!",
          .no_zone_cell = "all cells in the zone grid " + file + " are NODATA!"};
}

}  // namespace

ZoneRanking RankZoneGrid(modelobject& reader, ConstGridView zone, std::string_view zone_file_name,
                         ConstGridView weights, RowRange own_rows) {
  return RankZoneGrid(reader, zone, zone_file_name, weights, own_rows, RunZoneGridMessages(reader, zone_file_name));
}

void HeldRankingCheck::AddRow(std::span<const double> row) {
  // Once a row has failed the check it stays failed, so later rows are skipped.
  if (!suffices_) return;
  for (std::size_t c = 1; c < row.size(); ++c) {
    const double v = row[c];
    if (!IsZoneCell(v, nodata_)) continue;
    const double code = std::trunc(v);
    // The held path needs every valued cell above nodata and with a code in 0..kLargestZoneCode; a
    // NaN fails the first test.
    if (!(v > nodata_) || !(code >= 0 && code <= kLargestZoneCode)) {
      suffices_ = false;
      return;
    }
    char& present = present_[static_cast<std::size_t>(code)];
    if (present != 0) continue;
    present = 1;
    // present_ is indexed by code, so only distinct codes are counted, and more than kMaxZones of
    // them fails the check.
    if (++n_codes_ > kMaxZones) {
      suffices_ = false;
      return;
    }
  }
}

ZoneRanking RankHeldZoneGrid(modelobject& reader, ConstGridView zone, std::string_view zone_file_name,
                             RowRange own_rows) {
  // This overload passes an empty weight view, so each cell weighs 1.
  ZoneRanking ranking = RankHeldZoneGrid(reader, zone, {}, RunZoneGridMessages(reader, zone_file_name));
  if (reader.rank() != 0) {
    for (int r = 1; r < static_cast<int>(ranking.column_ranges.size()); ++r) {
      if (!own_rows.contains(r)) ranking.column_ranges[r] = ColumnRange{};
    }
  }
  return ranking;
}

}  // namespace tolvo
