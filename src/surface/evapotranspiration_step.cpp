// The potential evapotranspiration of a step: the sun of the step, the mean relative
// sunshine of the day, one parallel pass over the process's cells, then the copy of
// response-unit masters, the statistics and the grid outputs.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "framework/parallel.h"
#include "framework/zone_index.h"
#include "setup/response_unit_masters.h"
#include "setup/spin_up.h"
#include "surface/penman_monteith.h"
#include "surface/potential_evaporation.h"
#include "surface/vapour_pressure.h"
#include "surface/verdunstungsmodellklasse.h"
#include "tables/multilayer_landuse.h"

namespace tolvo {
namespace {

constexpr double kTwoPi = 2 * 3.14159265359;
constexpr double kSolarConstant = 1367;  // W/m²
constexpr double kMaxRadiation = 1260;   // W/m²: upper limit of the global radiation
constexpr double kMinPart = 0.01;        // shortest day or night part computed, share of the step

// Adds the lengths of the months before month, as DaysInMonth gives them for year, to day: with 31
// and 28 days for January and February, 3 March gives 31 + 28 + 3 = 62.
int DayOfYear(long long day, long long month, long long year) {
  int doy = static_cast<int>(day);
  for (long long m = 1; m < month; ++m) doy += DaysInMonth(year, m);
  return doy;
}

// Share exp(-z / zA) of the clear-sky daily temperature amplitude left at elevation z (m)
// for the elevation length zA (m). Without a length (zA = 0) the share is the limit for a
// vanishing length: the whole amplitude at sea level and below, none above, instead of
// 0/0 at sea level.
double AmplitudeShareAtElevation(double z_m, double length_m) {
  if (length_m == 0) return z_m > 0 ? 0.0 : 1.0;
  return std::exp(-z_m / length_m);
}

}  // namespace

// With ModuleSwitch 0 nothing runs, not even the statistics. Otherwise the statistics open, only a
// dated step computes the cells, then the values are added, the steps closed at the data's date
// and hour and the grids written, so an undated step still counts with the values left by the last
// dated one.
void verdunstungsmodellklasse::PotentialEvapotranspiration(const ModelDate& d) {
  if (ModuleSwitch == 0) return;
  // The sun is placed in local time: the hour of the data plus the time shift of the site.
  current_date() = {d.year, d.month, d.day,
                    static_cast<long long>(static_cast<double>(d.hour) + settings().time_shift)};
  const int interval = GetLogInterval();
  // Every step is logged for an interval of 1; for a larger one only when hour shift plus data
  // hour is a multiple of it, e.g. interval 6 with shift 0 logs at hours 0, 6, 12 and 18.
  if (interval == 1 || (interval > 1 && (static_cast<long long>(GetHourShift()) + d.hour) % interval == 0)) {
    log() << std::setw(20) << "pot. evaptranspir."
          << " " << d.day << "." << d.month << "." << d.year << " " << d.hour << ". h "
          << "(time of meteo data)"
          << "[end-entry]";
  }
  for (Layer& layer : layers_) {
    layer.pot_transpiration.statistic->BeginStep();
    layer.interception.statistic->BeginStep();
  }
  for (OwnGrid* grid : {&potential_evaporation_, &corrected_radiation_, &cloudiness_}) grid->statistic->BeginStep();

  // A run without meteorological input has steps without a date, and without a date
  // there is no sun to place: such steps leave the potentials as they are.
  const bool dated = d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= DaysInMonth(d.year, d.month);
  if (!dated && !undated_step_noted_) {
    log() << "INFO: " << name() << ": the steps of this run carry no date (no meteorological input); "
          << "the potential evapotranspiration is not computed"
          << "[end-entry]";
    undated_step_noted_ = true;
  }
  if (dated) {
    const DayNightSplit split = DayFraction();
    const SunOfStep sun = SunSamples(split, current_date().day, current_date().month, current_date().hour);
    // Only steps under 720 minutes keep a daily mean of relative sunshine. Accumulating comes
    // before ComputeRow because the first daylight step zeroes the sums that ComputeRow then adds
    // this step's sunshine to; a set resume flag first rebuilds the daylight count, once.
    if (TimeStep < 720) {
      if (resume_sunshine_of_day_) ResumeSunshineOfDay();
      AccumulateSunshineOfDay(split);
    }

    changed_grids_.RestoreUnrenewed(strip(), geometry().ncols);
    // The rows of this process's strip run through ComputeRow between RestoreUnrenewed and
    // KeepWritten on changed_grids_; the response-unit masters are copied only once every row is
    // done.
    for_each_row(strip(), geometry().ncols, [&](int r) { ComputeRow(r, sun, d.day, d.month, d.year); });
    changed_grids_.KeepWritten(strip(), geometry().ncols);
    CopyResponseUnitMasters();
  }
  AddStatistics();
  // Back from the local hour to the data hour, at which the statistics close and the outputs are
  // written.
  current_date().hour = d.hour;
  for (Layer& layer : layers_) {
    for (OwnGrid* grid : {&layer.pot_transpiration, &layer.interception}) step_ends_.Add(grid->statistic.get(), 1);
  }
  for (OwnGrid* grid : {&potential_evaporation_, &corrected_radiation_, &cloudiness_}) {
    step_ends_.Add(grid->statistic.get(), 1);
  }
  step_ends_.EndSteps(d.year, d.month, d.day, d.hour);
  for (Layer& layer : layers_) {
    for (OwnGrid* grid : {&layer.pot_transpiration, &layer.interception}) WriteGridOutputs(grid->index, true, false);
  }
  WriteGridOutputs(potential_evaporation_.index, true, false);
}

// A step is dark when the split marks a night step or the method is neither Penman-Monteith nor
// Wendling. Only a lit step lacking measured radiation or sunshine gets new zenith samples and a
// new transmissivity; transmissivity_ is a member, so other steps pass on the last value computed.
// The amplitude terms are filled only for Penman-Monteith steps over 720 minutes.
verdunstungsmodellklasse::SunOfStep verdunstungsmodellklasse::SunSamples(const DayNightSplit& split, long long day,
                                                                         long long month, long long hour) {
  SunOfStep sun;
  sun.split = split;
  const EvapotranspirationMethod method = settings_.method;
  // Hamon and Haude derive no radiation: their steps count as dark.
  const bool radiation_method =
      method == EvapotranspirationMethod::kPenmanMonteith || method == EvapotranspirationMethod::kWendling;
  sun.dark = split.night_step != 0 || !radiation_method;
  const bool measured = (meteo_.available & kRadiationBit) != 0 && (meteo_.available & kSunshineBit) != 0;
  if (!sun.dark && !measured) {
    // Daylight in hours, one sample per started hour: a 1440-minute step with day fraction 0.5
    // gives 12 h and ceil(11.999) = 12 samples of 1 h, the 0.001 keeping a value a hair above 12
    // from adding a 13th; 60 minutes at 0.3 give one sample of 0.3 h.
    const double daylight = TimeStep / 60 * split.day_fraction;
    const int m = static_cast<int>(std::ceil(daylight - 0.001));
    sun.n_samples = std::clamp(m, 0, static_cast<int>(cos_zenith_.size()) - 1);
    sun.sample_hours = sun.n_samples > 0 ? daylight / sun.n_samples : 0;
    for (int j = 1; j <= sun.n_samples; ++j) {
      // Each sample sits mid-slice, counted from the step start plus the night before sunrise:
      // step end 12 h, shift 0, a 60-minute step, no night before sunrise and one 1-hour sample
      // give 11.5 h.
      const double at = static_cast<double>(hour) + GetHourShift() - TimeStep / 60 + split.night_before_sunrise +
                        sun.sample_hours * (j - 0.5);
      const double elevation = SunPositionAt(static_cast<int>(day), static_cast<int>(month), at).elevation;
      cos_zenith_[static_cast<std::size_t>(j)] = std::cos(kSolarPi / 2 - elevation);
    }
    // A 365-day cosine about tau0 with amplitude tau1, the day of year approximated with months of
    // 30.5 days.
    transmissivity_ =
        settings_.tau0 +
        settings_.tau1 *
            std::cos(((static_cast<double>(month) - 1) * 30.5 + 10 + static_cast<double>(day)) * kTwoPi / 365);
  }
  sun.transmissivity = transmissivity_;
  if (method == EvapotranspirationMethod::kPenmanMonteith && TimeStep > 720) {
    const std::array<double, 14>& a = settings_.amplitude;
    const auto m = static_cast<std::size_t>(month);
    const double x = static_cast<double>(day);
    const ModelDate& date = current_date();
    // a[m] is the month's value, a[0] and a[13] the neighbours of January and December. Up to day
    // 15 the value runs from the previous month's at day -15.5 to this month's at 15, later from
    // this month's at 16 to the next month's at the month's length plus 15; day 1 takes 16.5/30.5
    // of the first span.
    sun.amplitude = day <= 15 ? LinearInterpolation(-15.5, a[m - 1], 15, a[m], x)
                              : LinearInterpolation(16, a[m], DaysInMonth(date.year, date.month) + 15, a[m + 1], x);
    sun.seasonal_share =
        settings_.day_share_variability * std::cos(DayOfYear(date.day, date.month, date.year) / 365.0 * kTwoPi);
  }
  return sun;
}

void verdunstungsmodellklasse::AccumulateSunshineOfDay(const DayNightSplit& split) {
  // By day the cells add up the relative sunshine of each step; at the first step of the
  // night the sum becomes the day's mean, which the night steps use.
  double divisor = 0;
  // More than 5% daylight makes a daylight step. The first of a run sets the count to 1 and falls
  // through with divisor 0, zeroing the own cells' sums before ComputeRow adds this step's
  // sunshine; later ones only count. The first step at or under 5% divides: 4 daylight steps
  // summing 2.4 leave 0.6. Night steps after it change nothing.
  if (split.day_fraction > 0.05) {
    if (accumulating_sunshine_) {
      ++daylight_steps_;
      return;
    }
    accumulating_sunshine_ = true;
    daylight_steps_ = 1;
  } else if (accumulating_sunshine_) {
    accumulating_sunshine_ = false;
    divisor = daylight_steps_;
  } else {
    return;
  }
  GridView ssd = sunshine_of_day_view_;
  const RowRange rows = strip();
  const GridGeometry& g = geometry();
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!OwnCell(r, c)) continue;
      ssd(r, c) = divisor > 0 ? ssd(r, c) / divisor : 0.0;
    }
  }
}

void verdunstungsmodellklasse::ResumeSunshineOfDay() {
  resume_sunshine_of_day_ = false;
  // The steps before this one, latest first, back to the first that was no daylight step
  // (at most a year of them: under the midnight sun the count runs from the start of the
  // earlier run, which the clock cannot tell).
  const ModelDate& now = current_date();
  long long year = now.year;
  long long month = now.month;
  long long day = now.day;
  double end = static_cast<double>(now.hour) + GetHourShift();
  const double step_hours = TimeStep / 60;
  // For a 60-minute step the walk stops after at most 8784 steps.
  const int limit = static_cast<int>(366 * 24 / step_hours);
  int daylight = 0;
  for (int k = 1; k <= limit; ++k) {
    end -= step_hours;
    // An end at or before hour 0 moves to the day before, across months and years: end 0.5 h less
    // a 1-hour step gives -0.5, then 23.5 h of the previous day, and 1 January steps back to the
    // last day of December of the year before.
    while (end <= 0) {
      end += 24;
      if (--day < 1) {
        if (--month < 1) {
          month = 12;
          --year;
        }
        day = DaysInMonth(year, month);
      }
    }
    const DayNightSplit split = tolvo::DayFraction(static_cast<int>(day), static_cast<int>(month), end, 0, TimeStep,
                                                   settings().site);
    if (split.day_fraction <= 0.05) break;
    ++daylight;
  }
  // With any daylight step found, accumulation resumes with that count and the next accumulation
  // adds this step to the sums already in the grid; with none, the next daylight step starts a new
  // run.
  accumulating_sunshine_ = daylight > 0;
  daylight_steps_ = daylight;
}

// Works on the row's zone column range, or the whole row without ranges. Cells not owned, or whose
// response-unit master is nodata, get nodata in every layer and are skipped;
// CopyResponseUnitMasters fills the latter afterwards. Other cells get radiation and cloudiness,
// then potentials by method.
void verdunstungsmodellklasse::ComputeRow(int r, const SunOfStep& sun, long long day, long long month, long long year) {
  const GridGeometry& g = geometry();
  const double nodata = g.nodata_value;
  const ZoneTableView& zones = settings().zones;
  const EvapotranspirationSettings& s = settings_;
  const EvapotranspirationMethod method = s.method;
  const double step = TimeStep;
  const double fday = sun.split.day_fraction;
  const double fnight = sun.split.night_fraction;
  // Open water needs both lake grids and a cell with a positive lake code and positive ponding;
  // such a cell then takes the lake's albedo.
  const bool lakes = !lake_codes_.empty() && !ponding_.empty();
  const MultilayerLanduseTable* multilayer = settings().multilayer_landuse;
  GridView acgr = corrected_radiation_.values.view();
  GridView cloudiness = cloudiness_.values.view();
  GridView ssd = sunshine_of_day_view_;
  GridView pe = potential_evaporation_.values.view();
  GridView real_evaporation = real_evaporation_.values.view();
  GridView snow_evaporation = snow_evaporation_.values.view();
  const int n = n_layers_;

  const ColumnRange columns =
      zones.column_ranges.empty() ? ColumnRange{1, g.ncols} : zones.column_ranges[static_cast<std::size_t>(r)];
  for (int c = columns.first; c <= columns.last; ++c) {
    if (!OwnCell(r, c) || (!hru_masters_.empty() && hru_masters_(r, c) == nodata)) {
      for (Layer& layer : layers_) {
        layer.pot_transpiration.values(r, c) = nodata;
        layer.interception.values(r, c) = nodata;
      }
      continue;
    }
    const double z = elevation_(r, c);
    const double t = meteo_.temperature(r, c);
    const bool open_water = lakes && lake_codes_(r, c) > 0 && ponding_(r, c) > 0;
    const double albedo = open_water ? lake_.albedo : (albedo_.empty() ? 0.0 : albedo_(r, c));

    // Radiation of the step.
    double rg = 0;
    double rns = 0;
    double ratio = 0;
    double sunshine = 0;
    double cloud = 0.5;
    if (sun.dark) {
      sunshine = ssd(r, c);
    } else {
      double r0 = 0;
      // r0 is summed only when the middle sample's zenith cosine exceeds 0.017. Each sample above
      // the horizon adds the solar constant times its hours times the transmissivity to the power
      // p / 1013 / cz, times cz, so a low sun or high pressure lengthens the path through the air.
      if (sun.n_samples > 0 && cos_zenith_[static_cast<std::size_t>(sun.n_samples / 2 + 1)] > 0.017) {
        const double p =
            (meteo_.available & kAirPressureBit) != 0 ? meteo_.air_pressure(r, c) : AirPressureAtElevation(z, t);
        for (int j = 1; j <= sun.n_samples; ++j) {
          const double cz = cos_zenith_[static_cast<std::size_t>(j)];
          // A sample at or below the horizon brings no radiation.
          if (cz > 0) r0 += kSolarConstant * sun.sample_hours * std::pow(sun.transmissivity, p / 1013 / cz) * cz;
        }
      }
      // Measured sunshine gives the ratio; otherwise the measured radiation over r0, held in [0,
      // 1], gives ratio and sunshine. Without sunshine and with r0 = 0 both stay 0.
      if ((meteo_.available & kSunshineBit) != 0) {
        sunshine = meteo_.sunshine(r, c);
        ratio = RadiationRatioFromSunshine(s.radiation, sunshine);
      } else if (r0 > 0) {
        ratio = std::clamp(meteo_.radiation(r, c) / r0, 0.0, 1.0);
        sunshine = SunshineFromRadiationRatio(s.sunshine, s.sunshine_threshold, ratio);
      }
      const std::array<double, 4>& a = s.radiation;
      if ((meteo_.available & kRadiationBit) != 0) {
        rg = meteo_.radiation(r, c);
        // Corrected measured radiation is written back into the meteorological grid, so later
        // readers see the corrected value: a[0] 0.25, sunshine 0.8 and correction 1.1 give a
        // factor 1 + 0.75 * 0.8 * 0.1 = 1.06.
        if (!correction_.empty()) {
          rg *= 1 + (1 - a[0]) * sunshine * (correction_(r, c) - 1);
          meteo_.radiation(r, c) = rg;
        }
      } else if (!correction_.empty()) {
        rg = r0 * (a[0] + correction_(r, c) *
                              (a[1] * sunshine + a[2] * sunshine * sunshine + a[3] * sunshine * sunshine * sunshine));
      } else {
        rg = r0 * ratio;
      }
      ssd(r, c) += sunshine;
      // The cap follows the daylight of the step: 1260 for a 60-minute step wholly in daylight,
      // 15120 for a 1440-minute step with day fraction 0.5.
      rg = std::min(rg, kMaxRadiation * step / 60 * fday);
      rns = (1 - albedo) * rg;
      cloud = Cloudiness(ratio);
    }
    acgr(r, c) = rg;
    cloudiness(r, c) = cloud;
    pe(r, c) = 0;
    real_evaporation(r, c) = 0;
    snow_evaporation(r, c) = 0;

    Layer& total = layers_[0];
    double pot0 = 0;
    switch (method) {
      case EvapotranspirationMethod::kPenmanMonteith: {
        // Long steps split the temperature into day and night values, in place in the
        // meteorological grids: aa 4, day_share 0.6 and seasonal share 0.1 raise the day value by
        // 2.8 and lower the night one by 1.2.
        if (step > 720) {
          const double aa = ratio * sun.amplitude * AmplitudeShareAtElevation(z, s.elevation_length_m);
          meteo_.temperature(r, c) += aa * (s.day_share + sun.seasonal_share);
          meteo_.night_temperature(r, c) -= aa * (1 - s.day_share - sun.seasonal_share);
        }
        double interception0 = 0;
        double soil_total = 0;
        CanopyAccumulators acc;
        double ke = 0.3;
        double leaf_scale = 10;
        if (n > 1) {
          const MultilayerLanduseRecord& record = (*multilayer)[static_cast<int>(landuse0_(r, c))];
          ke = record.GetKExtinct();
          leaf_scale = record.GetLAIScale();
        }
        const auto weather_at = [&](double t_part) {
          PenmanMonteithWeather w;
          w.t_c = t_part;
          w.p_hpa =
              (meteo_.available & kAirPressureBit) != 0 ? meteo_.air_pressure(r, c) : AirPressureAtElevation(z, t_part);
          w.e_hpa = (meteo_.available & kVapourPressureBit) != 0
                        ? meteo_.vapour_pressure(r, c)
                        : SaturationVapourPressure(t_part) * meteo_.humidity(r, c);
          w.wind_ms = meteo_.wind(r, c);
          w.relative_sunshine = sunshine;
          w.net_shortwave = rns;
          w.net_radiation = meteo_.net_radiation ? meteo_.radiation(r, c) : 0;
          w.net_radiation_mode = meteo_.net_radiation;
          w.diffuse_fraction = s.radiation[0];
          return w;
        };
        const PenmanMonteithWeather day_weather = weather_at(meteo_.temperature(r, c));
        const PenmanMonteithWeather night_weather = weather_at(meteo_.night_temperature(r, c));
        // Layers run down from k = 1; one without landuse adds 0. A layer is the bottom when it is
        // the last or the one below has no leaf area.
        for (int k = 1; k <= n; ++k) {
          Layer& layer = layers_[static_cast<std::size_t>(k)];
          if (layer.landuse(r, c) == nodata) {
            layer.pot_transpiration.values(r, c) = 0;
            layer.interception.values(r, c) = 0;
            continue;
          }
          if (k > 1) {
            // A layer absent above has no leaves to add (its leaf area is nodata).
            const double above = layers_[static_cast<std::size_t>(k) - 1].lai(r, c);
            if (above != nodata) acc.leaf_area_above += above;
          }
          CanopyLayer canopy{.lai = layer.lai(r, c),
                             .vcf = layer.vcf(r, c),
                             .rsc_sm = layer.rsc(r, c),
                             .z0_m = layer.z0(r, c),
                             .ri_sm = layer.ri(r, c),
                             .rse_sm = soil_resistance_(r, c),
                             .extinction = ke,
                             .leaf_scale = leaf_scale,
                             .bottom = k == n || layers_[static_cast<std::size_t>(k) + 1].lai(r, c) == nodata};
          if (open_water && canopy.bottom) {
            canopy.lai = canopy.vcf = canopy.rsc_sm = 0;
            canopy.z0_m = lake_.z0_m;
            canopy.open_water = true;
          }
          PenmanMonteithResult night;
          PenmanMonteithResult daylight;
          if (fnight >= kMinPart) night = PenmanMonteithCell(k, canopy, night_weather, {false, fnight, step}, acc);
          if (fday >= kMinPart) daylight = PenmanMonteithCell(k, canopy, day_weather, {true, fday, step}, acc);
          // Transpiration and interception are held at 0 or above, the soil term is not; the soil
          // term joins the total potential and, summed over layers, pe.
          const double pot = std::max(0.0, night.transpiration + daylight.transpiration);
          const double interception = std::max(0.0, night.interception + daylight.interception);
          const double soil = night.soil + daylight.soil;
          layer.pot_transpiration.values(r, c) = pot;
          layer.interception.values(r, c) = interception;
          layer.real_transpiration.values(r, c) = 0;
          soil_total += soil;
          pot0 += pot + soil;
          interception0 += interception;
        }
        pe(r, c) = soil_total;
        total.pot_transpiration.values(r, c) = pot0;
        total.interception.values(r, c) = interception0;
        total.real_transpiration.values(r, c) = 0;
        // Leaves here, past the shared writes below, which would put one value into the total and
        // layer 1.
        continue;
      }
      case EvapotranspirationMethod::kHamon: {
        const auto m = static_cast<std::size_t>(month);
        const double x = static_cast<double>(day);
        // Interpolated like the temperature amplitude, but anchored at days -15 and month length
        // plus 16: day 10 takes 25/30 of the way from the previous month's value to this month's.
        const double pec = day <= 15
                               ? LinearInterpolation(-15, s.pec[m - 1], 15, s.pec[m], x)
                               : LinearInterpolation(16, s.pec[m], DaysInMonth(year, month) + 16, s.pec[m + 1], x);
        pot0 = HamonEvapotranspiration(pec, fday, t, step);
        break;
      }
      case EvapotranspirationMethod::kWendling:
        pot0 = WendlingEvapotranspiration(rg, albedo, s.coast_factor, t, step);
        break;
      case EvapotranspirationMethod::kHaude: {
        double deficit = 0;
        // The deficit comes from measured relative humidity, else from vapour pressure over
        // saturation held in [0, 1]: a ratio of 1.2 gives 0.
        if ((meteo_.available & kHumidityBit) != 0) {
          deficit = 1 - meteo_.humidity(r, c);
        } else {
          const double x = meteo_.vapour_pressure(r, c) / HaudeSaturationVapourPressure(t);
          deficit = x < 0 ? 1 : x > 1 ? 0 : 1 - x;
        }
        pot0 = HaudeEvapotranspiration(s.fh[static_cast<std::size_t>(month)], t, deficit, step);
        break;
      }
    }
    // The other methods give one value, held at 0 or above, written as potential transpiration and
    // interception of the total and of layer 1; other layers keep theirs.
    pot0 = std::max(0.0, pot0);
    Layer& first = layers_[1];
    total.pot_transpiration.values(r, c) = pot0;
    total.interception.values(r, c) = pot0;
    total.real_transpiration.values(r, c) = 0;
    first.real_transpiration.values(r, c) = 0;
    first.pot_transpiration.values(r, c) = pot0;
    first.interception.values(r, c) = pot0;
  }
}

// Views of each layer's potential transpiration and interception, then potential evaporation,
// corrected radiation and cloudiness; this one list is the source of the exchange and the target
// of the copy.
void verdunstungsmodellklasse::CopyResponseUnitMasters() {
  if (hru_masters_.empty()) return;
  std::vector<GridView> copied;
  for (Layer& layer : layers_) {
    copied.insert(copied.end(), {layer.pot_transpiration.values.view(), layer.interception.values.view()});
  }
  for (OwnGrid* grid : {&potential_evaporation_, &corrected_radiation_, &cloudiness_}) {
    copied.push_back(grid->values.view());
  }
  CopyResponseUnitMasters(copied);
}

void verdunstungsmodellklasse::CopyResponseUnitMasters(std::span<const GridView> copied) {
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  const std::vector<HruRecord>& units = *settings().hrus;
  const std::vector<ConstGridView> sources(copied.begin(), copied.end());
  ResponseUnitMasterValues& masters = hru_master_values_;
  // Exchange gets the units, the grids and the own-cell test; own cells whose master is nodata
  // then take their unit's values through CopyTo.
  masters.Exchange(context(), units, sources, {}, [&](int r, int c) { return OwnCell(r, c); });
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!OwnCell(r, c) || hru_masters_(r, c) != g.nodata_value) continue;
      const double unit = hru_units_(r, c);
      // Units run from 1 to below the list's size: with 5 entries only 1 to 4 pass. The negated
      // test also rejects NaN; a fraction is cut off by the cast.
      if (!(unit >= 1 && unit < static_cast<double>(units.size()))) {
        log() << "FATAL: " << name() << ": the hydrologic response unit " << unit << " of cell (" << r << ", " << c
              << ") is not in the list of response units"
              << "[end-entry]";
        RaiseError(kUnknownResponseUnit);
      }
      masters.CopyTo(static_cast<std::size_t>(unit), r, c, copied);
    }
  }
}

// Adds each own cell's values, in the zone its zone-grid code maps to, to the statistics opened
// for the step. Layers are added only for Penman-Monteith, where a layer absent in a cell adds 0
// rather than its value.
void verdunstungsmodellklasse::AddStatistics() {
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  const ZoneTableView& zones = settings().zones;
  const ConstGridView zone = (*grids()).zone_grid().values;
  const bool layered = settings_.method == EvapotranspirationMethod::kPenmanMonteith;
  for (int r = rows.first; r <= rows.last; ++r) {
    const ColumnRange columns =
        zones.column_ranges.empty() ? ColumnRange{1, g.ncols} : zones.column_ranges[static_cast<std::size_t>(r)];
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnCell(r, c)) continue;
      const int index = zone_index_of(zones.code_index, zone(r, c));
      const auto add = [&](OwnGrid& grid, double value) { grid.statistic->AddValue(r, c, index, value, 1); };
      if (layered) {
        for (int k = 1; k <= n_layers_; ++k) {
          Layer& layer = layers_[static_cast<std::size_t>(k)];
          const bool present = layer.landuse(r, c) != g.nodata_value;
          add(layer.pot_transpiration, present ? layer.pot_transpiration.values(r, c) : 0.0);
          add(layer.interception, present ? layer.interception.values(r, c) : 0.0);
        }
      }
      add(layers_[0].pot_transpiration, layers_[0].pot_transpiration.values(r, c));
      add(layers_[0].interception, layers_[0].interception.values(r, c));
      add(potential_evaporation_, potential_evaporation_.values(r, c));
      add(corrected_radiation_, corrected_radiation_.values(r, c));
      add(cloudiness_, cloudiness_.values(r, c));
    }
  }
}

}  // namespace tolvo
