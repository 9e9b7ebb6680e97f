/*
 * Makes, refreshes and releases the zonal statistics tables of the grid-table entries that name a
 * statistics file. InitGridStatistics builds a table per such entry and records its position in
 * positions_. Every later method walks only positions_, so Init must run first, and after Release
 * the others touch nothing. Per step, Reset begins the step, Accumulate adds this process's cells
 * per thread, and Finish hands every table to step_ends_, which ends the step for all of them at
 * once.
 */
#include "setup/grid_list_statistics.h"

#include <algorithm>
#include <memory>

#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/grid_table.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/zonal_statistic.h"
#include "framework/zone_index.h"

namespace tolvo {

namespace {

inline constexpr int kStatisticsPrecision = 5;

}  // namespace

void GridListStatistics::InitGridStatistics(modelobject& reader, int grid_count, const ZoneRanking& ranking,
                                            StatisticsRegistry& registry, int capacity,
                                            std::span<const int> output_list) {
  grid_table& table = *reader.grids();
  const GridGeometry& geometry = reader.geometry();
  positions_.clear();
  // Positions run from 2 up to grid_count + 2, but never past kLastGridIndex.
  const int last = std::min(grid_count + 2, kLastGridIndex);
  for (int position = 2; position <= last; ++position) {
    grid_entry& entry = table[position];
    if (entry.statfile.empty()) continue;
    entry.zone_grid = table.zone_grid().values;
    entry.zone_index_map = ranking.code_index;
    // An empty ranking raises the memory error before any zone record is made.
    if (ranking.zones.empty()) reader.MemoryError(1);
    // One record per ranked zone, each taking its zone value, relative weight and relative cell
    // sum from the ranking.
    entry.zone_records.assign(ranking.zones.size(), ZoneRecord{});
    for (std::size_t i = 0; i < ranking.zones.size(); ++i) {
      entry.zone_records[i].zonenwert = ranking.zones[i].zonenwert;
      entry.zone_records[i].rel = ranking.zones[i].rel;
      entry.zone_records[i].RelCellSum = ranking.zones[i].RelCellSum;
    }
    entry.statistic = std::make_unique<zonalstatistic>(
        reader.log(), reader.rel_cell_area(), geometry.nrows, geometry.ncols, entry.zone_records, ranking.zone_count,
        entry.statcode, kStatisticsPrecision, entry.statfile, reader.output_directory(), output_list);
    entry.statistic->WriteHeader(entry.identifier.value_or(""), "(default)", registry, capacity);
    // Positions are pushed in the loop's order, so positions_ stays ascending.
    positions_.push_back(position);
  }
}

void GridListStatistics::ResetGridStatistics(modelobject& reader) {
  grid_table& table = *reader.grids();
  for (const int position : positions_) table[position].statistic->BeginStep();
}

void GridListStatistics::AccumulateGridStatistics(modelobject& reader) {
  grid_table& table = *reader.grids();
  const GridGeometry& geometry = reader.geometry();
  const double nodata = geometry.nodata_value;
  const DomainLayout* layout = reader.domain_layout();
  const RowRange own = reader.strip();
  // The rows are shared out over the threads; each thread adds into its own sums of the
  // table, which are exact, so the table does not depend on who added which cell.
  const int n_threads = row_thread_count();
  for (const int position : positions_) {
    grid_entry& entry = table[position];
    zonalstatistic& statistic = *entry.statistic;
    // Gives each thread its own sums before the rows are shared out.
    statistic.PrepareThreads(n_threads);
    const ConstGridView zone = entry.zone_grid;
    const ConstGridView values = entry.values;
    const std::span<const int> zone_index_map = entry.zone_index_map;
    for_each_row_by_thread(own, geometry.ncols, [&](int r, int thread) {
      // Without per-row column ranges, every column of the row is walked.
      const ColumnRange columns = layout != nullptr && !layout->column_ranges.empty()
                                      ? layout->column_ranges[static_cast<std::size_t>(r)]
                                      : ColumnRange{1, geometry.ncols};
      const std::span<const double> zone_row = zone.row(r);
      const std::span<const double> value_row = values.row(r);
      // Column numbers start at 1; a range starting lower is clipped.
      for (int c = std::max(columns.first, 1); c <= columns.last; ++c) {
        if (zone_row[c] == nodata || value_row[c] == nodata) continue;
        // With a region grid, only cells assigned to this rank are added, so no cell is counted by
        // two processes.
        if (layout != nullptr && !layout->regions.empty() && layout->regions(r, c) != reader.rank()) continue;
        statistic.AddValue(r, c, zone_index_of(zone_index_map, zone_row[c]), value_row[c], 1.0, thread);
      }
    });
  }
}

void GridListStatistics::FinishGridStatistics(modelobject& reader, const ModelDate& date) {
  grid_table& table = *reader.grids();
  // Each table is added to step_ends_, which then ends the step of all of them together for this
  // date and hour.
  for (const int position : positions_) step_ends_.Add(table[position].statistic.get(), 1);
  step_ends_.EndSteps(date.year, date.month, date.day, date.hour);
}

void GridListStatistics::FlushGridStatistics(modelobject& reader) {
  grid_table& table = *reader.grids();
  for (const int position : positions_) table[position].statistic->FlushRows();
}

void GridListStatistics::ReleaseGridStatistics(modelobject& reader) {
  grid_table& table = *reader.grids();
  for (const int position : positions_) {
    grid_entry& entry = table[position];
    // Release runs while the table still exists; the reset then destroys it.
    entry.statistic->Release();
    entry.statistic.reset();
  }
  // With positions_ emptied, later Reset, Accumulate, Finish or Flush calls touch no table.
  positions_.clear();
}

}  // namespace tolvo
