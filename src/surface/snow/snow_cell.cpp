/*
 * Computes one weighted part w of a step for a cell's ordinary snow store or its glacier store.
 * The input is split into snowfall and rain by air temperature and added to the store, and the
 * ordinary part also adds it to the layered pack. Above the melt threshold T0, melt comes from a
 * degree-day variant or the energy balance. At or below T0, the rain-on-snow methods refreeze
 * liquid and the energy balance solves for the surface temperature. The glacier part reuses the
 * split that the cell's ordinary part stored, so the ordinary part must run first in each step.
 */
#include "surface/snow/snow_cell.h"

#include <algorithm>
#include <cmath>

namespace tolvo {
namespace {

constexpr double kStefanBoltzmann = 5.67e-8;    // W/(m2 K4)
constexpr double kHeatCapacityIce = 2100;       // J/(kg K)
constexpr double kHeatCapacityWater = 4180;     // J/(kg K)
constexpr double kLatentSublimation = 2835500;  // J/kg
constexpr double kLatentFusion = 337500;        // J/kg

// Surface and pack temperatures of 0 or nodata count as unset, so the energy balance gives them
// start values.
bool Unknown(double value) { return value == 0 || value == kSnowNodata; }

// A missing optional grid yields 0; without a wind grid, for example, the wind function stays
// 0.18.
double At(ConstGridView grid, int r, int c) { return grid.empty() ? 0 : grid(r, c); }

// Saturation vapour pressure [hPa] over ice at or below the melting point, else over water.
double SaturationVapourPressure(double T) {
  // The test is T <= 0 deg C: coefficients over ice below it, over water above it.
  if (T + kMeltingPointK <= kMeltingPointK) return 6.1071 * std::exp(22.4429 * T / (T + 172.44));
  return 6.1078 * std::exp(17.08085 * T / (T + 234.175));
}

// The terms of the surface energy balance that do not depend on the surface temperature.
struct EnergyTerms {
  double Tk = 0;    // air, K
  double ea = 0;    // hPa
  double A = 0;     // wind function
  double SW = 0;    // net short-wave, W/m2
  double LWin = 0;  // incoming long-wave, W/m2
  double Q = 0;     // heat of precipitation, W/m2
  double Ts0 = 0;   // working surface temperature, K
  bool given_surface = false;
};

EnergyTerms EnergyTermsAt(const SnowCellParameters& p, const SnowCellGrids& g, int r, int c, double T, double snowfall,
                          double rain, double step_input, const SnowStore& store) {
  EnergyTerms e;
  e.Tk = T + kMeltingPointK;
  e.ea = At(g.air_humidity, r, c) * SaturationVapourPressure(T);
  const double N = At(g.cloudiness, r, c);
  // Cloud factor of the long-wave term: 0.24 in a step with water input, else by cloudiness N
  // (0.08 up to 0.2, 0.17 below 0.6, 0.2 beyond). Example: a dry step with N = 0.5 multiplies by 1
  // + 0.17 * 0.25 = 1.0425.
  double cloud = 0.24;
  if (step_input == 0) cloud = N <= 0.2 ? 0.08 : (N < 0.6 ? 0.17 : 0.2);
  e.LWin = p.LWINcorr * kStefanBoltzmann * std::pow(e.Tk, 4) * (0.61 + 0.05 * std::sqrt(e.ea)) * (1 + cloud * N * N);
  e.A = 0.18 + 0.098 * At(g.wind_speed, r, c);
  // The factor 60 / dt_min leaves hourly steps unchanged and divides daily steps (1440 min) by 24.
  e.SW = (1 - At(g.albedo, r, c)) * At(g.global_radiation, r, c) * 60 / p.dt_min;
  // Since mm equals kg/m2, J/m2 over the step's seconds gives W/m2. Example: 5 mm of snow at -2
  // deg C in a 60-minute step gives -2 * 2100 * 5 / 3600 = -5.83 W/m2.
  e.Q = (e.Tk - kMeltingPointK) * (kHeatCapacityIce * snowfall + kHeatCapacityWater * rain) / (60 * p.dt_min);
  e.given_surface = !g.surface_temperature.empty();
  if (e.given_surface) {
    const double v = g.surface_temperature(r, c);
    // Values below 100 are read as deg C and converted; larger ones are taken as K. Either way the
    // next line caps them at the melting point.
    e.Ts0 = v < 100 ? v + kMeltingPointK : v;
  } else {
    e.Ts0 = store.surface_temperature;
  }
  e.Ts0 = std::min(e.Ts0, kMeltingPointK);
  return e;
}

double LatentFlux(const EnergyTerms& e, double Ts) {
  const double t = Ts - kMeltingPointK;
  return 32.82 * e.A * (e.ea - 6.1071 * std::exp(22.4429 * t / (t + 172.44)));
}

double SurfaceBalance(const SnowCellParameters& p, const EnergyTerms& e, double Ts, double LE) {
  return e.SW + e.LWin - p.LWOUTcorr * kStefanBoltzmann * std::pow(Ts, 4) + 18.85 * e.A * (e.Tk - Ts) + LE + e.Q + 1;
}

// Takes the vapour mass X [mm] (negative = sublimation) from the solid storage, at most
// all of it; returns the amount actually exchanged.
double ExchangeVapour(SnowStore& s, double X) {
  // Sublimation takes at most the whole solid store; a positive X (condensation) is never limited.
  if (s.solid + X < 0) X = -s.solid;
  s.solid += X;
  return X;
}

void ChangeLayered(const LayeredSnow* layered, int r, int c, double amount, double T) {
  if (layered != nullptr && amount != 0) ChangeLayeredSnow(*layered, r, c, 1, amount, T);
}

// Melt branch of the energy balance (air above the melt threshold).
double EnergyMelt(const SnowCellParameters& p, const SnowCellGrids& g, int r, int c, double T, double w,
                  const EnergyTerms& e, double Tp, bool pack_is_layered, SnowStore& s, const LayeredSnow* layered) {
  // A melting surface without a given temperature sits at the melting point, where the latent flux
  // uses 6.1071 hPa, the ice formula's value at 0 deg C.
  const double Ts = e.given_surface ? e.Ts0 : kMeltingPointK;
  const double LE = 32.82 * e.A * (e.ea - 6.1071);
  const double E =
      (LE + 18.85 * e.A * (e.Tk - Ts) - p.LWOUTcorr * kStefanBoltzmann * std::pow(Ts, 4) + e.SW + e.LWin + e.Q + 1) *
      p.EnBalScaling;
  const double heat = 60 * p.dt_min * w * E;               // J/m2 of this part of the step
  // Seconds of the weighted part times W/m2 give J/m2, and dividing by a latent heat in J/kg gives
  // kg/m2, i.e. mm.
  double X = 60 * p.dt_min * w * LE / kLatentSublimation;  // vapour mass, negative = sublimation
  // Only a pack without layered heat transfer warms here; with the layered pack carrying heat, its
  // temperature is left unchanged and this branch returns no melt.
  if (!pack_is_layered && E > 0 && (s.liquid > 0 || s.solid > 0)) {
    Tp += heat / (kHeatCapacityWater * s.liquid + kHeatCapacityIce * s.solid);
  }
  const double Tw = WetBulbTemperature(T, e.ea, At(g.elevation, r, c));
  double melt = 0;
  double balance = E;
  if (Tw <= 0) {
    // Below a wet-bulb temperature of 0 the surplus energy sublimates snow instead of
    // melting it.
    X -= heat / kLatentSublimation;
    balance = 0;
    if (!pack_is_layered) Tp = kMeltingPointK;
  } else if (!pack_is_layered) {
    // Heat above the melting point turns into melt. Example: a pack 1 K above it holding 100 mm
    // solid gives 1 * 2100 * 100 / 337500 = 0.62 mm.
    melt = std::max(0.0, (Tp - kMeltingPointK) * kHeatCapacityIce * s.solid / kLatentFusion);
    Tp = kMeltingPointK;
  }
  // Condensation on a melting pack runs off with the melt water and is not stored.
  s.evaporation = 0;
  if (X < 0) {
    X = ExchangeVapour(s, X);
    s.evaporation = -X;
    ChangeLayered(layered, r, c, X, T);
  }
  s.total = s.solid + s.liquid;
  s.surface_temperature = Ts;
  if (!pack_is_layered) s.pack_temperature = Tp;
  // An emptied store drops its temperatures, so the next snowfall gets start values again.
  if (s.total <= 0) s.surface_temperature = s.pack_temperature = kSnowNodata;
  s.energy_balance = balance;
  return melt;  // the heat is already that of the weighted part of the step
}

// Cold branch of the energy balance (air at or below the melt threshold).
void EnergyCold(const SnowCellParameters& p, int r, int c, double T, double w, const EnergyTerms& e, double Tp,
                bool pack_is_layered, bool layered_linked, SnowStore& s, const LayeredSnow* layered) {
  if (s.solid <= 0) {
    s.surface_temperature = s.pack_temperature = kSnowNodata;
    return;
  }
  double Ts = kMeltingPointK;
  // Start at the melting point for a wet pack or for air more than 2 K above melting. Otherwise
  // start at the given surface temperature, or 2 K below the air.
  if (s.liquid <= 0 && e.Tk <= kMeltingPointK + 2) Ts = e.given_surface ? e.Ts0 : e.Tk - 2;
  // Without iteration, Ts keeps its start value and B is the balance at that value, which then
  // drives the refreezing below.
  const bool may_iterate = !e.given_surface && (s.liquid <= 0 || (p.heat_transfer && layered_linked));
  double step = -10;
  double previous = 0;
  bool bracketed = false;
  double LE = LatentFlux(e, Ts);
  double B = SurfaceBalance(p, e, Ts, LE);
  // Searches for B = 0 within 150 tries, stopping at |B| <= 0.25 W/m2. The first step is -10 K
  // when B < 0 and +10 K otherwise. After a sign change the step reverses, scaled by |B / (B -
  // previous)| or halved, and without one it halves. Example: B -90 at 273.15 K moves Ts to
  // 263.15; B +30 there gives ratio 0.25, step +2.5 and Ts 265.65.
  for (int i = 1; may_iterate && std::abs(B) > 0.25 && i != 151; ++i) {
    if ((B < 0 && previous > 0) || (i >= 2 && B >= 0 && previous <= 0)) {
      const double ratio = std::abs(B / (B - previous));
      step = ratio < 1 ? -ratio * step : -0.5 * step;
      bracketed = true;
    } else if (i == 1 && B >= 0) {
      step = bracketed ? -0.5 * step : -step;
    } else if (bracketed) {
      step *= 0.5;
    }
    Ts += step;
    previous = B;
    LE = LatentFlux(e, Ts);
    B = SurfaceBalance(p, e, Ts, LE);
  }
  if (!e.given_surface) {
    // Ts is kept within 13 K below the air and not above the melting point, with the latent flux
    // recomputed to match.
    if (e.Tk - Ts > 13) {
      Ts = e.Tk - 13;
      LE = LatentFlux(e, Ts);
    }
    if (Ts > kMeltingPointK) {
      Ts = kMeltingPointK;
      LE = 32.82 * e.A * (e.ea - 6.1071);
    }
  }
  const double H = s.solid + s.liquid;
  // The pack relaxes toward Ts by a fraction that falls with the square of its water equivalent:
  // dt 60, w 1 and 100 mm give about 0.031 of the gap. The clamp stops thin packs from
  // overshooting.
  double Tn = Tp + 0.3 * (Ts - Tp) * (0.6 * 60000 * p.dt_min * w) / (kHeatCapacityIce * H * H);
  Tn = std::clamp(Tn, std::min(Tp, Ts), std::max(Tp, Ts));
  Tn = std::min(Tn, kMeltingPointK);

  // Here condensation adds to the solid store and shows as negative evaporation.
  const double X = ExchangeVapour(s, 60 * p.dt_min * LE * w / kLatentSublimation);
  ChangeLayered(layered, r, c, X, T);
  if (!pack_is_layered) {
    // A negative balance freezes liquid at the energy deficit over the latent heat of fusion. With
    // less liquid than that, all of it freezes and its heat warms the pack, within 3 K below Ts
    // and the melting point.
    const double F = -B * 60 * p.dt_min * w / kLatentFusion;
    if (F > 0 && s.liquid > 0) {
      double frozen = F;
      if (s.liquid < F) {
        frozen = s.liquid;
        Tn += frozen * kLatentFusion / ((s.solid + frozen) * kHeatCapacityIce);
        Tn = Tn < Ts - 3 ? Ts - 3 : std::min(Tn, kMeltingPointK);
      }
      s.liquid -= frozen;
      s.solid += frozen;
      ChangeLayered(layered, r, c, frozen, T);
    }
  }
  s.total = s.solid + s.liquid;
  s.evaporation = -X;
  s.surface_temperature = Ts;
  if (!pack_is_layered) s.pack_temperature = Tn;
  if (s.total <= 0) s.surface_temperature = s.pack_temperature = kSnowNodata;
  s.energy_balance = 0;
}

// Refreezing of liquid water in a cold pack (rain-on-snow methods); returns the amount
// frozen.
double Refreeze(const SnowCellParameters& p, double T, double w, SnowStore& s) {
  // Example: a daily step with CRFR 0.5, RMF 2 and T - T0 = -4 refreezes 4 mm, at most the liquid
  // present.
  const double steps_per_day = 1440 / p.dt_min;
  const double R = w * std::abs(p.CRFR * p.RMF * (T - p.T0) / steps_per_day);
  const double frozen = std::min(R, s.liquid);
  s.liquid -= frozen;
  s.solid += frozen;
  return frozen;
}

double DegreeDayMelt(const SnowCellParameters& p, const SnowCellGrids& g, int r, int c, double T, double P) {
  // Per-day coefficients are divided over the steps of a day. Example: T - T0 = 3 K, C0 = 2.4 and
  // hourly steps give 0.3 mm.
  const double steps_per_day = 1440 / p.dt_min;
  const double wind_factor = p.C1 + p.C2 * At(g.wind_speed, r, c);
  switch (p.melt) {
    case MeltMethod::kDegreeDay: return (T - p.T0) * p.C0 / steps_per_day;
    case MeltMethod::kWindDegreeDay: return (T - p.T0) * wind_factor / steps_per_day;
    case MeltMethod::kRainOnSnow:
    case MeltMethod::kRainOnSnowMeasuredVapour: {
      // The 2.4 mm per day threshold is scaled to the step, giving 0.1 mm for hourly steps.
      if (P > 2.4 / steps_per_day) {
        const double e =
            p.melt == MeltMethod::kRainOnSnow ? SaturationVapourPressureOverIce(T) : At(g.vapour_pressure, r, c);
        return 0.006 * T * P + (e - 6.11) * wind_factor / (0.662 * steps_per_day) + 0.6 * T / steps_per_day +
               wind_factor * T / steps_per_day;
      }
      // Below the threshold, RMF is scaled by (1 + radiation factor) / 2, or by 1 without that
      // grid.
      const double k = g.radiation_factor.empty() ? 1 : (1 + g.radiation_factor(r, c)) / 2;
      return (T - p.T0) * k * p.RMF / steps_per_day;
    }
    case MeltMethod::kEnergyBalance:
    case MeltMethod::kNone: return 0;
  }
  return 0;
}

}  // namespace

// Codes outside 1..14 keep the default melt of SnowMethodTraits. Codes 8..10 and 12..14 reuse the
// degree-day variants and differ only in the deposition and slide flags below.
SnowMethodTraits TraitsOfSnowMethod(int method) {
  SnowMethodTraits t;
  switch (method) {
    case 1: t.melt = MeltMethod::kDegreeDay; break;
    case 2: t.melt = MeltMethod::kWindDegreeDay; break;
    case 3: t.melt = MeltMethod::kRainOnSnow; break;
    case 4: t.melt = MeltMethod::kRainOnSnowMeasuredVapour; break;
    case 5:
    case 6:
    case 7:
    case 11: t.melt = MeltMethod::kEnergyBalance; break;
    case 8:
    case 9:
    case 10: t.melt = MeltMethod::kDegreeDay; break;
    case 12:
    case 13:
    case 14: t.melt = MeltMethod::kWindDegreeDay; break;
    default: break;
  }
  t.deposition = method == 7 || method == 9 || method == 10 || method == 11 || method == 13 || method == 14;
  t.slides = method == 6 || method == 7 || method == 8 || method == 9 || method == 12 || method == 14;
  t.energy_balance = t.melt == MeltMethod::kEnergyBalance;
  t.needs_wind = method != 1 && method != 8 && method != 9 && method != 10;
  t.needs_vapour_pressure = method == 4;
  t.reads_additional_block = method > 4;
  return t;
}

// Linear from all snow at T0R - transzone to none at T0R + transzone; T0R 1, transzone 2 and T 0
// give 0.75. A zero transzone is a sharp threshold and never reaches the division.
double SnowFractionAt(double T, double T0R, double transzone) {
  if (T > T0R + transzone) return 0;
  if (T <= T0R - transzone) return 1;
  return (T0R + transzone - T) / (2 * transzone);
}

double SaturationVapourPressureOverIce(double T) { return 6.1078 * std::exp(21.874 * T / (265.5 + T)); }

double WetBulbTemperature(double T, double ea, double z) {
  // Standard-atmosphere pressure at elevation z in m, then specific humidity and a Magnus dew
  // point as the bracket's start.
  const double p = 1013.25 * std::pow(1 - 0.0065 * z / 288.15, 5.255);
  const double q = 0.622 * ea / (p - ea);
  const double x = std::log(p * q / ((q + 0.622) * 6.112));
  const double dew_point = 272.62 * x / (22.46 - x);
  // The vapour pressure the psychrometer equation gives for a wet-bulb temperature rises
  // with it: bisection between a bracket around the dew point and the air temperature.
  const auto excess = [&](double Tw) {
    return 6.1115 * std::exp(22.46 * Tw / (272.62 + Tw)) - (1 + 0.00115 * Tw) * p * 0.00066 * (T - Tw) - ea;
  };
  // With ea 0 the logarithm makes the dew point non-finite, so the bracket starts from the air
  // temperature.
  const double start = std::isfinite(dew_point) ? std::min(T, dew_point) : T;
  double low = start - 1;
  double high = std::max(T, start) + 1;
  // The ends widen by 10 K up to 20 times until they straddle the root; then up to 60 halvings
  // narrow it to 1e-4 K.
  for (int i = 0; i < 20 && excess(low) > 0; ++i) low -= 10;
  for (int i = 0; i < 20 && excess(high) < 0; ++i) high += 10;
  for (int i = 0; i < 60 && high - low > 1e-4; ++i) {
    const double middle = (low + high) / 2;
    (excess(middle) < 0 ? low : high) = middle;
  }
  return (low + high) / 2;
}

int SeasonalDayNumber(int day, int month, int days_in_month) {
  // Months count as days_in_month days each; 15 March with 30 gives 75.
  return month == 1 ? day : day + (month - 1) * days_in_month;
}

double SeasonalFactor::At(int day, int month, int days_in_month) const {
  // The factor equals its mean on day 80.
  return mean + amplitude * std::sin((SeasonalDayNumber(day, month, days_in_month) - 80) * 0.017214206);
}

SnowCellResult ComputeSnowCell(const SnowCellParameters& p, const SnowCellGrids& g, int r, int c, double T, double w,
                               SnowStorePart part, double step_input_mm, SnowStore& s, const LayeredSnow* layered) {
  SnowCellResult result;
  // On a lake cell with ponding water, all input is rain.
  const bool on_open_lake =
      !g.lake_codes.empty() && !g.ponding.empty() && g.lake_codes(r, c) > 0 && g.ponding(r, c) > 0;
  const double f = on_open_lake ? 0 : SnowFractionAt(T, p.T0R, p.transzone);
  result.snow_fraction = f;

  const bool ordinary = part == SnowStorePart::kOrdinary;
  const LayeredSnow* pack = ordinary ? layered : nullptr;
  double snowfall = 0;
  double rain = 0;
  if (ordinary) {
    const double raw_snowfall = f * step_input_mm;
    snowfall = raw_snowfall;
    rain = (1 - f) * step_input_mm;
    // The deposition index d adds w * snowfall * d to the water input grid and raises snowfall by
    // (1 + d); 2 mm with d 0.5 becomes 3 mm.
    if (p.deposition) {
      const double d = g.deposition_index(r, c);
      g.water_input(r, c) += w * raw_snowfall * d;
      snowfall = raw_snowfall * (1 + d);
    }
    g.snow_fraction(r, c) = snowfall;
    g.rain_fraction(r, c) = rain;
  } else {
    snowfall = g.snow_fraction(r, c);
    rain = g.rain_fraction(r, c);
  }

  s.solid += w * snowfall;
  s.liquid += w * rain;
  s.total = s.solid + s.liquid;
  s.evaporation = 0;
  if (pack != nullptr && snowfall > 0) ChangeLayeredSnow(*pack, r, c, w, snowfall, T);

  const bool energy = p.melt == MeltMethod::kEnergyBalance;
  const bool pack_is_layered = p.heat_transfer && pack != nullptr;
  EnergyTerms e;
  double Tp = 0;
  if (energy) {
    // Start values: surface 3 K below the air, pack at the air temperature capped at the melting
    // point.
    if (Unknown(s.surface_temperature)) s.surface_temperature = T + kMeltingPointK - 3;
    e = EnergyTermsAt(p, g, r, c, T, snowfall, rain, step_input_mm, s);
    Tp = Unknown(s.pack_temperature) ? std::min(T + kMeltingPointK, kMeltingPointK) : s.pack_temperature;
  }

  if (T > p.T0) {
    // The melt is returned and not taken from the store here; an empty store melts nothing.
    if (s.solid <= 0) {
      if (energy) s.surface_temperature = s.pack_temperature = kSnowNodata;
      return result;
    }
    if (energy) {
      result.melt = EnergyMelt(p, g, r, c, T, w, e, Tp, pack_is_layered, s, pack);
    } else {
      // Degree-day melt is per step and is weighted here, whereas EnergyMelt already weighted its
      // heat.
      result.melt = DegreeDayMelt(p, g, r, c, T, step_input_mm) * w;
    }
    return result;
  }

  switch (p.melt) {
    case MeltMethod::kRainOnSnow:
    case MeltMethod::kRainOnSnowMeasuredVapour: {
      const double frozen = Refreeze(p, T, w, s);
      s.total = s.solid + s.liquid;
      // With heat transfer, the refrozen amount is not passed to the layered pack.
      if (!p.heat_transfer) ChangeLayered(pack, r, c, frozen, T);
      break;
    }
    case MeltMethod::kEnergyBalance:
      EnergyCold(p, r, c, T, w, e, Tp, pack_is_layered, layered != nullptr, s, pack);
      break;
    case MeltMethod::kNone:
    case MeltMethod::kDegreeDay:
    case MeltMethod::kWindDegreeDay: break;
  }
  return result;
}

}  // namespace tolvo
