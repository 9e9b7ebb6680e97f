// Hydrologic response units in the soil model: every own cell that is not the master of
// its unit takes the state and the sub-step's outputs of its unit's master cell, so that
// the column solver needs to compute only the master cells.

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "framework/parallel.h"
#include "setup/response_unit_masters.h"
#include "setup/spin_up.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

void unsatzonmodellklasse::BindHruCopy() {
  grids_.hru_grids.clear();
  grids_.hru_stacks.clear();
  if (!loop_settings_.hru_run || settings().hrus == nullptr) return;
  grids_.hru_units = Bind("HydrologicResponseUnits");
  grid_table& table = *grids();
  const auto grid = [&](const std::string& id) {
    const int index = FindGrid(id, true);
    if (index > 0 && !table[index].values.empty()) grids_.hru_grids.push_back(table[index].values);
  };
  const auto stack = [&](const std::string& id) {
    const int index = FindGrid(id, true);
    if (index > 0 && !table[index].stack.empty()) grids_.hru_stacks.push_back(table[index].stack);
  };
  for (const char* id : {"ponding_storage", "drainage_level", "irrigation_amounts", "PermafrostThawDepth",
                         "Max_Pumping", "ThawDepthTMod", "frozenSoilInGroundwater", "ETR2ETP"}) {
    grid(id);
  }
  hru_input_slot_ = -1;
  if (input_index_ > 0) {
    hru_input_slot_ = static_cast<int>(grids_.hru_grids.size());
    grids_.hru_grids.push_back(table[input_index_].values);
  }
  if (!column_grids_.real_evaporation.empty()) grids_.hru_grids.push_back(column_grids_.real_evaporation);
  grid(grids_.silting_up_from_storage ? "SurfStorSiltingUp" : "DirectRunoffSiltingUp");
  for (const GridView& v : column_grids_.real_transpiration) {
    if (!v.empty()) grids_.hru_grids.push_back(v);
  }
  hru_hand_back_slot_ = -1;
  hru_drawn_slot_ = -1;
  hru_pumped_slot_ = -1;
  const std::size_t before_baseflow = grids_.hru_grids.size();
  for (const char* id : {"groundwater_distance", "groundwater_level", "baseflow"}) grid(id);
  const bool baseflow_taken = grids_.hru_grids.size() == before_baseflow + 3;
  grid("drainage_flow");
  if (!grids_.drawn_baseflow.empty()) {
    // With the groundwater model "baseflow" is its hand-back rate, which the soil only reads.
    if (baseflow_taken) hru_hand_back_slot_ = static_cast<int>(before_baseflow) + 2;
    hru_drawn_slot_ = static_cast<int>(grids_.hru_grids.size());
    grids_.hru_grids.push_back(grids_.drawn_baseflow.view());
  }
  // The groundwater irrigation pumped goes with the base flow drawn that holds it.
  PrepareGroundwaterIrrigation();
  if (!grids_.groundwater_irrigation.empty()) {
    hru_pumped_slot_ = static_cast<int>(grids_.hru_grids.size());
    grids_.hru_grids.push_back(grids_.groundwater_irrigation.view());
  }
  if (hru_hand_back_slot_ >= 0 && hru_own_hand_back_.empty()) {
    hru_own_hand_back_ = Grid(strip().first, strip().last, geometry().ncols, geometry().nrows);
  }
  if (groundwater_coupling != 0) {
    grid("river_exfiltration");
    grid("river_infiltration");
  }
  for (const char* id : {"directflow", "interflow", "macropore_infiltration", "groundwater_recharge", "Percolation",
                         "Capillar_Uprise", "infiltration_excess", "total_infiltration", "Theta_in_GWLEVEL",
                         "SB_1_grid", "SB_2_grid", "ROOTgrid", "number_of_substeps"}) {
    grid(id);
  }
  for (const char* id : {"Soil_Temperature_Stack", "theta", "geodetic_heads", "hydraulic_heads", "q_down"}) stack(id);
  if (isLayeredSnowActive()) {
    for (const char* id :
         {"Temperature_Stack_Snow", "SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "theta_Snow",
          "geodetic_height_Snow", "hydraulic_heads_Snow", "q_down_Snow", "SnowLayerThickness", "SnowDensity"}) {
      stack(id);
    }
    grid("upperIndexSnow");
  }

  // Every unit number must name an entry of the unit table before any cell is copied.
  const std::vector<HruRecord>& units = *settings().hrus;
  const double nodata = geometry().nodata_value;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c) || column_grids_.hru_master(r, c) != nodata) continue;
      const double unit = grids_.hru_units(r, c);
      const bool valid = unit != nodata && unit >= 0 && unit < static_cast<double>(units.size());
      if (!valid) {
        log() << "FATAL: the hydrologic response unit " << unit << " of cell row " << r << ", col " << c
              << " is not in the table of hydrologic response units"
              << "[end-entry]";
        RaiseError(kHruClassTooLarge);
      }
    }
  }
}

void unsatzonmodellklasse::copyHruMasterValues() {
  if (grids_.hru_grids.empty() && grids_.hru_stacks.empty()) return;
  const std::vector<HruRecord>& units = *settings().hrus;
  const double nodata = geometry().nodata_value;
  const ConstGridView masters = column_grids_.hru_master;
  // The masters' values, also of masters that another process computes.
  const std::vector<ConstGridView> grids(grids_.hru_grids.begin(), grids_.hru_grids.end());
  const std::vector<ConstStackView> stacks(grids_.hru_stacks.begin(), grids_.hru_stacks.end());
  ResponseUnitMasterValues& values = hru_master_values_;
  values.Exchange(context(), units, grids, stacks, [&](int r, int c) { return IsOwnCell(r, c); });
  // The input a cell's surface gave it, replaced by its master's: the water that differs
  // comes from no flux of the cell.
  if (hru_input_slot_ >= 0) {
    const auto slot = static_cast<std::size_t>(hru_input_slot_);
    const ConstGridView input = grids_.hru_grids[slot];
    for (int r = strip().first; r <= strip().last; ++r) {
      for (int c = 1; c <= geometry().ncols; ++c) {
        if (!IsOwnCell(r, c) || masters(r, c) != nodata) continue;
        const auto u = static_cast<std::size_t>(grids_.hru_units(r, c));
        if (values.has(u)) hru_input_taken_over_.Add(values.grid(u, slot) - input(r, c));
      }
    }
  }
  BookHruHandBack(values);
  for_each_row(strip(), geometry().ncols, [&](int r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c) || masters(r, c) != nodata) continue;
      values.CopyTo(static_cast<std::size_t>(grids_.hru_units(r, c)), r, c, grids_.hru_grids, grids_.hru_stacks);
    }
  });
}

// The groundwater model hands every cell its own rate at the end of a step, which the soil
// draws over the next step's sub-steps; the first copy of a step replaces it by the
// master's, so it is kept before that copy. Of that rate the aquifer counts as given what
// the soil did not report undrawn; the cell's soil, a copy of its master's, drew what the
// master drew from the saturated zone, less the master's groundwater irrigation, which
// stays in the column as its water input.
void unsatzonmodellklasse::BookHruHandBack(const ResponseUnitMasterValues& values) {
  if (hru_hand_back_slot_ < 0 || hru_drawn_slot_ < 0) return;
  const ConstGridView masters = column_grids_.hru_master;
  const double nodata = geometry().nodata_value;
  const ConstGridView hand_back = grids_.hru_grids[static_cast<std::size_t>(hru_hand_back_slot_)];
  const GridView own = hru_own_hand_back_.view();
  const ConstGridView undrawn = grids_.undrawn_hand_back.empty() ? ConstGridView() : grids_.undrawn_hand_back.view();
  const double mm_per_rate = loop_settings_.dt_sub * 1000;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c) || masters(r, c) != nodata) continue;
      const auto u = static_cast<std::size_t>(grids_.hru_units(r, c));
      if (!values.has(u)) continue;
      if (loop_settings_.first_sub_step) own(r, c) = hand_back(r, c);
      const double given = own(r, c) * mm_per_rate - (undrawn.empty() ? 0.0 : undrawn(r, c));
      double drawn = values.grid(u, static_cast<std::size_t>(hru_drawn_slot_));
      if (hru_pumped_slot_ >= 0) drawn -= values.grid(u, static_cast<std::size_t>(hru_pumped_slot_));
      hru_hand_back_kept_.Add(given - drawn);
    }
  }
}

}  // namespace tolvo
