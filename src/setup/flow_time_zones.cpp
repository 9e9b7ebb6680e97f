/*
 * Ranks the cells of each sub-basin into flow-time zones and sums their weights per zone over all
 * processes. The longest zone per sub-basin is agreed by a maximum over the processes. All zones
 * are then laid end to end in one flat array, weights are added with exact sums, reduced across
 * processes and cut back into per-sub-basin rows.
 */
#include "setup/flow_time_zones.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/exact_sum.h"

namespace tolvo {

int FlowTimeZoneOf(double t, double nodata) {
  // NaN and infinities fail isfinite, so they never reach the cast below.
  if (!std::isfinite(t) || t == nodata || t < 0) return 0;
  // Flow times beyond the int range cannot be queued; the set-up refuses them as unusable.
  if (t >= 1e9) return 0;
  return std::max(1, static_cast<int>(t));
}

FlowTimeZoneLayout RankFlowTimeZones(int n_subbasins, std::span<const FlowTimeZoneCell> cells, double nodata) {
  const auto n = static_cast<std::size_t>(n_subbasins) + 1;
  FlowTimeZoneLayout layout;
  std::vector<int> longest(n, 0);
  int unusable = 0;
  for (const FlowTimeZoneCell& cell : cells) {
    if (cell.subbasin < 1 || cell.subbasin > n_subbasins) continue;
    const int zone = FlowTimeZoneOf(cell.flow_time, nodata);
    if (zone == 0) unusable = 1;
    longest[static_cast<std::size_t>(cell.subbasin)] = std::max(longest[static_cast<std::size_t>(cell.subbasin)], zone);
  }
  layout.zones.assign(n, 0);
  // Every process ends with the same zone counts; a sub-basin whose cells all lack a usable flow
  // time keeps 0 zones.
  MPI_Allreduce(longest.data(), layout.zones.data(), n_subbasins + 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);

  std::vector<std::size_t> offset(n + 1, 0);
  // Each sub-basin gets zones + 1 slots, zone 0 included: zones {0, 3, 2} give offsets 0, 1, 5, 8
  // and 8 sums in all.
  for (std::size_t s = 0; s < n; ++s) offset[s + 1] = offset[s] + static_cast<std::size_t>(layout.zones[s]) + 1;
  // The weights are summed exactly, so that a zone's weight does not depend on how its
  // cells are shared among the processes.
  std::vector<ExactSum> sums(offset[n]);
  for (const FlowTimeZoneCell& cell : cells) {
    if (cell.subbasin < 1 || cell.subbasin > n_subbasins) continue;
    const auto s = static_cast<std::size_t>(cell.subbasin);
    if (layout.zones[s] == 0) continue;
    // A cell without a usable flow time is counted in zone 1 of its sub-basin, if that sub-basin
    // has zones at all.
    const int zone = std::max(FlowTimeZoneOf(cell.flow_time, nodata), 1);
    sums[offset[s] + static_cast<std::size_t>(zone)].Add(cell.weight);
  }
  std::vector<std::int64_t> scratch;
  const std::span<ExactSum> groups[] = {sums};
  AllReduceExactSums(groups, scratch);
  std::vector<double> all(sums.size());
  for (std::size_t i = 0; i < sums.size(); ++i) all[i] = sums[i].Value();
  layout.weight.resize(n);
  for (std::size_t s = 0; s < n; ++s) {
    layout.weight[s].assign(all.begin() + static_cast<std::ptrdiff_t>(offset[s]),
                            all.begin() + static_cast<std::ptrdiff_t>(offset[s + 1]));
  }
  int any = 0;
  // The flag is raised on every process when any process saw an unusable cell, even one in a
  // sub-basin left without zones.
  MPI_Allreduce(&unusable, &any, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
  layout.unusable_cells = any != 0;
  return layout;
}

}  // namespace tolvo
