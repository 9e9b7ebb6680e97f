/*
 * Counts the glacierised and non-glacierised area of each sub-basin by passing one packed array of
 * records from process to process. Each process adds the cells it computes, and the final array is
 * then given to every process.
 */
#include "setup/glacier_subbasins.h"

#include <algorithm>

#include "framework/cell_order_relay.h"
#include "framework/collective.h"
#include "framework/grid_distribution.h"
#include "framework/zone_index.h"

namespace tolvo {
namespace {

// Three doubles per record travel over MPI: the flag as 0 or 1, then the two areas.
constexpr int kValuesPerRecord = 3;

}  // namespace

std::vector<GlacierSubbasinRecord> CountGlacierSubbasins(const RunContext& run, ConstGridView zone,
                                                         ConstGridView glacier, const SoilSubbasinTable& subbasins) {
  const auto n = static_cast<std::size_t>(subbasins.zone_count) + 1;
  const double nodata = run.geometry.nodata_value;
  const DomainLayout* layout = run.domain_layout;
  const ConstGridView regions = layout != nullptr ? layout->regions : ConstGridView();
  // An empty range (first 1, last 0): a process without the grids, or not process 0 when there is
  // no region grid, adds nothing but still takes part in the relay.
  RowRange rows{1, 0};
  if (!zone.empty() && !glacier.empty() && (!regions.empty() || run.rank == 0)) {
    rows = {std::max(zone.rows().first, glacier.rows().first), std::min(zone.rows().last, glacier.rows().last)};
    // With a region grid the rows are further limited to the process's own strip and to the rows
    // of the region grid.
    if (!regions.empty()) {
      const RowRange own = layout->own_rows;
      rows = {std::max({rows.first, own.first, regions.rows().first}),
              std::min({rows.last, own.last, regions.rows().last})};
    }
  }
  const int ncols = std::min(zone.ncols(), glacier.ncols());
  std::vector<double> packed(n * kValuesPerRecord, 0.0);
  // The sums of the earlier processes arrive before this process adds its cells, so the areas are
  // added in grid order.
  receive_from_earlier_cells(packed);
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      const double z = zone(r, c);
      if (z == nodata || (!regions.empty() && static_cast<int>(regions(r, c)) != run.rank)) continue;
      const int i = zone_index_of(subbasins.code_index, z);
      // Zone values not found in the sub-basin table give an index of 0 or less and are skipped.
      if (i <= 0) continue;
      double* record = packed.data() + static_cast<std::size_t>(i) * kValuesPerRecord;
      const double g = glacier(r, c);
      if (g > 0) {
        // Fractions above 1 are capped: g = 1.4 adds 1 and 0, g = 0.3 adds 0.3 and 0.7.
        const double f = std::min(g, 1.0);
        record[0] = 1;
        record[1] += f;
        record[2] += 1 - f;
      } else {
        // A cell with g <= 0 counts wholly as non-glacierised and leaves the flag as it is.
        record[2] += 1;
      }
    }
  }
  send_to_later_cells(packed);
  broadcast_from_process_zero(packed);
  std::vector<GlacierSubbasinRecord> records(n);
  for (std::size_t i = 0; i < n; ++i) {
    records[i] = {packed[i * kValuesPerRecord] != 0, packed[i * kValuesPerRecord + 1],
                  packed[i * kValuesPerRecord + 2]};
  }
  return records;
}

}  // namespace tolvo
