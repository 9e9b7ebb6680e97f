// The snow model's hand-overs: water input, lakes, the soil model's layered snow and
// runoff array, and the copy of master-cell values within hydrologic response units.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>

#include "framework/date.h"
#include "framework/error_code.h"
#include "framework/exact_sum.h"
#include "framework/file_handle.h"
#include "framework/fatal.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "framework/parallel.h"
#include "framework/water_input.h"
#include "setup/response_unit_masters.h"
#include "setup/spin_up.h"
#include "surface/schneemodellklasse.h"

namespace tolvo {

void schneemodellklasse::SetWaterInput(bool interception_first) {
  if (ModuleSwitch == 0) return;
  interception_first_ = interception_first;
  // Once a water input grid is linked, later calls only update the interception flag and keep the
  // view chosen by the first call.
  if (!inputs_.water_input.empty()) return;
  const int index = require_water_input_grid(*this, WaterInputLevel::kSnowCover, interception_first);
  inputs_.water_input = (*grids())[index].values;
}

// Without a lake-code grid the method logs and returns before the control file is opened.
// Otherwise it reads the flow control switch from the given section. During a spin-up with
// response units the switch is forced to 0. With lakes on, it needs the lake codes and a ponding
// grid, which is looked up under two names; a missing ponding grid is fatal.
void schneemodellklasse::ReadLakeModel(std::string_view section) {
  if (ModuleSwitch == 0) return;
  if (FindGrid("lake_codes", false) == 0) {
    log() << "INFO: no LAKE-grid was found in " << name() << "\n"
          << "Lake modelling is switched off for " << name() << "."
          << "[end-entry]";
    return;
  }
  // Reopened here and closed at the end, so every path past the lake-grid check leaves the control
  // file closed unless a fatal error ends the run.
  ReopenControlFile();
  FindSection(section, true);
  ReadItem(lake_switch_, "flow control parameter for ");
  if (settings().spin_up != 0 && settings().hrus != nullptr) {
    lake_switch_ = 0;  // response units share their master's values; lakes are not modelled then
  } else if (lake_switch_ != 0) {
    inputs_.lake_codes = required_grid("lake_codes");
    int ponding = FindGrid("ponding_storage", true);
    // FindGrid gives 0 when a name is absent, so the second name is only tried when the first is
    // missing.
    if (ponding == 0) ponding = FindGrid("ponding_storage_top", true);
    if (ponding > 0) inputs_.ponding = (*grids())[ponding].values;
    // The test is on the view rather than the index, so a ponding grid that was found but is empty
    // fails as well.
    if (inputs_.ponding.empty()) {
      fatal(log(), kControlFileOpenError, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n",
            "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
            "\nboth grids as well as the MAXPOND grid must be present.",
            "\n\n=======================================\n");
    }
  }
  CloseControlFile();
}

// The linked flag is stored before the early return, so an unlinked call also turns off later
// layered-snow changes.
void schneemodellklasse::LinkLayeredSnow(bool linked, const LayeredSnowProperties& properties,
                                         double fresh_snow_offset_K, ConstGridView received) {
  layered_linked_ = linked;
  if (!linked || ModuleSwitch == 0) return;
  inputs_.layered_received = received;
  // thickness and dry_density need at least n+1 entries; for example, n = 3 needs sizes of 4 or
  // more.
  assert(properties.n >= 1 && properties.thickness.size() > static_cast<std::size_t>(properties.n) &&
         properties.dry_density.size() > static_cast<std::size_t>(properties.n));
  layered_properties_ = properties;
  grid_table& table = *grids();
  layered_.solid = table[RequireGrid("SnowWaterEquivalentSolid")].stack;
  layered_.liquid = table[RequireGrid("SnowWaterEquivalentLiquid")].stack;
  layered_.thickness = table[RequireGrid("SnowLayerThickness")].stack;
  layered_.density = table[RequireGrid("SnowDensity")].stack;
  layered_.upper_index = table[RequireGrid("upperIndexSnow")].values;
  // The layer temperatures are only linked with heat transfer; otherwise they stay an empty view.
  layered_.temperature = heat_transfer_ ? table[RequireGrid("Temperature_Stack_Snow")].stack : StackView();
  layered_.n = layered_properties_.n;
  layered_.max_thickness = layered_properties_.thickness;
  layered_.dry_density = layered_properties_.dry_density;
  layered_.fresh_snow_offset_K = fresh_snow_offset_K;
}

void schneemodellklasse::ChangeLayeredSnowOfCell(int r, int c, bool glacier_part, double w, double amount,
                                                 double T_air) const {
  // Snow on the glacierized part of a cell never goes to the layered snow, and nothing is changed
  // before LinkLayeredSnow has linked it.
  if (glacier_part || !layered_linked_) return;
  ChangeLayeredSnow(layered_, r, c, w, amount, T_air);
}

double schneemodellklasse::SeasonalMeltFactor(int day, int month) const {
  // The month's length in the current year is passed along so that At can place the day within the
  // month; the two factors below do the same.
  return settings_.melt_factor.At(day, month, DaysInMonth(current_date().year, month));
}

double schneemodellklasse::SeasonalIceFactor(int day, int month) const {
  return ice_.Aice.At(day, month, DaysInMonth(current_date().year, month));
}

double schneemodellklasse::SeasonalSnowOnGlacierFactor(int day, int month) const {
  return ice_.Asnow.At(day, month, DaysInMonth(current_date().year, month));
}

void schneemodellklasse::SetSubbasinRunoffArray(std::span<std::vector<double>> runoff) {
  if (ModuleSwitch == 0) return;
  subbasin_runoff_ = runoff;
  // The runoff span is the last link, so the model is marked initialised only here.
  SetInitialised(1);
}

// Gathers each snow, glacier and tracer grid that is present and exchanges the master cells'
// values across processes. It then overwrites every computed non-master cell of a unit with its
// master's values and firn levels. With water input present it also adds up how much input the
// cells took over. Unit numbers outside the table are remembered per row and reported only after
// the parallel loop.
void schneemodellklasse::CopySnowHruMasterValues() {
  if (ModuleSwitch == 0 || hru_units_.empty() || settings().hrus == nullptr) return;
  std::vector<GridView> copied = {state_.total,         state_.solid,    state_.liquid,
                                  state_.days_snow,     state_.snow_age, state_.snow_fraction,
                                  state_.rain_fraction, state_.outflow,  state_.melt_only};
  const int albedo = FindGrid("albedo", false);
  // Albedo goes in at position 7, after rain_fraction and before outflow, so the order in which
  // values are exchanged and copied stays fixed.
  if (albedo > 0) copied.insert(copied.begin() + 7, (*grids())[albedo].values);
  if (settings_.traits.energy_balance)
    copied.insert(copied.end(), {state_.snow_temperature, state_.surface_temperature});
  if (settings_.traits.slides) copied.insert(copied.end(), {state_.input_mass, state_.mobile_mass, state_.deposition});
  if (has_glaciers()) {
    copied.insert(copied.end(), {glaciers_.firn_melt, glaciers_.ice_melt});
    if (is_dynamic(ice_.method)) {
      copied.insert(copied.end(), {glaciers_.mass_balance, glaciers_.old_mass_balance, glaciers_.solid_on_glacier,
                                   glaciers_.liquid_on_glacier, glaciers_.total_on_glacier, glaciers_.melt_on_glacier});
      if (settings_.traits.energy_balance) {
        copied.insert(copied.end(), {glaciers_.surface_temperature_on_glacier, glaciers_.snow_temperature_on_glacier});
      }
      copied.push_back(glaciers_.evaporation_on_glacier);
    }
  }
  // The snow pack's tracers and the concentration of its outflow.
  for (const SnowTracer& t : snow_tracers_) copied.insert(copied.end(), {t.storage, t.outflow_concentration});
  // Empty views are removed before the exchange, so the source slots count only present grids and
  // the water input's slot is exactly copied.size().
  std::erase_if(copied, [](const GridView& grid) { return grid.empty(); });
  const std::vector<HruRecord>& units = *settings().hrus;
  const double nodata = geometry().nodata_value;
  const RowRange rows = strip();
  // One entry per row of the strip, holding that row's last bad column, so parallel rows never
  // write the same slot; max guards an empty strip.
  std::vector<int> bad_row(static_cast<std::size_t>(std::max(rows.count(), 0)), 0);
  const StackView firn = is_dynamic(ice_.method) ? glaciers_.firn_stack.view() : StackView();
  // A cell is computed here when it lies in the zone grid and either no region grid exists or its
  // region is this process's rank.
  const auto computes = [&](int r, int c) {
    return zone_grid_(r, c) != nodata && (regions_.empty() || regions_(r, c) == rank());
  };
  // The masters' values, also of masters that another process computes.
  std::vector<ConstGridView> sources(copied.begin(), copied.end());
  const bool input = !inputs_.water_input.empty();
  // The water input is exchanged as an extra source but is not in copied, so CopyTo leaves each
  // cell's own input unchanged for the difference taken below.
  if (input) sources.push_back(inputs_.water_input);
  std::vector<ConstStackView> stacks;
  if (!firn.empty()) stacks.push_back(firn);
  ResponseUnitMasterValues& masters = hru_master_values_;
  masters.Exchange(context(), units, sources, stacks, computes);
  for_each_row(rows, geometry().ncols, [&](int r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      // Master cells are the sources, so only cells without a master entry are overwritten.
      if (!computes(r, c) || hru_masters_(r, c) != nodata) continue;
      const double unit = hru_units_(r, c);
      if (unit == nodata) continue;
      const auto u = static_cast<long long>(unit);
      // Valid units run from 1 to units.size() - 1; with 5 records, units 1 to 4 pass and 0 or 5
      // are marked as bad.
      if (u < 1 || u >= static_cast<long long>(units.size())) {
        bad_row[static_cast<std::size_t>(r - rows.first)] = c;
        continue;
      }
      const auto unit_index = static_cast<std::size_t>(u);
      // A unit whose master values were not exchanged leaves its cells as they are.
      if (!masters.has(unit_index)) continue;
      masters.CopyTo(unit_index, r, c, copied);
      // The firn levels; level 0, the cell's total, stays.
      if (!firn.empty()) {
        // Only levels 1 and up are copied from stack 0; level 0 of the cell is kept.
        for (int l = 1; l <= firn.level_count(); ++l) firn(r, c, l) = masters.level(unit_index, 0, l);
      }
    }
  });
  if (input) {
    const std::size_t slot = copied.size();
    for (int r = rows.first; r <= rows.last; ++r) {
      for (int c = 1; c <= geometry().ncols; ++c) {
        if (!computes(r, c) || hru_masters_(r, c) != nodata || hru_units_(r, c) == nodata) continue;
        const auto u = static_cast<long long>(hru_units_(r, c));
        if (u < 1 || u >= static_cast<long long>(units.size()) || !masters.has(static_cast<std::size_t>(u))) continue;
        // Adds the master's input minus the cell's own; for example, a master's 4.0 mm and a
        // cell's 3.5 mm adds 0.5.
        hru_input_taken_over_.Add(masters.grid(static_cast<std::size_t>(u), slot) - inputs_.water_input(r, c));
      }
    }
  }
  // Rows are scanned in order, so the first bad cell in row order is the one reported.
  for (std::size_t i = 0; i < bad_row.size(); ++i) {
    if (bad_row[i] == 0) continue;
    fatal(log(), kHruClassTooLarge, "the response unit of cell row ", rows.first + static_cast<int>(i), ", col ",
          bad_row[i], " is not in the table of hydrologic response units");
  }
}

}  // namespace tolvo

namespace tolvo {

// The other cells of a unit are not computed in the snow step: without this copy they would
// hold their master's outflow of the previous step until the lateral step, and interception
// below the snow would take that water a step late, the last step's not at all.
void schneemodellklasse::CopySnowOutflowOfMasters() {
  // Only the outflow and the tracers' outflow concentrations are exchanged, with no stacks.
  if (ModuleSwitch == 0 || hru_units_.empty() || settings().hrus == nullptr) return;
  std::vector<GridView> copied = {state_.outflow};
  for (const SnowTracer& t : snow_tracers_) copied.push_back(t.outflow_concentration);
  std::erase_if(copied, [](const GridView& grid) { return grid.empty(); });
  const std::vector<HruRecord>& units = *settings().hrus;
  const double nodata = geometry().nodata_value;
  const auto computes = [&](int r, int c) {
    return zone_grid_(r, c) != nodata && (regions_.empty() || regions_(r, c) == rank());
  };
  const std::vector<ConstGridView> sources(copied.begin(), copied.end());
  ResponseUnitMasterValues& masters = hru_master_values_;
  masters.Exchange(context(), units, sources, {}, computes);
  for_each_row(strip(), geometry().ncols, [&](int r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!computes(r, c) || hru_masters_(r, c) != nodata) continue;
      const double unit = hru_units_(r, c);
      // A unit outside the table is reported by the lateral step's copy.
      if (!(unit >= 1 && unit < static_cast<double>(units.size()))) continue;
      masters.CopyTo(static_cast<std::size_t>(unit), r, c, copied);
    }
  });
}

// At the end of a spin-up with response units: the input the non-master cells took over,
// as mm over the basin's cells, into the model log, where the basin's balance books it.
void schneemodellklasse::WriteResponseUnitInputTakenOver() {
  // Counts this process's computed cells with an exact sum and passes them with the accumulated
  // input to WriteInputTakenOver.
  if (hru_units_.empty() || settings().hrus == nullptr) return;
  const double nodata = geometry().nodata_value;
  ExactSum cells;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (zone_grid_(r, c) != nodata && (regions_.empty() || regions_(r, c) == rank())) cells.Add(1.0);
    }
  }
  WriteInputTakenOver(log(), rank(), "snow water input", hru_input_taken_over_, cells);
}

}  // namespace tolvo
