// The lake side of a reservoir: its cells, its level-volume table, its water on the cells.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/tracer_settings_record.h"
#include "framework/zone_index.h"
#include "routing/sp_class.h"

namespace tolvo {

// A first pass checks the cells of this code that lie within the sub-basins' column ranges and
// have a zone, and it builds their bounding box. The second pass takes every cell of the code
// inside that box.
void SP_class::BuildLevelVolumeTable() {
  if (!is_lake()) return;
  const GridGeometry& g = setup_.geometry;
  const LakeCellStore& store = *lake_.cells;
  const std::span<const LakeCellPlace> cells = store.cells();
  const std::span<const double> elevation = store.elevation();
  const std::span<const double> max_ponding = store.max_ponding();
  // The box starts inverted, first beyond last, so the first accepted cell sets it.
  RowRange box_rows{g.nrows + 1, 0};
  int box_first_col = g.ncols + 1;
  int box_last_col = 0;
  const int own_index = zone_index_of(setup_.code_index, setup_.subbasin_code);
  bool found = false;
  double reference = 0;
  // The store holds the lake cells in the order of the rows and columns of the whole grid.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto [r, c, code] = cells[i];
    const ColumnRange& range = setup_.column_ranges[static_cast<std::size_t>(r)];
    const double zone = store.zones()[i];
    if (c < range.first || c > range.last || zone == g.nodata_value || code != code_) continue;
    // The top is in metres, since ponding is in mm: elevation 412.30 with 500 mm gives 412.80.
    const double top = elevation[i] + max_ponding[i] / 1000;
    if (!found) reference = top;
    found = true;
    // Every top must lie within 0.01 m of the first accepted cell's top.
    if (std::fabs(reference - top) > 0.01) {
      *log_ << "FATAL: \n============== ERROR ====================\n"
            << "Error in initialization for lake " << code_ << "."
            << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
            << "Value at row " << r << ", col " << c << " is " << elevation[i] << "\n"
            << "but first value of dhm for this lake was " << reference << "\n"
            << "\n\n=======================================\n"
            << "[end-entry]";
      RaiseError(kLakeLevelMismatch);
    }
    // The cell's zone must map to the same index as the reservoir's own sub-basin.
    const bool inside = zone_index_of(setup_.code_index, zone) == own_index;
    if (!inside) {
      *log_ << "FATAL:  error in routing description or LAKE grid:\n"
            << " Lake " << code_ << " must be located completely within subbasin " << setup_.subbasin_code << "."
            << "[end-entry]";
      RaiseError(kLakeOutsideSubbasin);
    }
    box_rows.first = std::min(box_rows.first, r);
    box_rows.last = std::max(box_rows.last, r);
    box_first_col = std::min(box_first_col, c);
    box_last_col = std::max(box_last_col, c);
  }
  if (!found) {
    *log_ << "FATAL: lake " << code_ << " of sub-basin " << setup_.subbasin_code
          << " has no cell in the grid \"lake_codes\" within the sub-basins"
          << "[end-entry]";
    RaiseError(kOtherExceptionCode);
  }
  lake_cells_.clear();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto [r, c, code] = cells[i];
    if (code == code_ && box_rows.contains(r) && c >= box_first_col && c <= box_last_col) lake_cells_.push_back(i);
  }

  std::vector<double> terrain;
  double top = -HUGE_VAL;
  ForEachLakeCell([&](std::size_t i) {
    terrain.push_back(elevation[i]);
    top = std::max(top, elevation[i] + max_ponding[i] / 1000);
  });
  // `terrain` is not empty here, because the first pass found a cell and that cell lies inside the
  // box.
  const double bottom = *std::min_element(terrain.begin(), terrain.end());
  // A lake cell that can pond no water is most often a slip in max_ponding_storage; the
  // lake still works (water above its table's top lies evenly on its cells), so the run
  // goes on, but not in silence.
  int n_dry = 0;
  int n_cells = 0;
  std::pair<int, int> first_dry{0, 0};
  ForEachLakeCell([&](std::size_t i) {
    ++n_cells;
    if (max_ponding[i] > 0) return;
    if (n_dry++ == 0) first_dry = {cells[i].r, cells[i].c};
  });
  // The warning is given only while the table stays valid. Equal top and bottom mean a table with
  // no volume.
  if (n_dry > 0 && top >= bottom) {
    *log_ << "WARNING: lake " << code_ << ": " << n_dry << " of its " << n_cells
          << " cells have a largest ponding depth of 0 m in max_ponding_storage (the first at row " << first_dry.first
          << ", col " << first_dry.second << ")"
          << (top == bottom ? "; its waterlevel-volume table holds no water, all of it stands above the table's top"
                            : "")
          << "[end-entry]";
  }
  // Written as a negation so that a NaN top or bottom also fails.
  if (!(top >= bottom)) {
    *log_ << "FATAL: lake " << code_ << ": the top of its waterlevel-volume table (terrain plus largest ponding "
          << "depth, " << top << " m) lies below its bottom (" << bottom << " m): the ponding depth of a lake "
          << "cannot be negative"
          << "[end-entry]";
    RaiseError(kLakeLevelMismatch);
  }
  table_ = tolvo::BuildLevelVolumeTable(terrain, top, g.cellsize * g.cellsize);

  char name[32];
  // Code 3, for example, gives "W_V_Table_03.dat". The name carries no output directory.
  std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", code_);
  if (!WriteLevelVolumeTable(table_, code_, name)) {
    *log_ << "FATAL: error opening " << name << " for writing the waterlevel-volume-relation to disk."
          << "[end-entry]";
    RaiseError(kLevelVolumeFileError);
  }
}

double SP_class::LevelFromVolume(double volume_m3) const {
  return is_lake() ? tolvo::LevelFromVolume(table_, volume_m3) : 0.0;
}

double SP_class::VolumeFromLevel(double level_m) const {
  return is_lake() ? tolvo::VolumeFromLevel(table_, level_m) : 0.0;
}

bool SP_class::evaporating(int k) const { return setup_.tracers[static_cast<std::size_t>(k)].evaporating == 1; }

// Volume comes from the ponding in mm times the cell area, and each tracer's mass is summed before
// being divided by the total volume.
double SP_class::CollectLakeContent(std::span<double> out) const {
  if (!is_lake()) return 0;
  std::fill(out.begin(), out.end(), 0.0);
  const double cell_area = setup_.geometry.cellsize * setup_.geometry.cellsize;
  const int n = setup_.n_tracers;
  const std::span<const double> ponding = cell_values(LakeQuantity::kPonding);
  ForEachLakeCell([&](std::size_t i) {
    const double p = ponding[i];
    const double v = std::max(p, 0.0) / 1000 * cell_area;
    out[0] += v;
    for (int k = 1; k <= n; ++k) {
      const std::size_t sk = static_cast<std::size_t>(k);
      const double store = lake_.cells->tracer_store(k)[i];
      // An amount [c · mm] holds its mass whatever the ponding; a concentration only in water.
      out[sk] += evaporating(k) ? store * v : store / 1000 * cell_area;
    }
  });
  for (int k = 1; k <= n; ++k) {
    double& total = out[static_cast<std::size_t>(k)];
    // With no volume, every concentration becomes 0, including any mass that non-evaporating
    // tracers hold on dry cells.
    total = out[0] > 0 ? total / out[0] : 0.0;
  }
  return out[0];
}

// For example, terrain 10, 11 and 15 with 300 m3 on 100 m2 cells (3 m): one cell gives 13, which
// is above 11; two cells give (21 + 3) / 2 = 12, which is at most 15, so 12.
double SP_class::LevelOnCells(double volume_m3) const {
  std::vector<double> terrain;
  const std::span<const double> elevation = lake_.cells->elevation();
  ForEachLakeCell([&](std::size_t i) { terrain.push_back(elevation[i]); });
  std::sort(terrain.begin(), terrain.end());
  const double depth_m = volume_m3 / (setup_.geometry.cellsize * setup_.geometry.cellsize);
  // The water fills the lowest cells first: with the i + 1 lowest cells wet, the level is
  // their mean terrain plus the water depth over their area, as long as it stays below the
  // next cell's terrain.
  double sum = 0;
  // With no cells the loop does not run and the level is 0.
  double level = terrain.empty() ? 0.0 : terrain.front();
  for (std::size_t i = 0; i < terrain.size(); ++i) {
    sum += terrain[i];
    level = (sum + depth_m) / static_cast<double>(i + 1);
    if (i + 1 == terrain.size() || level <= terrain[i + 1]) break;
  }
  return level;
}

void SP_class::SetLevelFromVolume(double volume_m3) {
  // A plain store returns at once, so its level stays 0.
  if (!is_lake()) return;
  level_ = LevelFromVolume(volume_m3);
  const std::span<const double> elevation = lake_.cells->elevation();
  const std::span<double> ponding = cell_values(LakeQuantity::kPonding);
  // A table without volume (a lake whose cells hold no ponding depth) would lay positive
  // water on no cell, and the next step, reading the lake from its cells, would lose it.
  if (volume_m3 > 0) {
    bool wet = false;
    ForEachLakeCell([&](std::size_t i) { wet = wet || level_ > elevation[i]; });
    if (!wet) level_ = LevelOnCells(volume_m3);
  }
  const int n = setup_.n_tracers;
  ForEachLakeCell([&](std::size_t i) {
    const double e = elevation[i];
    const bool wet = level_ > e;
    // Ponding is in mm: a level of 12 over terrain 11 gives 1000 mm.
    ponding[i] = wet ? (level_ - e) * 1000 : 0.0;
    for (int k = 1; k <= n; ++k) {
      const double concentration = wet ? content_[static_cast<std::size_t>(k)] : 0.0;
      // Dry cells get 0 in every tracer store. A non-evaporating tracer stores its amount as
      // concentration times ponding.
      lake_.cells->tracer_store(k)[i] = evaporating(k) ? concentration : concentration * ponding[i];
    }
  });
}

// Only cells that hold ponding count, and each term is added to the value that ReservoirStep
// zeroed.
void SP_class::GatherLakeBalance(double T) {
  const double cell_area = setup_.geometry.cellsize * setup_.geometry.cellsize;
  const bool groundwater = lake_.groundwater;
  const std::span<const double> ponding = cell_values(LakeQuantity::kPonding);
  const std::span<const double> transpiration = cell_values(LakeQuantity::kTranspiration);
  const std::span<const double> interception = cell_values(LakeQuantity::kInterception);
  const std::span<const double> q_downext = cell_values(LakeQuantity::kQDownext);
  const std::span<const double> baseflow = cell_values(LakeQuantity::kBaseflow);
  const std::span<const double> water_input = cell_values(LakeQuantity::kWaterInput);
  double& etr = term(BalanceTerm::kEtr).volume_m3;
  double& qgw = term(BalanceTerm::kQgw).volume_m3;
  double& prec = term(BalanceTerm::kPrec).volume_m3;
  ForEachLakeCell([&](std::size_t i) {
    if (ponding[i] <= 0) return;
    const double canopy = lake_.interception ? interception[i] : 0.0;
    // Canopy evaporation is taken off, since that water never reached the lake.
    etr += (transpiration[i] - canopy) * cell_area / 1000;
    if (groundwater) {
      const double q = q_downext[i];
      // A drainage of more than 1e-10 m/s in magnitude is booked as the exchange. Otherwise the
      // base flow is subtracted. Either rate times area and T gives m3.
      if (std::fabs(q) > 1e-10) {
        qgw += q * cell_area * T;
      } else {
        qgw -= baseflow[i] * cell_area * T;
      }
    }
    // Water input in mm per step becomes m3 over the cell area.
    prec += cell_area * water_input[i] / 1000;
  });
}

}  // namespace tolvo
