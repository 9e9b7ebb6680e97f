/*
 * Derives a starting soil temperature profile for each column from air temperatures summed over a
 * pre-spin-up run. On each step accumulatePreSpinUp adds every computed cell's air temperature to
 * daily and annual sums; at the end of the day it moves the day's mean into thawing or freezing
 * degree days. It makes the four accumulator grids on its first call, and finishPreSpinUp does
 * nothing until then. finishPreSpinUp turns the sums into a temperature X at a reference layer and
 * a profile below and above it. It then writes the degree-day and annual grids and the temperature
 * stack, frees the grids and resets the counters.
 */
#include "subsurface/soil/heat/pre_spin_up.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/grid_table.h"
#include "framework/grid_writer.h"
#include "framework/parallel.h"
#include "framework/stack_writer.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

void accumulate_degree_days(const DegreeDayCell& cell, double T_air, bool day_ends, int steps_of_day) {
  // The cell's fields are references, so the sums change in the grids even though cell is const.
  cell.daily += T_air;
  cell.annual += T_air;
  if (!day_ends) return;
  const double mean = cell.daily / steps_of_day;
  // A mean of 0 counts as thawing; a negative mean adds its magnitude to the freezing days. For
  // example, a day summing to -12 over 4 steps has mean -3 and raises freezing by 3.
  if (mean >= 0) {
    cell.thawing += mean;
  } else {
    cell.freezing -= mean;
  }
  cell.daily = 0;
}

int reference_depth_layer(std::span<const double> dz, int N) {
  double depth = 0;
  // Depth counts from layer 1 down, and the first layer whose cumulative depth reaches 1 is
  // returned, or N if none does. For dz 0.3, 0.4 and 0.5 the depth runs 0.3, 0.7, 1.2, giving
  // layer 3.
  for (int i = 1; i <= N; ++i) {
    depth += dz[static_cast<std::size_t>(i)];
    if (depth >= 1) return i;
  }
  return N;
}

ThawedFrozenConductivity pre_spin_up_conductivity(double theta, double theta_s, double lambda_dry, double lambda_water,
                                                  double lambda_ice) {
  // g is the water plus the solid share. The solid part is dry conductivity raised to its share of
  // g, combined with water (thawed) or ice (frozen) raised to theta/g. The air-filled pores,
  // theta_s minus theta, add 0.0262 per unit of share.
  const double g = theta + (1 - theta_s);
  const double air = 0.0262 * (theta_s - theta);
  const double solid = g * std::pow(lambda_dry, (1 - theta_s) / g);
  return {solid * std::pow(lambda_water, theta / g) + air, solid * std::pow(lambda_ice, theta / g) + air};
}

double ttop_temperature(double nt, double lambda_thawed, double TDD, double nf, double lambda_frozen, double FDD,
                        double years) {
  // Thawing and freezing degree days are weighted by their n-factors and conductivities, and the
  // difference is divided by the frozen conductivity and the run's length in days (years times
  // 365).
  return (nt * lambda_thawed * TDD - nf * lambda_frozen * FDD) / (lambda_frozen * years * 365);
}

void pre_spin_up_profile(double X, double T_annual, double G, int k, std::span<const double> dz,
                         std::span<const double> h, std::span<const ThawedFrozenConductivity> lambda,
                         std::span<double> T) {
  const int N = static_cast<int>(T.size()) - 1;
  const auto at = [](auto s, int i) -> decltype(auto) { return s[static_cast<std::size_t>(i)]; };
  // Below zero, level k takes X and each deeper level adds dz*G/lambda. The thawed conductivity is
  // used when the level above is above 0, otherwise the frozen one. Levels above k are
  // interpolated linearly in height between (h_k, X) and (h_0, T_annual).
  if (X < 0) {
    at(T, k) = X;
    for (int m = k + 1; m <= N; ++m) {
      const double l = at(T, m - 1) > 0 ? at(lambda, m).thawed : at(lambda, m).frozen;
      at(T, m) = at(T, m - 1) + at(dz, m) * G / l;
    }
    for (int m = k - 1; m >= 0; --m) {
      at(T, m) = modelobject::LinearInterpolation(at(h, k), X, at(h, 0), T_annual, at(h, m));
    }
    return;
  }
  // Otherwise the profile starts from the annual mean at level 1 and only rises by the thawed
  // gradient. For example, G 0.05, dz 0.5 and lambda 1.25 add 0.02 per layer. Level 0 keeps the
  // value it had.
  at(T, 1) = T_annual;
  for (int m = 2; m <= N; ++m) at(T, m) = at(T, m - 1) + at(dz, m) * G / at(lambda, m).thawed;
}

// --- the soil model's pre-spin-up --------------------------------------------------------

namespace {
constexpr const char* kPreSpinUpNames[] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                                           "AnnualTemperature"};
}  // namespace

void unsatzonmodellklasse::CreatePreSpinUpGrids() {
  PreSpinUpGrids& p = heat_.pre_spin_up;
  const RowRange own = strip();
  const std::string message = "no more free grids in memory, (max. " + std::to_string(kLastGridIndex + 1) + ")!";
  // The four grids are freezing days, thawing days, daily sum and annual sum, in the order of
  // kPreSpinUpNames, so index k matches the name.
  for (int k = 0; k < 4; ++k) {
    PreSpinUpGrids::Accumulator& a = p.grids[static_cast<std::size_t>(k)];
    if (k == 0) {
      // A freezing-degree-day grid already in the table is taken as it is; the other three
      // are made all the same.
      if (const int found = FindGrid(kPreSpinUpNames[0], true); found > 0) {
        a.index = found;
        a.owned = false;
        a.values = (*grids())[found].values;
        continue;
      }
    }
    a.grid = grids_.new_grid(*this, own);
    a.grid.fill(geometry().nodata_value);
    a.values = a.grid.view();
    a.owned = true;
    a.index = grids()->TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier}, log(), message);
    RegisterGrid(a.index, kPreSpinUpNames[k], a.values, {}, 0, kPreSpinUpNames[k], 0, own.first, own.last);
    for (int r = own.first; r <= own.last; ++r) {
      for (int c = 1; c <= geometry().ncols; ++c) {
        // Only the cells this process computes start at 0; the rest keep nodata.
        if (IsOwnCell(r, c)) a.values(r, c) = 0;
      }
    }
  }
  p.active = true;
}

void unsatzonmodellklasse::accumulatePreSpinUp(const ModelDate& d) {
  const int t_index = FindGrid("temperature", true);
  // The pre-spin-up is fatal unless a "temperature" grid is found and heat transfer is on.
  if (t_index == 0 || !isHeatTransferActive()) {
    log() << "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
          << "[end-entry]";
    RaiseError(kPreSpinUpWithoutHeat);
  }
  PreSpinUpGrids& p = heat_.pre_spin_up;
  if (!p.active) CreatePreSpinUpGrids();
  ++p.steps_of_day;
  ++p.steps_total;
  // The day ends when the hour plus the hour shift is 24. The step counter is reset only after the
  // cells are updated, so the daily mean divides by all of the day's steps, this one included.
  const bool day_ends = d.hour + static_cast<long long>(GetHourShift()) == 24;
  const ConstGridView Ta = (*grids())[t_index].values;
  const int steps = p.steps_of_day;
  for_each_row(strip(), geometry().ncols, [&](int r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      accumulate_degree_days(
          {p.grids[0].values(r, c), p.grids[1].values(r, c), p.grids[2].values(r, c), p.grids[3].values(r, c)},
          Ta(r, c), day_ends, steps);
    }
  });
  if (day_ends) p.steps_of_day = 0;
}

void unsatzonmodellklasse::finishPreSpinUp() {
  PreSpinUpGrids& p = heat_.pre_spin_up;
  if (!p.active) return;
  // TimeStep is taken as minutes against 525600 minutes a year; for example, 8760 steps of 60 give
  // 1 year.
  const double years = static_cast<double>(p.steps_total) * TimeStep / 525600;
  const LanduseTable* landuse = settings().landuse;
  const HeatTransferSettings& heat = settings_.heat;
  const ConstGridView heat_flux =
      grids_.lower_boundary_flux_given ? BindIfPresent("HeatFlux_Lower_Boundary_Condition") : ConstGridView();
  const StackView T = grids_.soil_temperature.stack.view();
  const ConstStackView theta = grids_.theta.stack.view();
  const ConstStackView h = grids_.geodetic_heads.stack.view();
  const double steps_total = static_cast<double>(p.steps_total);
  // Each row thread gets its own conductivity buffer of n_layers_ + 1 entries, so the threads
  // never write to the same buffer.
  std::vector<std::vector<ThawedFrozenConductivity>> per_thread(
      static_cast<std::size_t>(row_thread_count()),
      std::vector<ThawedFrozenConductivity>(static_cast<std::size_t>(n_layers_) + 1));
  for_each_row_by_thread(strip(), geometry().ncols * n_layers_, [&](int r, int t) {
    const std::span<ThawedFrozenConductivity> lambda(per_thread[static_cast<std::size_t>(t)]);
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      double& annual = p.grids[3].values(r, c);
      // The annual grid turns from a sum into a mean in place, so the mean is what gets written
      // below.
      annual /= steps_total;
      const SoilRecord& soil = SoilOf(r, c);
      const int N = std::min(soil.layerCount, n_layers_);
      const std::span<const double> dz(soil.thickness);
      const std::span<const double> th = theta.levels(r, c);
      for (int j = 1; j <= N; ++j) {
        const auto k = static_cast<std::size_t>(j);
        lambda[k] =
            pre_spin_up_conductivity(th[k], soil.theta_sat[k], soil.DryThermalConduct[k], heat.lam_water, heat.lam_ice);
      }
      // -99999 marks a missing land-use value; anything still below -9999 falls back to the
      // n-factors of the heat settings.
      double nf = -99999, nt = -99999;
      const int u = grids_.landuse1.empty() ? 0 : static_cast<int>(grids_.landuse1(r, c));
      if (landuse != nullptr && u >= 1 && u <= landuse->size()) {
        nf = (*landuse)[u].GetNFactorFreezing();
        nt = (*landuse)[u].GetNFactorThawing();
      }
      if (nf < -9999) nf = heat.n_factor_freezing;
      if (nt < -9999) nt = heat.n_factor_thawing;
      const int k = reference_depth_layer(dz, N);
      // The top-temperature uses the conductivities of the layer that ttop_reference_layer gives
      // for k, not necessarily those of layer k.
      const ThawedFrozenConductivity& l0 = lambda[static_cast<std::size_t>(ttop_reference_layer(k))];
      const double X =
          ttop_temperature(nt, l0.thawed, p.grids[1].values(r, c), nf, l0.frozen, p.grids[0].values(r, c), years);
      // A given lower-boundary heat flux grid sets G cell by cell; without one every cell takes
      // kGeothermalHeatFlux.
      const double G = heat_flux.empty() ? kGeothermalHeatFlux : heat_flux(r, c);
      // Only levels 0 to N of the column's stack are handed on, so a soil with fewer layers than
      // n_layers_ leaves the deeper levels untouched.
      const std::span<double> Tc = T.levels(r, c).subspan(0, static_cast<std::size_t>(N) + 1);
      pre_spin_up_profile(X, annual, G, k, dz, h.levels(r, c), lambda.subspan(0, static_cast<std::size_t>(N) + 1), Tc);
    }
  });
  const OutputFormats& f = output_formats();
  // The daily-sum grid, index 2, is never written.
  for (const int k : {0, 1, 3}) {
    const ConstGridView values = p.grids[static_cast<std::size_t>(k)].values;
    if (Decomposed(context())) {
      // Every process writes the cells it computes: no process holds the whole grid.
      WriteGridFileOfProcesses(*this, kPreSpinUpNames[k], values, f, false);
    } else if (rank() == 0) {
      WriteGridFile(kPreSpinUpNames[k], values, f.ascii, f.doubles, f.netcdf);
    }
  }
  WriteDistributedStackFile(*this, "Soil_Temperature_Stack", T, n_layers_, f);
  // Only owned grids free their table entries; every accumulator is reset, so a later pre-spin-up
  // makes or finds its grids again.
  for (PreSpinUpGrids::Accumulator& a : p.grids) {
    if (a.owned) FreeGridEntry(a.index);
    a = PreSpinUpGrids::Accumulator{};
  }
  p.active = false;
  p.steps_of_day = 0;
  p.steps_total = 0;
  // The profile stands: the step preparation does not set the soil temperatures again.
  heat_.soil_temperatures_pending = false;
}

}  // namespace tolvo
