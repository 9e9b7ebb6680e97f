/*
 * Runs the soil heat transport of single columns with a per-thread work column, with optional
 * layered snow above the soil. `prepare` stores the kernels, settings and grids for a step and
 * rebuilds the per-soil conductivity horizons and layer freezing temperatures when the soil table
 * changes. `begin_cell` loads a cell's temperatures, boundary values and snow pack into the
 * thread's column and returns it as the hook; `end_cell` must then be called with the same thread
 * to write back the temperatures, thaw depth, frozen depth below the water table and leakage. Snow
 * levels 0..S occupy positions −S..0, and soil layers occupy positions 1..N.
 */
#include "subsurface/soil/soil_heat_column.h"

#include <algorithm>
#include <cmath>

#include "framework/grid_table.h"
#include "framework/parallel.h"
#include "subsurface/soil/soil_start_state.h"
#include "tables/landuse_table.h"
#include "tables/soil_table.h"

namespace tolvo {

// The first table entry 1..c whose liquid fraction is at or below `se` picks the step j, and the
// result is freezingTmin·j/c. With c = 10 and the first such entry at k = 3, the result is
// 0.3·freezingTmin; with no such entry, it is freezingTmin.
double layer_freezing_temperature(const SoilRecord& soil, int l, double se) {
  const std::span<const double> table = soil.liquidFractionTable[l];
  const int c = soil.freezingSteps;
  int j = c;
  for (int k = 1; k <= c && k < static_cast<int>(table.size()); ++k) {
    if (table[static_cast<std::size_t>(k)] <= se) {
      j = k;
      break;
    }
  }
  return soil.freezingTmin * j / c;
}

// Returns the height, relative to h[0], at which temperature falls through the freezing point
// between layer midpoints, or 0 without such a crossing. Later (deeper) crossings overwrite
// earlier ones. Example with h = 0, −0.1, −0.3, T1 = 2, T2 = −1, Tf1 = 0: midpoints −0.05 and
// −0.2, slope 20 K/m, crossing at −0.05 − 2/20 = −0.15.
double thaw_depth(std::span<const double> T, std::span<const double> Tf, std::span<const double> h, int n,
                  double T_lower) {
  const auto at = [](std::span<const double> v, int i) { return v[static_cast<std::size_t>(i)]; };
  double depth = 0;
  for (int i = 1; i < n; ++i) {
    if (at(T, i + 1) <= at(Tf, i) && at(Tf, i) < at(T, i)) {
      const double z_i = (at(h, i - 1) + at(h, i)) / 2;
      const double z_next = (at(h, i) + at(h, i + 1)) / 2;
      const double slope = (at(T, i + 1) - at(T, i)) / (z_next - z_i);
      depth = (at(Tf, i) - (at(T, i) - z_i * slope)) / slope - at(h, 0);
    }
  }
  // A thawed bottom layer over a lower boundary at or below its freezing point puts the thaw front
  // at the column's bottom.
  if (at(Tf, n) < at(T, n) && T_lower <= at(Tf, n)) depth = at(h, n) - at(h, 0);
  return depth;
}

namespace {
constexpr double kAbsent = -9999;
bool absent(double v) { return v <= kAbsent; }
}  // namespace

double frozen_below_water_table(std::span<const double> T, std::span<const double> Tf, std::span<const double> h, int n,
                                double thaw, double G) {
  const auto at = [](std::span<const double> v, int i) { return v[static_cast<std::size_t>(i)]; };
  double frozen = 0;
  for (int i = 1; i <= n; ++i) {
    // Sums the thickness of layers whose top lies deeper than the thaw front, whose temperature is
    // at or below their freezing point, and whose index is at least G, the water-table layer.
    if (-thaw < at(h, 0) - at(h, i - 1) && at(T, i) <= at(Tf, i) && G <= i) frozen += at(h, i - 1) - at(h, i);
  }
  return frozen;
}

// Every array spans all max_layers + n_snow + 1 positions, so no cell allocates.
SoilHeatColumns::Column::Column(int max_layers, int n_snow)
    : conductivity_inputs(static_cast<std::size_t>(max_layers + n_snow) + 1),
      implicit_system(static_cast<std::size_t>(max_layers + n_snow) + 1) {
  const auto n = static_cast<std::size_t>(max_layers + n_snow) + 1;
  for (std::vector<double>* v :
       {&T, &Tn, &dT, &F, &fL, &dfL, &lambda, &Cv, &s, &b, &u, &r, &x, &theta, &theta_s, &theta_r, &dz, &q, &mI}) {
    v->assign(n, 0.0);
  }
}

// One work column per row thread, so threads never share one.
SoilHeatColumns::SoilHeatColumns(int max_layers, int n_snow) : max_layers_(max_layers), n_snow_(n_snow) {
  columns_.reserve(static_cast<std::size_t>(row_thread_count()));
  for (int t = 0; t < row_thread_count(); ++t) columns_.emplace_back(max_layers, n_snow);
}

void SoilHeatColumns::prepare(const SoilHeatKernels& kernels, const SoilHeatRunSettings& settings,
                              const SoilHeatGrids& grids, std::span<const SoilRecord> soils,
                              const LanduseTable* landuse) {
  kernels_ = &kernels;
  settings_ = settings;
  grids_ = grids;
  landuse_ = landuse;
  const int S = layered_snow() ? n_snow_ : 0;
  // The snow type is only read when layered snow is on.
  if (const SoilRecord* snow = settings.snow_type; S > 0) {
    snow_type_values_ = {.thickness_ref = snow->thickness,
                         .dry_density = snow->DryDensity,
                         .par_m = snow->Par_m,
                         .par_n = snow->Par_n,
                         .alpha = snow->alpha,
                         .freezing = snow};
  }
  // Horizons and freezing temperatures are rebuilt only when a different soil table is passed;
  // entry 0 stays empty.
  if (soils_.data() != soils.data() || horizons_.size() != soils.size()) {
    soils_ = soils;
    horizons_.assign(soils.size(), {});
    freezing_T_.assign(soils.size(), {});
    for (std::size_t j = 1; j < soils.size(); ++j) {
      const SoilRecord& s = soils[j];
      freezing_T_[j].assign(static_cast<std::size_t>(s.layerCount) + 1, 0.0);
      for (int l = 1; l <= s.layerCount; ++l) {
        freezing_T_[j][static_cast<std::size_t>(l)] = layer_freezing_temperature(s, l, settings.se_for_stat);
      }
      // Position 0 of the soil takes the freezing temperature of layer 1.
      freezing_T_[j][0] = s.layerCount >= 1 ? freezing_T_[j][1] : 0.0;
      // Positions −S..0 take the snow type's horizons 0..S, the soil positions the soil's.
      for (int l = 0; l <= S && S > 0; ++l) {
        const auto k = static_cast<std::size_t>(l);
        const SoilRecord& snow = *settings.snow_type;
        horizons_[j].push_back(
            make_conductivity_horizon(snow.theta_sat[k], snow.DryThermalConduct[k], settings.step.lam_water));
      }
      // With snow, position 0 already holds the snow type's last horizon, so the soil horizons
      // start at layer 1.
      for (int l = S > 0 ? 1 : 0; l <= s.layerCount; ++l) {
        const auto k = static_cast<std::size_t>(l);
        horizons_[j].push_back(
            make_conductivity_horizon(s.theta_sat[k], s.DryThermalConduct[k], settings.step.lam_water));
      }
    }
  }
  while (static_cast<int>(columns_.size()) < row_thread_count()) columns_.emplace_back(max_layers_, n_snow_);
  // Columns added above point back here as the older ones do.
  for (Column& c : columns_) c.owner = this;
}

ColumnHeatHook* SoilHeatColumns::begin_cell(int r, int c, int type, int thread) {
  // A river cell computed in the spare row has no temperatures here.
  if (!grids_.temperature.rows().contains(r)) return nullptr;
  Column& col = columns_[static_cast<std::size_t>(thread)];
  const SoilRecord& soil = soils_[static_cast<std::size_t>(type)];
  const int N = soil.layerCount;
  // Clears what the previous cell left, including the recorded conductivity inputs.
  col.cell = HeatColumnCell{};
  col.conductivity_inputs.forget();
  col.cell.n_snow = layered_snow() ? n_snow_ : 0;
  col.row = r;
  col.col = c;
  const PositionArray T = col.at(col.T);
  const std::span<const double> levels = grids_.temperature.levels(r, c);
  // With snow, position 0 is a snow level, so the soil temperatures are read from layer 1.
  for (int j = col.cell.n_snow > 0 ? 1 : 0; j <= N; ++j) T[j] = levels[static_cast<std::size_t>(j)];
  col.type = type;
  col.horizons = horizons_[static_cast<std::size_t>(type)];
  col.cell.soil = &soil;
  col.cell.N = N;
  col.cell.T_air = grids_.air(r, c);
  // −99999 stands wherever the cell has no land-use record.
  double table_nf = -99999, freezing = -99999, thawing = -99999;
  const int u = grids_.landuse1.empty() ? 0 : static_cast<int>(grids_.landuse1(r, c));
  if (landuse_ != nullptr && u >= 1 && u <= landuse_->size()) {
    const LanduseRecord& rec = (*landuse_)[u];
    const LanduseValue v = rec.NFactorAt(settings_.day, settings_.month, settings_.year);
    if (v.ok()) table_nf = v.value;
    freezing = rec.GetNFactorFreezing();
    thawing = rec.GetNFactorThawing();
  }
  col.cell.nf = n_factor(table_nf, col.cell.T_air, freezing, thawing, settings_.nf_freezing, settings_.nf_thawing);
  col.cell.Ts = col.cell.T_air;
  col.nf_bare = col.cell.nf;
  col.cell.T_lower = grids_.lower_boundary.empty() ? 0 : grids_.lower_boundary(r, c);
  col.cell.flux_boundary = !grids_.heat_flux.empty();
  col.cell.H = col.cell.flux_boundary ? grids_.heat_flux(r, c) : 0;
  const bool snow = !grids_.snow_solid.empty() && grids_.snow_solid(r, c) > 0;
  col.cell.Tm = macropore_water_temperature(col.cell.T_air, snow);
  // Snow needs the soil temperatures already set: an absent snow level copies the temperature of
  // the level below it.
  if (col.cell.n_snow > 0) col.load_snow(r, c);
  return &col;
}

void SoilHeatColumns::Column::load_snow(int row, int col) {
  const LayeredSnowGrids& g = owner->grids_.snow;
  const SoilRecord& snow = *owner->snow_type();
  const int S = cell.n_snow;
  cell.snow = &snow;
  pack = {g.solid.levels(row, col), g.liquid.levels(row, col), g.density.levels(row, col)};
  const std::span<double> thickness = g.thickness.levels(row, col);
  const std::span<const double> theta_levels = g.theta.levels(row, col);
  const std::span<const double> T_levels =
      g.temperature.empty() ? std::span<const double>() : g.temperature.levels(row, col);
  const PositionArray Tp = at(T), th = at(theta), ths = at(theta_s), thr = at(theta_r), d = at(dz);
  for (int j = 0; j <= S; ++j) {
    const auto k = static_cast<std::size_t>(j);
    const int p = j - S;
    ths[p] = snow.theta_sat[k];
    thr[p] = snow.theta_res[k];
    d[p] = snow.thickness[k];
    th[p] = theta_levels[k];
    Tp[p] = T_levels.empty() ? 0 : T_levels[k];
  }
  bool holding = true;
  // Walks up from the bottom level S; the first level without solid snow and every level above it
  // become absent, so the pack stays contiguous from the bottom.
  for (int j = S; j >= 1; --j) {
    const auto k = static_cast<std::size_t>(j);
    const int p = j - S;
    holding = holding && pack.solid[k] > 0;
    if (!holding) {
      // Liquid water left in a level without snow is released to the soil with the rest.
      if (pack.liquid[k] > 0) pack.liquid[0] = std::max(pack.liquid[0], 0.0) + pack.liquid[k];
      pack.liquid[k] = 0;
      pack.density[k] = thickness[k] = d[p] = th[p] = Tp[p] = kAbsent;
      continue;
    }
    const double liquid = absent(pack.liquid[k]) ? 0.0 : pack.liquid[k];
    pack.liquid[k] = liquid;
    if (absent(pack.density[k])) pack.density[k] = snow.DryDensity[k] / 1000;
    if (absent(thickness[k])) thickness[k] = (pack.solid[k] + liquid) / pack.density[k] / 1000;
    d[p] = thickness[k];
    th[p] = (liquid + pack.solid[k]) / (thickness[k] * 1000);
    // A snow level without a temperature takes the one below if that is at most 0 °C, else 0.
    if (absent(Tp[p])) Tp[p] = Tp[p + 1] <= 0 ? Tp[p + 1] : 0.0;
  }
  cell.a = snow_top();
}

int SoilHeatColumns::Column::snow_top() const {
  int top = 0;
  // Yields the position just above the highest contiguous snow level from the bottom: −1 when only
  // level S holds snow, 0 without snow.
  for (int j = cell.n_snow; j >= 1 && pack.solid[static_cast<std::size_t>(j)] > 0; --j) top = j - cell.n_snow - 1;
  return top;
}

void SoilHeatColumns::Column::load_snow_water(ColumnParameters& p, const ColumnArrays& a, bool initial) {
  const int S = cell.n_snow;
  if (S == 0) return;
  const LayeredSnowGrids& g = owner->grids_.snow;
  const SoilRecord& snow = *cell.snow;
  const PositionArray th = at(theta), ths = at(theta_s), thr = at(theta_r), d = at(dz);
  // Heads are taken from the grid only on the first call of the cell.
  for (int j = -S; j <= 0; ++j) {
    a.theta[j] = th[j];
    a.theta_s[j] = ths[j];
    a.theta_r[j] = thr[j];
    a.d[j] = d[j];
    if (initial) a.H[j] = g.heads(row, col, j + S);
  }
  // Heights of the layer bottoms from the soil surface up; an absent layer counts with its
  // reference thickness.
  for (int j = 0; j > -S; --j)
    a.z[j - 1] = a.z[j] + (d[j] > 0 ? d[j] : snow.thickness[static_cast<std::size_t>(j + S)]);
  // The water solution starts at the first position holding snow.
  p.first = cell.a + 1;
}

ConstColumnArray SoilHeatColumns::Column::liquid_fraction() const {
  if (cell.n_snow == 0) return {};
  // The span starts at position −S.
  return {std::span<const double>(fL).first(static_cast<std::size_t>(cell.n_snow + cell.N) + 1), -cell.n_snow};
}

SoilHeatColumns::SnowWater SoilHeatColumns::snow_water_input(int r, int c) const {
  const LayeredSnowGrids& g = grids_.snow;
  const double released = g.liquid(r, c, 0);
  const double rain = g.rain.empty() ? 0.0 : g.rain(r, c);
  // Negative values, including the absent marker, count as no water.
  return {.released = std::max(released, 0.0), .rain = std::max(rain, 0.0)};
}

double SoilHeatColumns::Column::snow_release() {
  const int S = cell.n_snow;
  if (S == 0) return 0;
  const SoilHeatRunSettings& st = owner->settings_;
  cell.snow->LiquidFractions(0, fL, dfL, T, theta);
  const double released =
      layered_snow_step(S, st.snow, owner->snow_type_values_, pack, {at(theta), at(theta_s), at(dz), at(fL), at(T)});
  pack.solid[0] = pack.liquid[0] = 0;
  cell.a = snow_top();
  return released;
}

HeatColumnArrays SoilHeatColumns::Column::arrays(const ColumnArrays& a, std::span<const double> macropore_inflow) {
  const int S = cell.n_snow;
  const PositionArray th = at(theta), thr = at(theta_r), d = at(dz), qq = at(q), m = at(mI);
  // The snow positions' water comes from the water column too, where the Richards iteration
  // moved it.
  for (int j = -S; j <= cell.N; ++j) {
    th[j] = a.theta[j];
    thr[j] = a.theta_r[j];
    d[j] = a.d[j];
  }
  for (int j = -S; j <= cell.N; ++j) {
    qq[j] = a.q[j];
    // Macropore inflow enters only positions 0 and below in the soil.
    m[j] = j >= 0 && !macropore_inflow.empty() ? macropore_inflow[static_cast<std::size_t>(j)] : 0.0;
  }
  return {.T = at(T),
          .Tn = at(Tn),
          .dT = at(dT),
          .F = at(F),
          .fL = at(fL),
          .dfL = at(dfL),
          .lambda = at(lambda),
          .Cv = at(Cv),
          .s = at(s),
          .b = at(b),
          .u = at(u),
          .r = at(r),
          .x = at(x),
          .theta = at(theta),
          .theta_r = at(theta_r),
          .dz = at(dz),
          .q = at(q),
          .mI = at(mI),
          .horizons = horizons,
          .conductivity_inputs = &conductivity_inputs,
          .implicit_system = &implicit_system};
}

double SoilHeatColumns::Column::initial_heat_steps(const ColumnArrays& a) {
  const SoilHeatRunSettings& st = owner->settings_;
  const HeatColumnArrays c = arrays(a, {});
  const int N = cell.N;
  const int S = cell.n_snow;
  const int top = cell.a;
  // The pass estimates the temperature change over a whole model step from the current state.
  std::copy(T.begin(), T.end(), Tn.begin());
  cell.soil->LiquidFractions(S, fL, dfL, T, theta);
  if (S > 0) cell.snow->LiquidFractions(0, fL, dfL, T, theta);
  const SoilHeatKernels& k = *owner->kernels_;
  k.thermalConductivity(top, 1 - S, N, c.lambda, c.horizons, -S, c.fL, c.theta, st.step.lam_water, st.step.lam_ice);
  // The conductivity inputs are recorded here for reuse by later sub-steps.
  conductivity_inputs.record(top, N, c.theta, c.fL);
  k.latentHeatTerm(top, N, c.theta, c.theta_r, c.dfL, st.step.latent_heat, st.step.rho_water);
  cell.soil->HeatCapacities(S, T, Cv, fL, dfL, theta, st.step.rho_water, st.step.c_water, st.step.c_ice0,
                            st.step.c_ice20);
  if (S > 0) {
    cell.snow->HeatCapacities(0, T, Cv, fL, dfL, theta, st.step.rho_water, st.step.c_water, st.step.c_ice0,
                              st.step.c_ice20);
  }
  k.heatFluxes(top, N, c.F, c.lambda, c.dz, c.Tn, cell.T_lower, cell.T_air, cell.nf, cell.Ts);
  k.temperatureChange(top, N, c.dT, c.F, c.dz, c.Cv, static_cast<int>(st.model_dt_s));
  // The sub-step count follows the air temperature and the temperature change at the first active
  // position.
  return heat_sub_step_count(cell.T_air, c.T[top + 1], c.dT[top + 1], st.model_dt_s, st.shortest_s, st.longest_s);
}

HeatDumpColumn SoilHeatColumns::Column::heat_dump() {
  const std::size_t m = static_cast<std::size_t>(cell.n_snow + cell.N) + 1;
  HeatDumpColumn d{.ns = cell.n_snow,
                   .N = cell.N,
                   .a = cell.a,
                   .T = std::span<double>(T).first(m),
                   .fL = std::span<const double>(fL).first(m),
                   .lambda = std::span<const double>(lambda).first(m),
                   .dfL = std::span<const double>(dfL).first(m),
                   .Cv = std::span<const double>(Cv).first(m),
                   .F = std::span<const double>(F).first(m),
                   .Tn = std::span<const double>(Tn).first(m),
                   .theta = std::span<const double>(theta).first(m),
                   .theta_s = std::span<const double>(theta_s).first(m),
                   .dz = std::span<const double>(dz).first(m),
                   .dtH = dtH_last,
                   .h = h_last,
                   .T_air = cell.T_air,
                   .Ts = cell.Ts,
                   .nf = cell.nf,
                   .T_lower = cell.T_lower,
                   .solid = {},
                   .liquid = {},
                   .density = {}};
  if (cell.n_snow > 0) {
    const auto levels = static_cast<std::size_t>(cell.n_snow) + 1;
    d.solid = pack.solid.first(levels);
    d.liquid = pack.liquid.first(levels);
    d.density = pack.density.first(levels);
    const LayeredSnowGrids& g = owner->grids_.snow;
    const auto value = [&](ConstGridView v) { return v.empty() ? 0.0 : v(row, col); };
    d.upper_index = value(g.upper_index);
    d.storage_solid = value(g.storage_solid);
    d.storage_liquid = value(g.storage_liquid);
    d.storage_total = value(g.storage_total);
  }
  return d;
}

void SoilHeatColumns::Column::heat_sub_steps(int h, double dtH, const ColumnArrays& a,
                                             std::span<const double> macropore_inflow) {
  // Kept for the heat dump.
  h_last = h;
  dtH_last = dtH;
  const HeatColumnArrays c = arrays(a, macropore_inflow);
  for (int k = 0; k < h; ++k) {
    // Under snow the surface temperature is updated before every heat sub-step.
    surface_boundary();
    column_heat_sub_step(*owner->kernels_, owner->settings_.step, cell, c, dtH);
  }
}

void SoilHeatColumns::Column::surface_boundary() {
  const LayeredSnowGrids& g = owner->grids_.snow;
  // Without an energy balance grid or without snow, the surface is bare: it takes the air
  // temperature and the cell's own n-factor.
  if (g.energy_balance.empty() || cell.a >= 0) {
    cell.Ts = cell.T_air;
    cell.nf = nf_bare;
    return;
  }
  // The conductivities are those of the last heat sub-step (or of the initial heat pass).
  const SoilHeatRunSettings& st = owner->settings_;
  const SnowSurfaceInput in{.T_air = cell.T_air,
                            .nf = nf_bare,
                            .eb = g.energy_balance(row, col),
                            .surftemp_K = g.surftemp.empty() ? -9999.0 : g.surftemp(row, col),
                            .n_factor_freezing = st.nf_freezing,
                            .n_factor_thawing = st.nf_thawing,
                            .c_ice0 = st.step.c_ice0,
                            .c_water = st.step.c_water,
                            .time_step_min = st.model_dt_s / 60,
                            .fa = cell.a + 1,
                            .top = cell.a,
                            .dz = at(dz),
                            .theta = at(theta),
                            .fL = at(fL),
                            .T = at(T),
                            .lambda = at(lambda)};
  const SurfaceBoundary b = surface_temperature_under_snow(in);
  cell.Ts = b.Ts;
  cell.nf = b.nf;
  // The energy balance the calculation returns is written back for the next call.
  g.energy_balance(row, col) = b.eb;
}

void SoilHeatColumns::end_cell(int r, int c, const ColumnArrays& a, int thread) {
  Column& col = columns_[static_cast<std::size_t>(thread)];
  const int N = col.cell.N;
  const int S = col.cell.n_snow;
  const PositionArray T = col.at(col.T);
  const std::span<double> levels = grids_.temperature.levels(r, c);
  // Only soil layers 1..N are written back; level 0 of the grid keeps its value.
  for (int j = 1; j <= N; ++j) levels[static_cast<std::size_t>(j)] = T[j];
  if (S > 0) end_snow(r, c, col, a);
  // The thaw depth reads the soil profile, positions 0..N.
  const std::span<const double> soil_T(col.T.data() + S, static_cast<std::size_t>(N) + 1);
  const std::span<const double> Tf = freezing_T_[static_cast<std::size_t>(col.type)];
  const double thaw = thaw_depth(soil_T, Tf, a.z, N, col.cell.T_lower);
  if (!grids_.thaw_depth.empty()) grids_.thaw_depth(r, c) = thaw;
  if (!grids_.frozen_in_groundwater.empty() && !grids_.groundwater_level.empty()) {
    grids_.frozen_in_groundwater(r, c) =
        frozen_below_water_table(soil_T, Tf, a.z, N, thaw, grids_.groundwater_level(r, c));
  }
  // The leakage of aquifer layer 1 follows the lowest soil layer, frozen or thawed.
  const ConstGridView leakage =
      T[N] <= Tf[static_cast<std::size_t>(N)] ? grids_.colmation_frozen : grids_.colmation_unfrozen;
  if (!grids_.colmation.empty() && !leakage.empty()) grids_.colmation(r, c) = leakage(r, c);
}

void SoilHeatColumns::end_snow(int r, int c, Column& col, const ColumnArrays& a) const {
  const LayeredSnowGrids& g = grids_.snow;
  const int S = col.cell.n_snow;
  const PositionArray T = col.at(col.T), th = col.at(col.theta), d = col.at(col.dz);
  for (int j = 1; j <= S; ++j) {
    const int p = j - S;
    g.theta(r, c, j) = th[p];
    g.thickness(r, c, j) = d[p];
    g.heads(r, c, j) = a.H[p];
    g.heights(r, c, j) = a.z[p];
    g.q_down(r, c, j) = a.q[p];
    // The height of the top of level 1 is stored as level 0, the top of the pack.
    if (j == 1) g.heights(r, c, 0) = a.z[p - 1];  // the top of the pack
    if (!g.temperature.empty()) g.temperature(r, c, j) = T[p];
  }
  // Level 0 holds the pack's solid water; the liquid the snow model released there has
  // entered the soil with this sub-step, so none is left to release.
  double solid = 0, liquid = 0;
  int upper = S + 1;
  for (int j = S; j >= 1; --j) {
    const auto k = static_cast<std::size_t>(j);
    solid += col.pack.solid[k];
    liquid += col.pack.liquid[k];
    // Ends at the uppermost level with solid snow; S+1 means no snow is left.
    if (col.pack.solid[k] > 0) upper = j;
  }
  col.pack.solid[0] = solid;
  col.pack.liquid[0] = 0;
  g.upper_index(r, c) = upper;
  if (!g.melt.empty() && !g.storage_total.empty()) {
    // Melt is the drop in total storage since the grid's last value, never negative.
    g.melt(r, c) = std::max(g.storage_total(r, c) - solid - liquid, 0.0);
  }
  if (!g.storage_solid.empty()) g.storage_solid(r, c) = solid;
  if (!g.storage_liquid.empty()) g.storage_liquid(r, c) = liquid;
  if (!g.storage_total.empty()) g.storage_total(r, c) = solid + liquid;
}

}  // namespace tolvo
