/*
 * Computes one step of snow, firn and ice melt for a single glacierised cell, writing into the
 * grids it is handed and returning the melts. ComputeGlacierCell splits the water input into
 * snowfall and rain, then melts and drains the ordinary store, and does the same for the glacier
 * store when all its grids exist. ComputeGlacierCellWithSnowMethod instead runs the snow kernel on
 * the glacier store once per call part. Both pass the snow melt already spent to MeltFirnAndIce
 * once the relevant store holds no solid snow, and that function draws firn through TakeFirn
 * before ice.
 */
#include "surface/glacier/glacier_cell.h"

#include <algorithm>

namespace tolvo {

namespace {

// Without a radiation grid the radiation term is 0, so the radiation methods then melt by MF
// alone.
double Radiation(const GlacierCellGrids& g, int r, int c) { return g.radiation.empty() ? 0 : g.radiation(r, c); }

// Debris cover scales the ice melt: the cell's factor where one is given, times the
// global factor.
double DebrisFactor(const GlacierCellParameters& p, const GlacierCellGrids& g, int r, int c) {
  double d = 1;
  // Only debris values above nodata + 1 count; other cells keep factor 1. For example, debris 0.5
  // with debris_scaling 2 gives factor 1.0.
  if (!g.debris.empty() && g.debris(r, c) > p.nodata + 1) d = g.debris(r, c);
  return d * p.debris_scaling;
}

// Melt of snow on the glacier in the step (0 at or below the melt threshold).
double SnowMeltRate(const GlacierCellParameters& p, const GlacierCellGrids& g, int r, int c, double T) {
  if (T <= p.T0) return 0;
  const double dT = T - p.T0;
  return melts_with_radiation(p.method) ? dT * (p.MF / p.steps_per_day + p.Asnow * Radiation(g, r, c))
                                        : dT * p.DDFsnow / p.steps_per_day;
}

// There is no threshold check here or in IceMeltRate; the rate is only used after MeltFirnAndIce
// has returned for T <= T0, so it is positive.
double FirnMeltRate(const GlacierCellParameters& p, const GlacierCellGrids& g, int r, int c, double T) {
  const double dT = T - p.T0;
  return melts_with_radiation(p.method) ? dT * (Radiation(g, r, c) * p.Asnow + p.MF / p.steps_per_day)
                                        : dT * p.DDFfirn / p.steps_per_day;
}

double IceMeltRate(const GlacierCellParameters& p, const GlacierCellGrids& g, int r, int c, double T) {
  const double dT = T - p.T0;
  const double d = DebrisFactor(p, g, r, c);
  return melts_with_radiation(p.method) ? dT * d * (p.Aice * Radiation(g, r, c) + p.MF / p.steps_per_day)
                                        : dT * d * p.DDFice / p.steps_per_day;
}

// Liquid water above the holding capacity CWH * solid leaves the store.
double Drain(double& liquid, double solid, double CWH) {
  // For example, CWH 0.1 and solid 50 give capacity 5; liquid 8 drains 3 and keeps 5.
  const double capacity = CWH * solid;
  if (liquid <= capacity) return 0;
  const double out = liquid - capacity;
  liquid = capacity;
  return out;
}

// Melt cannot exceed the solid snow present and is never negative: rate 4 with solid 2.5 gives
// 2.5.
double MeltOf(double rate, double solid) { return std::max(0.0, std::min(rate, solid)); }

// All four glacier-store grids must be present; if any is missing, the cell takes the static path
// with the ordinary store.
bool HasGlacierStore(const GlacierCellGrids& g) {
  return !g.solid_on_glacier.empty() && !g.liquid_on_glacier.empty() && !g.total_on_glacier.empty() &&
         !g.melt_on_glacier.empty();
}

// Firn and ice of a snow-free glacier; y is the snow melt of the glacier's snow in the
// step, which used that much of the melt energy already.
void MeltFirnAndIce(const GlacierCellParameters& p, const GlacierCellGrids& g, int r, int c, double T, double y,
                    GlacierCellResult& result) {
  if (T <= p.T0) return;
  // Static methods read the cell's code: 1 melts ice, 2 melts firn, and any other code melts
  // neither.
  if (!is_dynamic(p.method)) {
    const double code = g.glacier.empty() ? 0 : g.glacier(r, c);
    if (code == 1) {
      result.ice_melt = std::max(0.0, IceMeltRate(p, g, r, c, T) - y);
    } else if (code == 2) {
      result.firn_melt = std::max(0.0, FirnMeltRate(p, g, r, c, T) - y);
    }
  } else if (!g.firn_total.empty() && g.firn_total(r, c) > 0) {
    const double phi = std::max(0.0, FirnMeltRate(p, g, r, c, T) - y);
    result.firn_melt = TakeFirn(g.firn_stack, g.firn_total, r, c, phi, p.nodata);
    result.ice_melt = phi - result.firn_melt;  // firn the levels could not supply melts from the ice
  } else {
    result.ice_melt = std::max(0.0, IceMeltRate(p, g, r, c, T) - y);
  }
  g.firn_melt(r, c) += result.firn_melt;
  g.ice_melt(r, c) += result.ice_melt;
}

}  // namespace

double TakeFirn(StackView firn, GridView firn_total, int r, int c, double amount, double nodata) {
  const int levels = firn.empty() ? 0 : firn.level_count();
  // A negative amount is treated as 0, so the firn levels never gain.
  double rest = std::max(0.0, amount);
  double sum = 0;
  for (int k = 1; k <= levels; ++k) {
    double v = firn(r, c, k);
    if (rest > 0) {
      // A nodata level that is reached while melt remains holds nothing and is overwritten with 0.
      const double held = v == nodata ? 0 : std::max(0.0, v);
      if (held >= rest) {
        v = held - rest;
        rest = 0;
      } else {
        rest -= held;
        v = 0;
      }
      firn(r, c, k) = v;
    }
    // Levels still at nodata are left out of the sum.
    if (v != nodata) sum += v;
  }
  if (levels > 0) firn(r, c, 0) = sum;
  if (!firn_total.empty()) firn_total(r, c) = sum;
  // This returns what the levels gave. For example, amount 6 with levels holding 3 and 1 returns
  // 4, leaving 2 that the caller melts from the ice.
  return std::max(0.0, amount) - rest;
}

GlacierCellResult ComputeGlacierCell(const GlacierCellParameters& p, const GlacierCellGrids& g, int r, int c, double T,
                                     double P, const LayeredSnow* layered) {
  GlacierCellResult result;
  // The fraction f from the temperature divides P between snowfall and rain.
  const double f = SnowFractionAt(T, p.T0R, p.transzone);
  const double snowfall = f * P;
  const double rain = (1 - f) * P;
  g.snow_fraction(r, c) = snowfall;
  g.rain_fraction(r, c) = rain;
  const double m = SnowMeltRate(p, g, r, c, T);

  // Ordinary store: only snow that lay there before the step melts.
  const double previous_total = g.total(r, c);
  double solid = g.solid(r, c) + snowfall;
  double liquid = g.liquid(r, c) + rain;
  if (layered != nullptr && snowfall > 0) ChangeLayeredSnow(*layered, r, c, 1, snowfall, T);
  // Snow melts only if the store held something before this step, so snow that falls on an empty
  // store does not melt in the step it falls.
  const double x = previous_total > 0 ? MeltOf(m, solid) : 0;
  solid -= x;
  liquid += x;
  const double out = Drain(liquid, solid, p.CWH);
  g.outflow(r, c) = out;
  // The outflow counts as melt outflow only when snow melted in the step.
  g.melt_only(r, c) = x > 0 ? out : 0;
  if (layered != nullptr && x > 0) {
    ChangeLayeredSnow(*layered, r, c, 1, -x, T);
    // The melt water enters the liquid of layer 0 of the layered snow.
    layered->liquid(r, c, 0) += x;
  }
  g.solid(r, c) = solid;
  g.liquid(r, c) = liquid;
  g.total(r, c) = solid + liquid;
  result.snow_melt = x;

  if (!HasGlacierStore(g)) {
    // Static glaciers: the ordinary store is the snow on the glacier.
    result.glacier_snow_melt = x;
    // Firn and ice melt only when the ordinary store has no solid snow left.
    if (solid <= 0) MeltFirnAndIce(p, g, r, c, T, x, result);
    return result;
  }
  const double previous_glacier_total = g.total_on_glacier(r, c);
  double gs = g.solid_on_glacier(r, c) + snowfall;
  double gl = g.liquid_on_glacier(r, c) + rain;
  // The glacier store follows the same rule with its own previous total, so its melt can differ
  // from x.
  const double y = previous_glacier_total > 0 ? MeltOf(m, gs) : 0;
  gs -= y;
  gl += y;
  g.melt_on_glacier(r, c) = Drain(gl, gs, p.CWH);
  g.solid_on_glacier(r, c) = gs;
  g.liquid_on_glacier(r, c) = gl;
  g.total_on_glacier(r, c) = gs + gl;
  result.glacier_snow_melt = y;
  if (gs <= 0) MeltFirnAndIce(p, g, r, c, T, y, result);
  return result;
}

GlacierCellResult ComputeGlacierCellWithSnowMethod(const GlacierCellParameters& p, const SnowCellParameters& sp,
                                                   const SnowCellGrids& sg, const GlacierCellGrids& g,
                                                   const GlacierStoreEnergyGrids& e, int r, int c,
                                                   std::span<const SnowCallPart> parts, double P) {
  GlacierCellResult result;
  // With no call parts or no glacier store, the result is all zeros and no grid is touched.
  if (parts.empty() || !HasGlacierStore(g)) return result;
  SnowStore s;
  s.solid = g.solid_on_glacier(r, c);
  s.liquid = g.liquid_on_glacier(r, c);
  s.total = s.solid + s.liquid;
  if (!e.snow_temperature.empty()) s.pack_temperature = e.snow_temperature(r, c);
  if (!e.surface_temperature.empty()) s.surface_temperature = e.surface_temperature(r, c);
  if (!e.energy_balance.empty()) s.energy_balance = e.energy_balance(r, c);
  double M = 0;
  double evaporation = 0;
  for (const SnowCallPart& part : parts) {
    // The store s carries its state from one part to the next. Evaporation is summed because
    // s.evaporation holds only the latest call's value.
    M += ComputeSnowCell(sp, sg, r, c, part.T, part.w, SnowStorePart::kGlacierPart, P, s, nullptr).melt;
    evaporation += s.evaporation;
  }
  // The summed melt of all parts is capped by the solid snow remaining after them.
  const double y = MeltOf(M, s.solid);
  s.solid -= y;
  s.liquid += y;
  g.melt_on_glacier(r, c) = Drain(s.liquid, s.solid, p.CWH);
  g.solid_on_glacier(r, c) = s.solid;
  g.liquid_on_glacier(r, c) = s.liquid;
  g.total_on_glacier(r, c) = s.solid + s.liquid;
  if (!e.snow_temperature.empty()) e.snow_temperature(r, c) = s.pack_temperature;
  if (!e.surface_temperature.empty()) e.surface_temperature(r, c) = s.surface_temperature;
  if (!e.evaporation.empty()) e.evaporation(r, c) = evaporation;
  if (!e.energy_balance.empty()) e.energy_balance(r, c) = s.energy_balance;
  result.glacier_snow_melt = y;
  // Firn and ice melt use the temperature of the last call part.
  if (s.solid <= 0) MeltFirnAndIce(p, g, r, c, parts.back().T, y, result);
  return result;
}

}  // namespace tolvo
