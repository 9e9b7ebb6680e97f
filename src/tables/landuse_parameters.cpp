// Land-use parameters by date: the day of year, the altitude shift of the fixpoint days,
// interpolation between fixpoints (or between the per-cell fixpoint days of dynamic
// phenology), the monthly form of one-line entries, the vegetation-period tests and the
// n-factor. Every operation is const and keeps its working values on the stack; none
// logs or throws, so that parallel loops may call them, and a failure comes back in the
// result for the caller to report once the loop is over.

#include <algorithm>
#include <array>
#include <cmath>

#include "framework/date.h"
#include "framework/error_code.h"
#include "tables/landuse_record.h"

namespace tolvo {

namespace {

// y at x on the line through (x0, y0) and (x1, y1); y0 when x0 equals x1.
double Interpolate(double x0, double y0, double x1, double y1, double x) {
  // Equal x values would divide by zero, so the left value is taken instead; two fixpoints on the
  // same day give the earlier one's value.
  if (x1 == x0) return y0;
  // Each end is weighted by the distance to the other: for (100, 2), (200, 4) and x = 150 both
  // weights are 50/100, giving 3. An x outside the two points is extended along the same line.
  return y0 * (x1 - x) / (x1 - x0) + y1 * (x - x0) / (x1 - x0);
}

// Days of the months of a year: position 0 is December of the previous year.
std::array<int, 13> MonthLengths(int year) {
  std::array<int, 13> lengths{};
  // December has 31 days in every year, so position 0 needs no year; positions 1..12 follow the
  // given year, leap February included.
  lengths[0] = 31;
  for (int m = 1; m <= 12; ++m) lengths[m] = DaysInMonth(year, m);
  return lengths;
}

// A shift in days from a real number, truncated toward zero; values no day can reach
// (including not-a-number) become a shift that fails every range check.
long long TruncatedDays(double x) {
  constexpr double kFar = 1.0e6;
  // The negated test catches not-a-number as well as magnitudes of a million or more. Each becomes
  // +1000000 whatever its sign, which lies above 366 and so fails CheckFixpointDays.
  if (!(std::fabs(x) < kFar)) return static_cast<long long>(kFar);
  // Truncation goes toward zero: 2.7 gives 2 and -2.7 gives -2.
  return static_cast<long long>(std::trunc(x));
}

bool HasDynamicStart(LanduseMethod method) {
  // DynamicPhenology_4 is also in HasCellFixpointDays, so it has both a per-cell start day and
  // per-cell fixpoint days; DynamicPhenology_3 has only the fixpoint days.
  return method == LanduseMethod::DynamicPhenology_1 || method == LanduseMethod::DynamicPhenology_2 ||
         method == LanduseMethod::DynamicPhenology_4;
}

bool HasCellFixpointDays(LanduseMethod method) {
  return method == LanduseMethod::DynamicPhenology_3 || method == LanduseMethod::DynamicPhenology_4;
}

// The upper index u of a cell's fixpoint days q[0..] for day d: 1 before the first
// reached fixpoint, else the first u >= 2 with d < q[u], u = last, or q[u] unreached.
int CellUpperIndex(std::span<const double> q, int last, double d) {
  // An unreached fixpoint holds a day <= 0. So when the first one is unreached, or the cell has a
  // single fixpoint, the search stops at 1.
  if (d < q[1] || last <= 1 || q[1] <= 0) return 1;
  int u = 2;
  while (!(d < q[u] || u == last || q[u] <= 0)) ++u;
  return u;
}

// The entry of a failed date operation; only a fixpoint day out of range has one.
void LogFailure(DiagnosticsLog& log, const LanduseValue& failed) {
  // Other failure codes carry no day or fixpoint; they log nothing here and are reported only by
  // the raised code.
  if (failed.code != kFixpointDayRange) return;
  log << "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of " << failed.day << " for fix point "
      << failed.fixpoint << " (JD should be between 1 and 366)"
      << "[end-entry]";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Day of year and fixpoint search

LanduseValue LanduseRecord::DayOfYear(int day, int month, int year) {
  // The month is checked before the loop so that a bad month never reaches DaysInMonth.
  if (month < 1 || month > 12) return {.code = kJulianDayOverflow};
  long long jd = day;
  // The lengths of the full months before this one are added to the day: 1 March of a leap year
  // gives 31 + 29 + 1 = 61.
  for (int m = 1; m < month; ++m) jd += DaysInMonth(year, m);
  // Day 0 passes; a negative day or a total above 366 comes back as a code in the result.
  if (jd > 366 || jd < 0) return {.code = kJulianDayOverflow};
  return {.value = static_cast<double>(jd)};
}

int LanduseRecord::JulianDay(int day, int month, int year) {
  const LanduseValue jd = DayOfYear(day, month, year);
  // Unlike DayOfYear, a bad date raises here instead of being returned.
  if (!jd.ok()) RaiseError(jd.code);
  return static_cast<int>(jd.value);
}

bool LanduseRecord::DynamicStart() const { return HasDynamicStart(method) && startFixpoint >= 1; }

int LanduseRecord::CorrectedFixpointDay(int k, int start_day, double altitude) const {
  // Fixpoint 0 is the last fixpoint moved back one year, without altitude shift. With count = 4
  // and JulDays[4] = 330 it lies on day -36, so values before the first fixpoint run from the
  // previous year's last one.
  if (k == 0) return JulDays[static_cast<std::size_t>(count)] - 366;
  if (DynamicStart()) {
    // With a dynamic start, the start fixpoint is the cell's start day. The next fixpoint is read
    // as an offset in days from it, not as a day of the year, and neither is shifted by altitude.
    if (k == startFixpoint) return start_day;
    if (k == startFixpoint + 1) return start_day + JulDays[static_cast<std::size_t>(k)];
  }
  // Other fixpoints move by AltDep days per metre above the reference altitude, truncated. JulDays
  // 120 with AltDep 0.05 at 500 m above the reference gives 145.
  const long long day = JulDays[static_cast<std::size_t>(k)] +
                        TruncatedDays(AltDep[static_cast<std::size_t>(k)] * (altitude - kFixpointReferenceAltitude));
  return static_cast<int>(std::clamp<long long>(day, -1000000, 1000000));
}

LanduseValue LanduseRecord::CheckFixpointDays(int start_day, double altitude) const {
  // Fixpoint 0 is not checked. Each of 1..count must lie in -1..366, and the first that does not
  // is returned with its day and number for LogFailure.
  for (int k = 1; k <= count; ++k) {
    const int day = CorrectedFixpointDay(k, start_day, altitude);
    if (day < -1 || day > 366) return {.code = kFixpointDayRange, .day = day, .fixpoint = k};
  }
  return {};
}

int LanduseRecord::CorrectedFixpointInterval(int jd, int start_day, double altitude) const {
  for (int k = 1; k <= count; ++k) {
    const int day = CorrectedFixpointDay(k, start_day, altitude);
    // The first fixpoint on or after jd bounds the interval from above, as does one with a
    // negative (unreached) day. With days 60, 120, 300 and jd = 150 the result is 3.
    if (day >= jd || day < 0) return k;
  }
  // count + 1 means jd lies after the last fixpoint; callers wrap it into the next year.
  return count + 1;
}

void RaiseLanduseFailure(DiagnosticsLog& log, const LanduseValue& failed) {
  // The operations only return a failure; this logs its entry once and then raises the code.
  LogFailure(log, failed);
  RaiseError(failed.code);
}

void LanduseRecord::RaiseRootDepthFailure(DiagnosticsLog& log, const LanduseValue& failed, int jd, int layer, int r,
                                          int c, double altitude) const {
  LogFailure(log, failed);
  // The cell's coordinates, layer, altitude, day, code and fallback start day follow the fixpoint
  // entry, which locates the failing cell.
  log << "FATAL: Coordinates: i=" << r << ", j=" << c << "\nLayer=" << layer << "\nAltitude=" << altitude
      << "m\nJulday=" << jd << "\nLanduse Code=" << GetCode() << "\nTStart=" << fallbackStartDay << "[end-entry]";
  RaiseError(failed.code);
}

bool LanduseRecord::UsesCellFixpointDays(int layer) const {
  // Both the method and a non-empty stack for the layer are needed; otherwise the fixed fixpoint
  // days with altitude shift apply.
  return HasCellFixpointDays(method) && layer >= 0 && static_cast<std::size_t>(layer) < cellFixpointDays.size() &&
         !cellFixpointDays[static_cast<std::size_t>(layer)].empty();
}

int LanduseRecord::StartDayOf(int layer, int r, int c) const {
  // The result is -1 without a dynamic-start method or a start-day grid for the layer. With a
  // dynamic start, the start fixpoint then lies on day -1: CheckFixpointDays allows it and
  // CorrectedFixpointInterval treats it as unreached.
  if (!HasDynamicStart(method) || layer < 0 || static_cast<std::size_t>(layer) >= cellPhenoStart.size() ||
      cellPhenoStart[static_cast<std::size_t>(layer)].empty()) {
    return -1;
  }
  // The cell's start day is truncated and clamped the same way as the altitude shift.
  const long long start = TruncatedDays(cellPhenoStart[static_cast<std::size_t>(layer)](r, c));
  return static_cast<int>(std::clamp<long long>(start, -1000000, 1000000));
}

// ---------------------------------------------------------------------------------------
// Values

LanduseValue LanduseRecord::ValueAtJulianDay(std::span<const double> table, int jd, int layer, int r, int c,
                                             double altitude) const {
  // Header and unread entries hold no fixpoints; neither do absent tables.
  if (count < 1 || table.size() < static_cast<std::size_t>(count) + 1) return {.value = kNotGiven};
  // Per-cell fixpoint days are used as they stand, without the range check or altitude shift of
  // the fixed days.
  if (UsesCellFixpointDays(layer)) return {.value = ValueFromCellDays(table, jd, layer, r, c)};
  const int start_day = StartDayOf(layer, r, c);
  // One fixpoint day out of range fails the whole value before any interpolation.
  if (const LanduseValue check = CheckFixpointDays(start_day, altitude); !check.ok()) return check;
  int g = CorrectedFixpointInterval(jd, start_day, altitude);
  double d = jd;
  if (g > count) {  // after the last fixpoint: towards the first one of the next year
    // Moving back one year places d between fixpoint 0 and fixpoint 1. At the reference altitude,
    // with days 60, 120, 300 and jd = 340, d = -26 lies between -66 and 60.
    g = 1;
    d = jd - 366;
  }
  // Until the phenology starts, the value stays at the fixpoint before the placeholder.
  if (HasDynamicStart(method) && g == startFixpoint) return {.value = table[static_cast<std::size_t>(g) - 1]};
  // The value is linear in d between the corrected days of fixpoints g-1 and g, with table[g-1]
  // and table[g] as their values.
  return {.value = Interpolate(CorrectedFixpointDay(g - 1, start_day, altitude), table[static_cast<std::size_t>(g) - 1],
                               CorrectedFixpointDay(g, start_day, altitude), table[static_cast<std::size_t>(g)], d)};
}

double LanduseRecord::ValueFromCellDays(std::span<const double> table, int jd, int layer, int r, int c) const {
  // Level k is the cell's day of fixpoint k; level 0 is also the lower end of the forcing-sum line
  // below.
  const std::span<const double> q = cellFixpointDays[static_cast<std::size_t>(layer)].levels(r, c);
  // A stack shorter than count limits the fixpoints used; one with fewer than two levels gives no
  // value.
  const int last = std::min(count, static_cast<int>(q.size()) - 1);
  if (last < 1) return kNotGiven;
  const double d = jd;
  const int u = CellUpperIndex(q, last, d);
  const double below = table[static_cast<std::size_t>(u) - 1];
  const double above = table[static_cast<std::size_t>(u)];
  // The forcing-sum line applies only to DynamicPhenology_3, with a positive threshold at u and a
  // forcing-sum grid for the layer.
  if (method == LanduseMethod::DynamicPhenology_3 && ForcingThreshold[static_cast<std::size_t>(u)] > 0 &&
      static_cast<std::size_t>(layer) < cellForcingSum.size() &&
      !cellForcingSum[static_cast<std::size_t>(layer)].empty()) {
    // The value follows the cell's forcing sum from the threshold reached last.
    const double forcing = cellForcingSum[static_cast<std::size_t>(layer)](r, c);
    return Interpolate(q[0], below, ForcingThreshold[static_cast<std::size_t>(u)], above, forcing);
  }
  // A fixpoint the cell has not reached yet has no day: the value holds at the last
  // reached fixpoint instead of running away from it on a line through a day <= 0.
  if (q[static_cast<std::size_t>(u)] <= 0) return below;
  // Otherwise the value is linear in the day between the cell's days of fixpoints u-1 and u.
  return Interpolate(q[static_cast<std::size_t>(u) - 1], below, q[static_cast<std::size_t>(u)], above, d);
}

LanduseValue LanduseRecord::MonthlyValue(std::span<const double> table, int day, int month, int year) const {
  // The month is checked before the table size, so a bad month fails even with a short table.
  if (month - 1 < 0 || month - 1 > 11) return {.code = kMonthRange};
  // Fourteen values are needed: position 0 stands for December of the previous year, 1..12 for
  // this year's months, and 13 follows December.
  if (table.size() < 14) return {.value = kNotGiven};
  const std::array<int, 13> lengths = MonthLengths(year);
  // Each monthly value stands on day 15 of its month.
  int m = month;
  int d = day;
  // Before the 15th, the interval starts on the previous month's 15th, and d counts from that
  // month's start. 10 March 2021 gives m = 2 and d = 10 - 1 + 28 = 37.
  if (day <= 14) {
    m = month - 1;
    d = day - 1 + lengths[static_cast<std::size_t>(month) - 1];
  }
  const int length = lengths[static_cast<std::size_t>(month)];
  const double here = table[static_cast<std::size_t>(m)];
  if (length == 0) return {.value = here};
  // The divisor is this month's length, so the two weights sum to 1. On 10 March 2021 they are
  // 9/31 for February and 22/31 for March; on 20 March, 26/31 for March and 5/31 for April.
  return {.value = here * (length + 15 - d) / length + table[static_cast<std::size_t>(m) + 1] * (d - 15) / length};
}

LanduseValue LanduseRecord::ValueAtDate(std::span<const double> table, int day, int month, int year, int layer,
                                        double altitude, int r, int c) const {
  const LanduseValue jd = DayOfYear(day, month, year);
  if (!jd.ok()) return jd;
  return ValueAtJulianDay(table, static_cast<int>(jd.value), layer, r, c, altitude);
}

LanduseValue LanduseRecord::ResistanceAt(std::span<const double> table, int day, int month, int year, int layer,
                                         double altitude, int r, int c) const {
  // Only the three resistances take the monthly form; every other parameter interpolates fixpoints
  // whatever the method.
  if (method == LanduseMethod::MonthlyValues) return MonthlyValue(table, day, month, year);
  return ValueAtDate(table, day, month, year, layer, altitude, r, c);
}

LanduseValue LanduseRecord::CanopyResistanceAt(int day, int month, int year, int layer, double altitude, int r,
                                               int c) const {
  return ResistanceAt(rsc, day, month, year, layer, altitude, r, c);
}
LanduseValue LanduseRecord::InterceptionResistanceAt(int day, int month, int year, int layer, double altitude, int r,
                                                     int c) const {
  return ResistanceAt(rs_interception, day, month, year, layer, altitude, r, c);
}
LanduseValue LanduseRecord::EvaporationResistanceAt(int day, int month, int year, int layer, double altitude, int r,
                                                    int c) const {
  return ResistanceAt(rs_evaporation, day, month, year, layer, altitude, r, c);
}
LanduseValue LanduseRecord::RoughnessLengthAt(int day, int month, int year, int layer, double altitude, int r,
                                              int c) const {
  return ValueAtDate(Z0, day, month, year, layer, altitude, r, c);
}
LanduseValue LanduseRecord::LeafAreaIndexAt(int day, int month, int year, int layer, double altitude, int r,
                                            int c) const {
  return ValueAtDate(LAI, day, month, year, layer, altitude, r, c);
}
LanduseValue LanduseRecord::VegetationCoverAt(int day, int month, int year, int layer, double altitude, int r,
                                              int c) const {
  return ValueAtDate(VCF, day, month, year, layer, altitude, r, c);
}
LanduseValue LanduseRecord::RootDepthAt(int day, int month, int year, int layer, double altitude, int r, int c) const {
  return ValueAtDate(RootDepth, day, month, year, layer, altitude, r, c);
}
LanduseValue LanduseRecord::AlbedoAt(int day, int month, int year, int layer, double altitude, int r, int c) const {
  return ValueAtDate(Albedo, day, month, year, layer, altitude, r, c);
}
LanduseValue LanduseRecord::StemDiameterAt(int day, int month, int year, int layer, double altitude, int r,
                                           int c) const {
  return ValueAtDate(SR_StemDiameter, day, month, year, layer, altitude, r, c);
}
LanduseValue LanduseRecord::ResidueCoverAt(int day, int month, int year, int layer, double altitude, int r,
                                           int c) const {
  return ValueAtDate(SR_ResidCovrg, day, month, year, layer, altitude, r, c);
}

// The day-of-year forms skip the date conversion and its failure, so jd must already be a day of
// the year.
LanduseValue LanduseRecord::CanopyResistanceAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  return ValueAtJulianDay(rsc, jd, layer, r, c, altitude);
}
LanduseValue LanduseRecord::InterceptionResistanceAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  return ValueAtJulianDay(rs_interception, jd, layer, r, c, altitude);
}
LanduseValue LanduseRecord::EvaporationResistanceAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  return ValueAtJulianDay(rs_evaporation, jd, layer, r, c, altitude);
}
LanduseValue LanduseRecord::RoughnessLengthAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  return ValueAtJulianDay(Z0, jd, layer, r, c, altitude);
}
LanduseValue LanduseRecord::LeafAreaIndexAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  return ValueAtJulianDay(LAI, jd, layer, r, c, altitude);
}
LanduseValue LanduseRecord::VegetationCoverAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  return ValueAtJulianDay(VCF, jd, layer, r, c, altitude);
}
LanduseValue LanduseRecord::RootDepthAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  return ValueAtJulianDay(RootDepth, jd, layer, r, c, altitude);
}
LanduseValue LanduseRecord::AlbedoAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  return ValueAtJulianDay(Albedo, jd, layer, r, c, altitude);
}
LanduseValue LanduseRecord::StemDiameterAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  return ValueAtJulianDay(SR_StemDiameter, jd, layer, r, c, altitude);
}
LanduseValue LanduseRecord::ResidueCoverAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  return ValueAtJulianDay(SR_ResidCovrg, jd, layer, r, c, altitude);
}

// ---------------------------------------------------------------------------------------
// Vegetation period of the balance

LanduseValue LanduseRecord::VegetationStartAt(int day, int month, int year, int layer, double altitude, int r,
                                              int c) const {
  const LanduseValue jd = DayOfYear(day, month, year);
  return jd.ok() ? VegetationStartAtJulianDay(static_cast<int>(jd.value), layer, r, c, altitude) : jd;
}

LanduseValue LanduseRecord::VegetationStopAt(int day, int month, int year, int layer, double altitude, int r,
                                             int c) const {
  const LanduseValue jd = DayOfYear(day, month, year);
  return jd.ok() ? VegetationStopAtJulianDay(static_cast<int>(jd.value), layer, r, c, altitude) : jd;
}

LanduseValue LanduseRecord::VegetationStartAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  const int start = StartVegetationPeriodForBalance;
  const int stop = StopVegetationPeriodForBalance;
  // A start of 0 reports 0 on every day; an entry without fixpoints reports -1.
  if (start == 0) return {.value = 0};
  if (count < 1) return {.value = -1};
  const double d = jd;
  // Fixpoint k is in the period when k >= start and, unless stop < start, k < stop. Start 2 with
  // stop 4 admits 2 and 3; start 3 with stop 1 admits every k from 3.
  const auto in_period = [start, stop](int k) { return k >= start && (k < stop || stop < start); };
  if (UsesCellFixpointDays(layer)) {
    const std::span<const double> q = cellFixpointDays[static_cast<std::size_t>(layer)].levels(r, c);
    const int last = std::min(count, static_cast<int>(q.size()) - 1);
    if (last < 1) return {.value = -1};
    const int lower = CellUpperIndex(q, last, d) - 1;
    // On the cell path, every day on or after the cell's day of the fixpoint before the upper one
    // is marked while that fixpoint is in the period.
    return {.value = in_period(lower) && d >= q[static_cast<std::size_t>(lower)] ? d : -1};
  }
  const int start_day = StartDayOf(layer, r, c);
  if (const LanduseValue check = CheckFixpointDays(start_day, altitude); !check.ok()) return check;
  int g = CorrectedFixpointInterval(jd, start_day, altitude);
  double x = d;
  if (g > count) {
    g = 1;
    x = d - 366;
  }
  const int fixpoint_day = CorrectedFixpointDay(g, start_day, altitude);
  // With fixed days, only a day equal to a fixpoint day in the period is marked. Days 60, 120, 300
  // with start 2: jd 120 gives 120, while jd 121 gives g = 3, whose day 300 lies later, so -1. A
  // wrapped x is negative, so it never matches.
  return {.value = in_period(g) && fixpoint_day <= x && fixpoint_day > 0 ? d : -1};
}

LanduseValue LanduseRecord::VegetationStopAtJulianDay(int jd, int layer, int r, int c, double altitude) const {
  const int stop = StopVegetationPeriodForBalance;
  // A stop of 0 reports 0 on every day.
  if (stop == 0) return {.value = 0};
  if (count < 1) return {.value = -1};
  const double d = jd;
  if (UsesCellFixpointDays(layer)) {
    const std::span<const double> q = cellFixpointDays[static_cast<std::size_t>(layer)].levels(r, c);
    const int last = std::min(count, static_cast<int>(q.size()) - 1);
    if (last < 1 || d < q[1] || last <= 1 || q[1] <= 0) return {.value = -1};
    int lower = 1;
    // lower ends on the last reached fixpoint on or before d, at most last - 1.
    while (lower + 1 < last && d >= q[static_cast<std::size_t>(lower) + 1] &&
           q[static_cast<std::size_t>(lower) + 1] > 0) {
      ++lower;
    }
    // Only the day equal to the cell's day of the stop fixpoint is marked.
    return {.value = lower == stop && d == q[static_cast<std::size_t>(stop)] ? d : -1};
  }
  const int start_day = StartDayOf(layer, r, c);
  if (const LanduseValue check = CheckFixpointDays(start_day, altitude); !check.ok()) return check;
  int g = CorrectedFixpointInterval(jd, start_day, altitude);
  double x = d;
  if (g > count) {
    g = 1;
    x = d - 366;
  }
  // With the stop fixpoint on day 300, jd 300 gives g = 3 and x = 300, so 300. After the year wrap
  // g is 1, which only a stop of 1 can match.
  return {.value = g == stop && x == CorrectedFixpointDay(stop, start_day, altitude) ? d : -1};
}

// ---------------------------------------------------------------------------------------
// n-factor and phenology start

LanduseValue LanduseRecord::NFactorAt(int day, int month, int year) const {
  const LanduseValue jd = DayOfYear(day, month, year);
  return jd.ok() ? NFactorAtJulianDay(static_cast<int>(jd.value)) : jd;
}

LanduseValue LanduseRecord::NFactorAtJulianDay(int jd) const {
  if (count < 1 || nFactor.size() < static_cast<std::size_t>(count) + 1) return {.value = kNotGiven};
  // The n-factor uses the fixpoint days as read, with no altitude shift, dynamic start or per-cell
  // days.
  const auto day = [this](int k) { return static_cast<double>(JulDays[static_cast<std::size_t>(k)]); };
  const auto value = [this](int k) { return nFactor[static_cast<std::size_t>(k)]; };
  const double d = jd;
  // Up to fixpoint 1's day, or when that day is negative, the line from fixpoint 0 (JulDays[0] as
  // read) to fixpoint 1 applies.
  if (d <= day(1) || day(1) < 0) return {.value = Interpolate(day(0), value(0), day(1), value(1), d)};
  for (int k = 2; k <= count; ++k) {
    // With days 60, 120, 300 and jd 90, the loop stops at k = 2 and returns the mean of values 1
    // and 2.
    if (day(k) >= d || day(k) < 0) return {.value = Interpolate(day(k - 1), value(k - 1), day(k), value(k), d)};
  }
  // After the last fixpoint, the day moves back one year onto the line of fixpoints 0 and 1.
  return {.value = Interpolate(day(0), value(0), day(1), value(1), d - 366)};
}

void LanduseRecord::InitPhenologyStart(int day, int month, int year) {
  if (!HasDynamicStart(method)) return;
  // The flag is set for every dynamic-start entry, whether or not the fallback changes.
  phenologyFlag = true;
  const int jd = JulianDay(day, month, year);
  // When the model starts after maxStartJDforDP1, the fallback start day is set so that the
  // following fixpoint, an offset from the start, lands on that maximum. A maximum of 150 with an
  // offset of 30 gives 120.
  if (jd > phenology.maxStartJDforDP1 && count >= 1) {
    // The clamp keeps the index within the table when the start fixpoint is the last one.
    const int after_start = std::clamp(startFixpoint + 1, 0, count);
    fallbackStartDay = phenology.maxStartJDforDP1 - JulDays[static_cast<std::size_t>(after_start)];
  }
}

}  // namespace tolvo
