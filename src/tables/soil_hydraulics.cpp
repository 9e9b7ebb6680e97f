/*
 * Builds and reads the per-layer soil look-up tables: the hydraulic rows at the fixed suction
 * steps, with the field capacity taken from them, and the freezing rows of liquid fraction, its
 * slope and the freezing-point shift. The kernels work on plain rows, and the SoilRecord methods
 * hand them the rows of one layer, with layers 1..layerCount. Every frozen-soil read first turns
 * the water content into a shift index, adds the shift magnitude to the temperature, and then
 * reads the liquid-water rows at that shifted temperature. The first BuildHydraulicTables call
 * allocates the hydraulic rows, while the freezing rows must exist before BuildFreezingTables
 * runs.
 */
#include "tables/soil_hydraulics.h"

#include <cmath>

#include "tables/soil_table.h"

namespace tolvo {

namespace {

// The shift of the freezing point at the temperature a where the slope curve reaches
// its target, relative to T_max, the temperature of the largest slope: 0 down to T_max,
// then falling with half the slope of a down to 1.3 T_max, then a - 1.15 T_max. The
// constants derive from 1.15 in double arithmetic, so the pieces meet exactly.
double ShiftFromTemperature(double a, double t_max) {
  constexpr double kFactor = 1.15;
  constexpr double kExcess = kFactor - 1.0;     // 0.15
  constexpr double kBreak = kFactor + kExcess;  // 1.3
  constexpr double kWidth = kBreak - 1.0;       // 0.3
  // Temperatures are below 0 here, so a >= t_max means a is warmer than the peak and 1.3 t_max is
  // colder. With t_max = -2, a = -2.4 gives 0.5 (-2.4 + 2) = -0.2, and a = -3 gives -3 + 2.3 =
  // -0.7. At a = -2.6 both pieces give -0.3.
  if (a >= t_max) return 0;
  if (a < kBreak * t_max) return a - kFactor * t_max;
  return a - t_max * (1 + kExcess * (a - t_max) / (kWidth * t_max));
}

}  // namespace

// --- kernels -----------------------------------------------------------------------------

void FillHydraulicTables(const VanGenuchtenParameters& p, std::span<double> suction_steps, std::span<double> retention,
                         std::span<double> theta, std::span<double> conductivity) {
  assert(suction_steps.size() == kHydraulicTableSize && retention.size() == kHydraulicTableSize &&
         theta.size() == kHydraulicTableSize && conductivity.size() == kHydraulicTableSize);
  // Entries 0 and 1 both hold suction 0. For positive n and m the loop's entry 1 therefore gets Se
  // = 1, theta_sat and conductivity 1, matching the look-ups' 1 at or above entry 1.
  for (int i = 0; i < kHydraulicTableSize; ++i) suction_steps[i] = kSuctionSteps[i];
  for (int i = 1; i < kSuctionStepCount; ++i) {
    const double h = suction_steps[i];
    const double se = std::pow(1 / (1 + std::pow(p.alpha * h, p.n)), p.m);
    // The retention and theta rows receive identical values.
    retention[i] = theta[i] = p.theta_res + (p.theta_sat - p.theta_res) * se;
    const double k = 1 - std::pow(1 - std::pow(se, 1 / p.m), p.m);
    conductivity[i] = std::pow(se, p.tau) * k * k;
  }
  // Entry 30 (suction 150) is set rather than computed, so the water-content rows end exactly at
  // theta_res and the conductivity at 0.
  retention[0] = theta[0] = p.theta_sat;
  retention[kSuctionStepCount] = theta[kSuctionStepCount] = p.theta_res;
  conductivity[0] = 0;
  conductivity[kSuctionStepCount] = 0;
}

void FillFreezingTables(const VanGenuchtenParameters& p, double factor, double t_min, std::span<double> fraction,
                        std::span<double> slope, std::span<double> shift) {
  // dt has the sign of t_min, so step i lies at i·dt and index n_steps is t_min itself.
  const int n_steps = static_cast<int>(fraction.size()) - 1;
  assert(n_steps >= 1 && slope.size() == fraction.size() && shift.size() == fraction.size());
  const double dt = t_min / n_steps;
  fraction[0] = 1;
  slope[0] = 0;
  double slope_max = 0;
  double t_max = 0;
  for (int i = 1; i <= n_steps; ++i) {
    const double t = i * dt;
    const double s = std::fabs(t * factor * p.alpha);
    const double s_n = std::pow(s, p.n);
    fraction[i] = std::pow(1 / (1 + s_n), p.m);
    slope[i] = std::pow(s, p.n - 1) * std::pow(s_n + 1, -p.m - 1) * p.n * p.m * p.alpha * factor;
    // i == 1 seeds the maximum. The strict > keeps the warmest step of a tie, so t_max is the
    // first peak met going down from 0 °C.
    if (i == 1 || slope[i] > slope_max) {
      slope_max = slope[i];
      t_max = t;
    }
  }
  // For every target slope g (rising with k) the temperature a where the slope curve,
  // searched from the cold end, first reaches g. That step j can only move towards
  // warmer temperatures as g rises, so one pointer walks the table once.
  int j = n_steps - 1;
  for (int k = 0; k <= n_steps; ++k) {
    const double g = k * (1.0 / n_steps) * slope_max;
    double a;
    // The coldest step already reaches g, so a is t_min. For k = 0, g is 0, so any non-negative
    // last slope lands here.
    if (slope[n_steps] >= g) {
      a = n_steps * dt;
    } else {
      while (j >= 1 && slope[j] < g) --j;
      const int lower = j >= 1 ? j : 0;
      const double span = slope[lower] - slope[lower + 1];
      // w = 1 when g equals slope[lower], giving a = lower·dt, and a flat pair (span 0) also takes
      // that step. Example: slope[lower] = 4, slope[lower + 1] = 2 and g = 3 give w = 0.5, so a
      // lies halfway between the two steps.
      const double w = span != 0 ? (g - slope[lower + 1]) / span : 1.0;
      a = w * lower * dt + (1 - w) * (lower + 1) * dt;
    }
    shift[k] = ShiftFromTemperature(a, t_max);
  }
}

double FreezingShiftAt(std::span<const double> shift, double r) {
  const int n_steps = static_cast<int>(shift.size()) - 1;
  const double k = std::trunc(r);
  if (k < 0) return std::fabs(shift[0]);
  if (!(k < n_steps)) return std::fabs(shift[n_steps]);  // also a relative saturation that is not a number
  const int i = static_cast<int>(k);
  const double q = r - k;
  // Example: with 10 steps and r = 3.25, the result is |0.25 shift[4] + 0.75 shift[3]|. fabs turns
  // the stored non-positive shift into a magnitude.
  return std::fabs(q * shift[i + 1] + (1 - q) * shift[i]);
}

LiquidWater LiquidWaterAt(std::span<const double> fraction, std::span<const double> slope, double t_min, double t) {
  // 0 °C, any warmer value and a NaN all give full liquid water with zero slope.
  if (!(t < 0)) return {1, 0};
  const int n_steps = static_cast<int>(fraction.size()) - 1;
  // t and t_min are both below 0, so u is a positive step index. With t_min = -10, 20 steps and t
  // = -2.3, u = 4.6 and the result is 0.6 of entry 5 plus 0.4 of entry 4.
  const double u = t * n_steps / t_min;
  if (!(u < n_steps)) return {fraction[n_steps], slope[n_steps]};
  const int f = static_cast<int>(u);
  const double q = u - f;
  return {q * fraction[f + 1] + (1 - q) * fraction[f], q * slope[f + 1] + (1 - q) * slope[f]};
}

// --- SoilRecord operations -------------------------------------------------------------

namespace {

VanGenuchtenParameters LayerParameters(const SoilRecord& soil, int l) {
  return {soil.theta_sat[l], soil.theta_res[l], soil.alpha[l], soil.Par_n[l], soil.Par_m[l], soil.Par_tau[l]};
}

// Liquid fraction and slope of layer i at temperature t and water content theta.
LiquidWater LayerLiquidWater(const SoilRecord& soil, int i, double t, double theta) {
  // Above 0 °C the fraction is 1 and at or below freezingTmin it is 0, both with slope 0. Exactly
  // 0 °C goes on, and since the added shift magnitude only raises it, LiquidWaterAt returns
  // fraction 1.
  if (t > 0 || t <= soil.freezingTmin) return {t > 0 ? 1.0 : 0.0, 0};
  // Relative saturation is scaled to a shift index, so a saturated layer reads the last shift
  // entry and the residual content reads the first.
  const double r = (theta - soil.theta_res[i]) / (soil.theta_sat[i] - soil.theta_res[i]) * soil.freezingSteps;
  const double shifted = t + FreezingShiftAt(soil.freezingShiftTable[i], r);
  return LiquidWaterAt(soil.liquidFractionTable[i], soil.liquidFractionSlopeTable[i], soil.freezingTmin, shifted);
}

}  // namespace

void SoilRecord::BuildHydraulicTables(int l) {
  // Only the first call allocates the blocks for rows 0..layerCount. Later calls refill row l, so
  // every layer relies on the layerCount seen at that first call.
  if (thetaTable.empty()) {
    thetaTable = LayerTables(layerCount, kHydraulicTableSize);
    conductivityTable = LayerTables(layerCount, kHydraulicTableSize);
    retentionTable = LayerTables(layerCount, kHydraulicTableSize);
    suctionSteps = LayerTables(layerCount, kHydraulicTableSize);
    fieldCapacity.assign(static_cast<std::size_t>(layerCount) + 1, 0.0);
  }
  FillHydraulicTables(LayerParameters(*this, l), suctionSteps[l], retentionTable[l], thetaTable[l],
                      conductivityTable[l]);
  // This must follow the fill, since it reads the retention and suction rows just written.
  fieldCapacity[static_cast<std::size_t>(l)] =
      WaterContentAtSuction(retentionTable[l], suctionSteps[l], kFieldCapacitySuction);
}

void SoilRecord::BuildFreezingTables(int l, double factor) {
  // The freezing rows are not allocated here. freezingTmin must be set beforehand, because it
  // fixes the step temperatures.
  assert(!liquidFractionTable.empty());
  FillFreezingTables(LayerParameters(*this, l), factor, freezingTmin, liquidFractionTable[l],
                     liquidFractionSlopeTable[l], freezingShiftTable[l]);
}

void SoilRecord::LiquidFractions(int offset, std::span<double> fractions, std::span<double> slopes,
                                 std::span<const double> temperatures, std::span<const double> water_contents) const {
  // Without temperatures nothing is written, and the outputs keep their earlier values.
  if (temperatures.empty()) return;
  for (int i = 1; i <= layerCount; ++i) {
    // Element offset + i of each span belongs to layer i, so the caller's arrays can hold several
    // columns side by side.
    const auto k = static_cast<std::size_t>(offset + i);
    const LiquidWater w = LayerLiquidWater(*this, i, temperatures[k], water_contents[k]);
    fractions[k] = w.fraction;
    slopes[k] = w.slope;
  }
}

double SoilRecord::LiquidFractionAt(int l, double t, double theta) const {
  return LayerLiquidWater(*this, l, t, theta).fraction;
}

void SoilRecord::HeatCapacities(int offset, std::span<const double> temperatures, std::span<double> heat_capacities,
                                std::span<const double> liquid_fractions, std::span<const double> additional_terms,
                                std::span<const double> water_contents, double b, double c, double d, double e) const {
  for (int i = 1; i <= layerCount; ++i) {
    const auto k = static_cast<std::size_t>(offset + i);
    const double t = temperatures[k];
    // The ice term is e below -20 °C, d from 0 °C up, and a linear blend in between; at -10 °C it
    // is 0.5 d + 0.5 e.
    const double ice = t < -20 ? e : (t >= 0 ? d : d * (1 + t / 20) + e * (-t / 20));
    const double liquid = liquid_fractions[k];
    // The water part is the liquid-weighted mix of the ice term and c, scaled by water content
    // times b. The dry solid part and the caller's extra term are added to it.
    heat_capacities[k] = ((1 - liquid) * ice + liquid * c) * (water_contents[k] * b) +
                         DryDensity[i] * DryHeatCapacity[i] + additional_terms[k];
  }
}

void SoilRecord::LiquidFractionValues(std::span<double> fractions, std::span<const double> temperatures,
                                      std::span<const double> water_contents) const {
  for (int i = 1; i <= layerCount; ++i) {
    // Spans are indexed by layer with no offset, so they need at least layerCount + 1 elements.
    fractions[i] = LayerLiquidWater(*this, i, temperatures[i], water_contents[i]).fraction;
  }
}

void SoilRecord::LiquidFractionSlopes(std::span<double> slopes, std::span<const double> temperatures,
                                      std::span<const double> water_contents) const {
  for (int i = 1; i <= layerCount; ++i) {
    const double t = temperatures[i];
    // The strict < differs from LayerLiquidWater's <=.
    if (t > 0 || t < freezingTmin) {
      slopes[i] = 0;
      continue;
    }
    // At freezingTmin itself the slope table is read at its last step.
    const double r = (water_contents[i] - theta_res[i]) / (theta_sat[i] - theta_res[i]) * freezingSteps;
    const double shifted = t + FreezingShiftAt(freezingShiftTable[i], r);
    slopes[i] = LiquidWaterAt(liquidFractionTable[i], liquidFractionSlopeTable[i], freezingTmin, shifted).slope;
  }
}

double SoilRecord::FreezingShift(int l, double s) const {
  return FreezingShiftAt(freezingShiftTable[l], s * freezingSteps);
}

void SoilRecord::FrozenConductivities(std::span<double> conductivities, std::span<const double> liquid_fractions,
                                      std::span<const double> water_contents,
                                      std::span<const double> reference_water_contents) const {
  for (int i = 1; i <= layerCount; ++i) {
    // With no liquid fractions given, every layer gets ksat unchanged.
    if (liquid_fractions.empty()) {
      conductivities[i] = ksat[i];
      continue;
    }
    const double theta = water_contents[i];
    double k = ksat[i] * RelativeConductivity(i, theta, 1.0);
    // The floor keeps log(k) finite.
    if (k <= 0) k = 1e-23;
    double r = theta / reference_water_contents[i];
    if (r > 1) r = 1;
    // Together with the cap above, this keeps r in (0, 1], with a zero or negative ratio becoming
    // 0.001.
    if (r <= 0) r = 0.001;
    const double frozen = (1 - liquid_fractions[i]) * r;
    // The result is a geometric blend between k and exp(logKMinFrozenSoil), weighted by frozen.
    // For k = 1e-5, a limit of 1e-9 and frozen = 0.5, it is 1e-7.
    conductivities[i] = std::exp(std::log(k) * (1 - frozen) + frozen * logKMinFrozenSoil);
  }
}

}  // namespace tolvo
