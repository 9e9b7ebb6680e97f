// The first half of the snow model's step: seasonal factors, the start of every
// statistics table's step, and one parallel pass over the process's own cells with
// accumulation and melt (snow_cell.h), the release of melt water above the holding
// capacity, snow-cover days, snow age, albedo and the permafrost thaw depth.
//
// Water balance of a cell without glacier over the step (mm):
//   water input (after the deposition correction) = snowcover_outflow + snow evaporation
//                                                   + change of solid + liquid storage
// where the snow evaporation of the degree-day methods was drawn from the solid store by
// the evapotranspiration model before this step, and that of the energy-balance methods
// is the sublimation of this step ("snow_evaporation").

#include <algorithm>
#include <array>
#include <cmath>

#include "framework/collective.h"
#include "framework/date.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "framework/parallel.h"
#include "surface/glacier/glacier_cell.h"
#include "surface/schneemodellklasse.h"
#include "surface/snow/snow_dumps.h"
#include "tables/landuse_table.h"

namespace tolvo {
namespace {

constexpr double kAlbedoSnowThreshold = 2.5;  // mm at the start of the step
constexpr double kSnowCoverThreshold = 5;     // mm after the step
constexpr double kFreshSnowThreshold = 1;     // mm of input that renews the snow surface
constexpr double kLongStepMinutes = 720;

bool Dated(const ModelDate& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= DaysInMonth(d.year, d.month);
}

}  // namespace

bool schneemodellklasse::OwnCell(int r, int c) const {
  const double nodata = geometry().nodata_value;
  if (zone_grid_(r, c) == nodata) return false;
  if (!regions_.empty() && regions_(r, c) != rank()) return false;
  return true;
}

void schneemodellklasse::SnowTimeStep(const ModelDate& d) {
  RunStep(d.hour, d.day, d.month, d.year);
  if (ModuleSwitch == 0) return;
  // Undated steps (runs without meteorological input) take the mean seasonal factors.
  const int day = Dated(d) ? static_cast<int>(d.day) : 80;
  const int month = Dated(d) ? static_cast<int>(d.month) : 1;
  factors_.rmf = SeasonalMeltFactor(day, month);
  if (has_glaciers()) {
    factors_.asnow = SeasonalSnowOnGlacierFactor(day, month);
    factors_.aice = SeasonalIceFactor(day, month);
  }
  // Without a date the sun's course is unknown: a long step counts half as night, half as day.
  DayNightSplit even;
  even.night_fraction = 0.5;
  even.day_fraction = 0.5;
  factors_.split = Dated(d) ? DayFraction() : even;
  statistics_.BeginStep();
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    if (TracerRecords[t].statistic) TracerRecords[t].statistic->BeginStep();
  }

  const SnowSettings& s = settings_;
  const SnowCellParameters p{.melt = s.traits.melt,
                             .deposition = s.traits.deposition,
                             .T0R = s.T0R,
                             .transzone = s.transzone,
                             .T0 = s.T0,
                             .CRFR = s.CRFR,
                             .C0 = s.C0,
                             .C1 = s.C1,
                             .C2 = s.C2,
                             .LWINcorr = s.LWINcorr,
                             .LWOUTcorr = s.LWOUTcorr,
                             .EnBalScaling = s.EnBalScaling,
                             .RMF = factors_.rmf,
                             .dt_min = TimeStep,
                             .heat_transfer = heat_transfer_};
  const SnowCellGrids g{.water_input = inputs_.water_input,
                        .snow_fraction = state_.snow_fraction,
                        .rain_fraction = state_.rain_fraction,
                        .wind_speed = inputs_.wind,
                        .vapour_pressure = inputs_.vapour_pressure,
                        .deposition_index = inputs_.deposition_index,
                        .air_humidity = inputs_.air_humidity,
                        .cloudiness = inputs_.cloudiness,
                        .global_radiation = inputs_.global_radiation,
                        .albedo = inputs_.albedo,
                        .elevation = elevation_,
                        .surface_temperature = inputs_.surface_temperature,
                        .radiation_factor = inputs_.corrected_radiation,
                        .lake_codes = inputs_.lake_codes,
                        .ponding = inputs_.ponding};
  const RowRange rows = strip();
  row_passes_.assign(static_cast<std::size_t>(std::max(rows.count(), 0)), SnowRowPass{});
  const ZoneTableView& zones = settings().zones;
  const int ncols = geometry().ncols;
  const double nodata = geometry().nodata_value;
  const bool dumps = dump_options_.dump_mode && layered_linked_ && layered_.n >= 2;
  bool dump_stop = false;
  // The cells of row r from column `first` on. A pass that may not write dumps leaves the
  // row after the first stepped cell whose layered snow must be dumped.
  const auto step_row = [&](int r, int first, bool may_dump) {
    const ColumnRange columns =
        zones.column_ranges.empty() ? ColumnRange{1, ncols} : zones.column_ranges[static_cast<std::size_t>(r)];
    // The row's failure is kept on the thread and stored once: the rows of neighbouring
    // threads share cache lines of row_passes_.
    SnowRowPass pass;
    for (int c = std::max(first, columns.first); c <= columns.last && pass.failure.ok(); ++c) {
      if (!OwnCell(r, c) || (!hru_masters_.empty() && hru_masters_(r, c) == nodata)) continue;
      pass.failure = SnowCellStep(r, c, p, g);
      if (!pass.failure.ok() || !dumps) continue;
      if (!may_dump) {
        if (FindSnowLayerFault(layered_, r, c).any()) {
          pass.left_at = c;
          break;
        }
      } else if (DumpSnowCell(r, c, d)) {
        // -closeAfterDump: the first dumped cell ends the cell loop.
        dump_stop = true;
        break;
      }
    }
    return pass;
  };
  for_each_row(rows, geometry().ncols,
               [&](int r) { row_passes_[static_cast<std::size_t>(r - rows.first)] = step_row(r, 1, false); });
  // The rows left at a dump are finished here, in row order, so that the dump files, their
  // count and the log entries do not depend on the number of threads.
  // With -closeAfterDump the first dump in row order ends the loop: one file, one entry.
  for (int r = rows.first; r <= rows.last; ++r) {
    SnowRowPass& pass = row_passes_[static_cast<std::size_t>(r - rows.first)];
    if (pass.left_at == 0) continue;
    if (DumpSnowCell(r, pass.left_at, d)) {
      dump_stop = true;
      break;
    }
    pass.failure = step_row(r, pass.left_at + 1, true).failure;
  }
  for (const SnowRowPass& pass : row_passes_) {
    if (!pass.failure.ok()) RaiseLanduseFailure(log(), pass.failure);
  }
  // A dumped cell with -closeAfterDump stops the run once the parallel region has ended, on
  // every process together: one that stopped alone would leave the others waiting in the
  // next collective call. The command line, and so dump mode, is the same on all processes.
  if (dump_options_.dump_mode) {
    const bool mine = dump_stop;
    if (any_process(mine)) {
      if (!mine) fatal(log(), kSnowDumpAbort, "a snow cell dump on another process ends the run (-closeAfterDump)");
      RaiseError(kSnowDumpAbort);
    }
  }
  CopySnowOutflowOfMasters();
}

LanduseValue schneemodellklasse::LanduseAlbedo(int r, int c, double fallback) const {
  const LanduseTable* table = settings().landuse;
  const double code = inputs_.landuse[1](r, c);
  const ModelDate& d = current_date();
  // An undated step (no meteorological input) has no day of the year for the table.
  if (table == nullptr || !(code >= 1 && code <= table->size()) || !Dated(d)) return {.value = fallback};
  return (*table)[static_cast<int>(code)].AlbedoAt(static_cast<int>(d.day), static_cast<int>(d.month),
                                                   static_cast<int>(d.year), 1, elevation_(r, c), r, c);
}

double schneemodellklasse::SnowAlbedo(double age_days, double T) const {
  // The albedo of snow falls from its fresh value with age, faster on cold days.
  const double k = T <= 0 ? 0.12 : 0.05;
  return settings_.ALBsnow_min + (settings_.ALBsnow_max - settings_.ALBsnow_min) * std::exp(-k * age_days);
}

LanduseValue schneemodellklasse::SnowCellStep(int r, int c, const SnowCellParameters& p, const SnowCellGrids& g) const {
  const SnowSettings& s = settings_;
  const double spd = 1440 / TimeStep;
  const double T = inputs_.temperature(r, c);
  const LayeredSnow* layered = layered_linked_ ? &layered_ : nullptr;
  const double glacier = has_glaciers() ? std::clamp(glaciers_.fraction(r, c), 0.0, 1.0) : 0.0;

  if (layered != nullptr) {
    layered_.liquid(r, c, 0) = 0;
    // The evapotranspiration model drew the snow evaporation of the degree-day methods from
    // the solid store; the energy-balance methods change the layered snow in the cell call.
    if (!s.traits.energy_balance && !inputs_.snow_evaporation.empty() && inputs_.snow_evaporation(r, c) > 0) {
      ChangeLayeredSnow(layered_, r, c, 1, -inputs_.snow_evaporation(r, c), T);
    }
  }
  state_.outflow(r, c) = 0;
  state_.melt_only(r, c) = 0;
  if (!glaciers_.melt_on_glacier.empty()) glaciers_.melt_on_glacier(r, c) = 0;

  // Without a land-use entry, the albedo the land-use update left in the grid.
  const double surface_albedo = inputs_.albedo(r, c);
  LanduseValue albedo{.value = 0};
  if (state_.solid(r, c) + state_.liquid(r, c) <= kAlbedoSnowThreshold) {
    albedo = LanduseAlbedo(r, c, surface_albedo);
    if (!albedo.ok()) return albedo;
    inputs_.albedo(r, c) = albedo.value;
  } else {
    inputs_.albedo(r, c) = SnowAlbedo(state_.snow_age(r, c), T);
  }
  if (has_glaciers()) {
    glaciers_.firn_melt(r, c) = 0;
    glaciers_.ice_melt(r, c) = 0;
    if (!glaciers_.fraction_old.empty()) glaciers_.fraction_old(r, c) = glaciers_.fraction(r, c);
  }

  if (glacier > 0) {
    GlacierCellStep(r, c, p, g);
  } else {
    TracersIntoSnow(r, c, state_.solid(r, c) + state_.liquid(r, c));
    OrdinaryStoreStep(r, c, p, g, T, layered);
    TracersOutOfSnow(r, c);
    if (!glaciers_.solid_on_glacier.empty() && !glaciers_.liquid_on_glacier.empty() &&
        !glaciers_.total_on_glacier.empty()) {
      glaciers_.solid_on_glacier(r, c) = glaciers_.liquid_on_glacier(r, c) = glaciers_.total_on_glacier(r, c) = 0;
    }
  }

  const double snow = state_.solid(r, c) + state_.liquid(r, c);
  state_.days_snow(r, c) = snow > kSnowCoverThreshold ? 1 / spd : 0;
  if (T > s.T0R + s.transzone || inputs_.water_input(r, c) <= kFreshSnowThreshold || snow <= kSnowCoverThreshold) {
    state_.snow_age(r, c) += 1 / spd;
  } else {
    state_.snow_age(r, c) = 0;
  }
  if (snow > kSnowCoverThreshold) {
    inputs_.albedo(r, c) = SnowAlbedo(state_.snow_age(r, c), T);
  } else {
    albedo = LanduseAlbedo(r, c, surface_albedo);
    if (!albedo.ok()) return albedo;
    inputs_.albedo(r, c) = albedo.value;
  }
  state_.total(r, c) = snow;
  if (!glaciers_.total_on_glacier.empty())
    glaciers_.total_on_glacier(r, c) = glaciers_.solid_on_glacier(r, c) + glaciers_.liquid_on_glacier(r, c);

  if (has_permafrost_) {
    double thaw = inputs_.thaw_depth(r, c);
    if (snow <= permafrost_.Max_SWE_SnowFree) {
      state_.snow_cover_days(r, c) = 0;
      state_.snow_free_days(r, c) += 1 / spd;
      if (state_.snow_free_days(r, c) > 0) {
        thaw = inputs_.thaw_depth(r, c) = inputs_.thaw_coefficient(r, c) * std::sqrt(state_.snow_free_days(r, c));
      }
    } else {
      state_.snow_cover_days(r, c) += 1 / spd;
      if (state_.snow_cover_days(r, c) >= permafrost_.Min_Snow_Age_Refreeze) {
        state_.snow_free_days(r, c) = 0;
        inputs_.thaw_depth(r, c) = 0;
        thaw = 0;
      }
    }
    double& root = inputs_.root_depth(r, c);
    root = std::min(root, thaw);
  }
  return {};
}

void schneemodellklasse::OrdinaryStoreStep(int r, int c, const SnowCellParameters& p, const SnowCellGrids& g, double T,
                                           const LayeredSnow* layered) const {
  const SnowSettings& s = settings_;
  SnowStore store{.solid = state_.solid(r, c), .liquid = state_.liquid(r, c), .total = state_.total(r, c)};
  const bool energy = s.traits.energy_balance;
  if (energy) {
    store.pack_temperature = state_.snow_temperature(r, c);
    store.surface_temperature = state_.surface_temperature(r, c);
    store.energy_balance = state_.energy_balance.empty() ? 0 : state_.energy_balance(r, c);
  }
  const double input = inputs_.water_input(r, c);
  double melt = 0;
  double sublimation = 0;
  if (TimeStep <= kLongStepMinutes) {
    melt = ComputeSnowCell(p, g, r, c, T, 1, SnowStorePart::kOrdinary, input, store, layered).melt;
    sublimation = store.evaporation;
  } else {
    melt = ComputeSnowCell(p, g, r, c, inputs_.temperature_night(r, c), factors_.split.night_fraction,
                           SnowStorePart::kOrdinary, input, store, layered)
               .melt;
    sublimation = store.evaporation;
    melt += ComputeSnowCell(p, g, r, c, T, factors_.split.day_fraction, SnowStorePart::kOrdinary, input, store, layered)
                .melt;
    sublimation += store.evaporation;
  }
  if (energy) {
    state_.snow_temperature(r, c) = store.pack_temperature;
    state_.surface_temperature(r, c) = store.surface_temperature;
    if (!state_.energy_balance.empty()) state_.energy_balance(r, c) = store.energy_balance;
    // The whole vapour exchange of the step, whatever the number of calls.
    if (!inputs_.snow_evaporation.empty()) inputs_.snow_evaporation(r, c) = sublimation;
  }
  const double m = std::min(melt, store.solid);
  store.liquid += m;
  store.solid -= m;
  const double capacity = s.CWH * store.solid;
  if (store.liquid > capacity) {
    state_.outflow(r, c) = store.liquid - capacity;
    if (m > 0) state_.melt_only(r, c) = state_.outflow(r, c);
    store.liquid = capacity;
  }
  state_.solid(r, c) = store.solid;
  state_.liquid(r, c) = store.liquid;
  if (layered != nullptr && m > 0) {
    ChangeLayeredSnow(layered_, r, c, 1, -m, T);
    layered_.liquid(r, c, 0) += m;
  }
}

void schneemodellklasse::GlacierCellStep(int r, int c, const SnowCellParameters& p, const SnowCellGrids& grids) const {
  const GlacierCellParameters gp{.method = ice_.method,
                                 .T0R = settings_.T0R,
                                 .transzone = settings_.transzone,
                                 .T0 = settings_.T0,
                                 .CWH = settings_.CWH,
                                 .DDFice = ice_.DDFice,
                                 .DDFfirn = ice_.DDFfirn,
                                 .DDFsnow = ice_.DDFsnow,
                                 .MF = ice_.MF,
                                 .debris_scaling = ice_.debris_scaling,
                                 .Aice = factors_.aice,
                                 .Asnow = factors_.asnow,
                                 .steps_per_day = 1440 / TimeStep,
                                 .nodata = geometry().nodata_value};
  // The static methods read the glacier's ice or firn code from their glacier grid.
  const GlacierCellGrids g{.glacier = is_dynamic(ice_.method) ? ConstGridView() : glaciers_.fraction,
                           .debris = glaciers_.debris,
                           .radiation = glaciers_.radiation,
                           .snow_fraction = state_.snow_fraction,
                           .rain_fraction = state_.rain_fraction,
                           .solid = state_.solid,
                           .liquid = state_.liquid,
                           .total = state_.total,
                           .outflow = state_.outflow,
                           .melt_only = state_.melt_only,
                           .solid_on_glacier = glaciers_.solid_on_glacier,
                           .liquid_on_glacier = glaciers_.liquid_on_glacier,
                           .total_on_glacier = glaciers_.total_on_glacier,
                           .melt_on_glacier = glaciers_.melt_on_glacier,
                           .firn_melt = glaciers_.firn_melt,
                           .ice_melt = glaciers_.ice_melt,
                           .firn_total = glaciers_.firn_total,
                           .firn_stack = glaciers_.firn_levels};
  const double T = inputs_.temperature(r, c);
  const double P = inputs_.water_input(r, c);
  const LayeredSnow* layered = layered_linked_ ? &layered_ : nullptr;
  if (ice_.method != GlacierMethod::kDynamicSnowMethod) {
    ComputeGlacierCell(gp, g, r, c, T, P, layered);
    return;
  }
  // Both stores melt by the snow model's own method.
  OrdinaryStoreStep(r, c, p, grids, T, layered);
  const GlacierStoreEnergyGrids energy{.snow_temperature = glaciers_.snow_temperature_on_glacier,
                                       .surface_temperature = glaciers_.surface_temperature_on_glacier,
                                       .evaporation = glaciers_.evaporation_on_glacier,
                                       .energy_balance = glaciers_.energy_balance_on_glacier};
  if (TimeStep <= kLongStepMinutes) {
    const std::array<SnowCallPart, 1> parts{{{.T = T, .w = 1}}};
    ComputeGlacierCellWithSnowMethod(gp, p, grids, g, energy, r, c, parts, P);
  } else {
    const std::array<SnowCallPart, 2> parts{{{.T = inputs_.temperature_night(r, c), .w = factors_.split.night_fraction},
                                             {.T = T, .w = factors_.split.day_fraction}}};
    ComputeGlacierCellWithSnowMethod(gp, p, grids, g, energy, r, c, parts, P);
  }
}

}  // namespace tolvo
