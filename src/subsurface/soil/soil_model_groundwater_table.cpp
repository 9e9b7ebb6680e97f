// The soil model's operations on whole columns between its steps: the groundwater table an
// external model imposes ("GWTableExtern" → "Balance") and the pumpable groundwater
// ("Max_Pumping") irrigation may draw.

#include <algorithm>
#include <vector>

#include "framework/grid_table.h"
#include "subsurface/soil/soil_external_groundwater.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

// The time-step argument is unused; each own cell's water is moved to the table given by
// gw_table_extern, and the change is stored in balance.
void unsatzonmodellklasse::applyExternalGroundwaterTable(int /*external_time_step_min*/) {
  if (ModuleSwitch == 0) return;
  external_table_ = true;
  const double nodata = geometry().nodata_value;
  const GridView table = grids_.gw_table_extern.view();
  const GridView balance = grids_.balance.view();
  const GridView baseflow = grids_.baseflow.view();
  const GridView distance = grids_.groundwater_distance.view();
  const GridView level = grids_.groundwater_level.view();
  const StackView heads = grids_.geodetic_heads.stack_view();
  const StackView theta = grids_.theta.stack_view();
  // Reused for every cell; only entries 1..L are refreshed, and L in the column tells the move how
  // many of them count.
  std::vector<double> fc(static_cast<std::size_t>(n_layers_) + 1, 0.0);
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      // Nodata cells are cleared for every row of the strip, whether or not this process owns
      // them.
      if (grids_.zone(r, c) == nodata) {
        balance(r, c) = nodata;
        baseflow(r, c) = nodata;
        distance(r, c) = nodata;
        continue;
      }
      if (!IsOwnCell(r, c)) continue;
      // Without an external table value the balance is zero and the other grids keep their values.
      if (table(r, c) == nodata) {
        balance(r, c) = 0;
        continue;
      }
      const SoilRecord& soil = SoilOf(r, c);
      const int L = std::min(n_layers_, soil.layerCount);
      // Field capacity of layer k, taken as the water content at suction kDrainedSuctionM.
      for (int k = 1; k <= L; ++k) fc[static_cast<std::size_t>(k)] = soil.ThetaForSuction(k, kDrainedSuctionM);
      const std::span<const double> g = heads.levels(r, c);
      const ExternalTableColumn column{
          .g = g, .theta = theta.levels(r, c), .d = soil.thickness, .theta_s = soil.theta_sat, .theta_fc = fc, .L = L};
      // The stored level is truncated to a layer number and clamped to 1..L, e.g. 7.6 with L = 5
      // gives 5.
      const int from = std::clamp(static_cast<int>(level(r, c)), 1, L);
      // The current table is passed as g[0] plus the stored distance.
      const ExternalTableMove move = move_to_external_table(column, from, g[0] + distance(r, c), table(r, c));
      table(r, c) = move.table_m;
      balance(r, c) = move.balance_mm;
      level(r, c) = move.level;
      baseflow(r, c) = 0;
      // Storing the distance from g[0] means g[0] + distance equals move.table_m at the next call.
      distance(r, c) = move.table_m - g[0];
    }
  }
}

void unsatzonmodellklasse::updateMaxPumping() {
  // Nothing is updated when the module is off, irrigation is not set or the pumping grid was not
  // created.
  if (ModuleSwitch == 0 || settings().irrigation == nullptr || grids_.max_pumping.grid.empty()) return;
  const GridView pumping = grids_.max_pumping.view();
  const GridView level = grids_.groundwater_level.view();
  for (int r = strip().first; r <= strip().last; ++r) {
    const ColumnRange range = subbasins_.column_ranges[static_cast<std::size_t>(r)];
    for (int c = range.first; c <= range.last; ++c) {
      // Cells this process does not own get nodata; the groundwater level is truncated to a layer
      // number.
      pumping(r, c) =
          IsOwnCell(r, c) ? max_pumping_mm(SoilOf(r, c), static_cast<int>(level(r, c))) : geometry().nodata_value;
    }
  }
}

}  // namespace tolvo
