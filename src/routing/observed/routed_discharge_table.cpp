/*
 * Keeps a routstatistic table of routed discharge per sub-basin. Create builds the table over a
 * copy of the sub-basins' zone records. WriteHeader labels the table and fixes the unit that
 * InUnit converts into. Each step, WriteRow sums discharge into those records, and
 * EnterObservations fills the table's observed-value entry. Create must run first, because every
 * method except FlushRows and Release dereferences the table without a check; Release ends it.
 */
#include "routing/observed/routed_discharge_table.h"

namespace tolvo {

void RoutedDischargeTable::Create(DiagnosticsLog& log, const RankedZones& subbasins,
                                  std::span<const double> relative_area, int code, std::string& file,
                                  const std::string& output_directory, std::span<const int> output_list) {
  // WriteRow adds each step's discharge to this member copy, not to the caller's records.
  zones_ = subbasins.zones;
  table_ = std::make_unique<routstatistic>(log, ConstGridView{}, 1, 1, zones_, relative_area, subbasins.zone_count,
                                           code, 5, file, output_directory, output_list);
}

namespace {

const char* QuantityOf(DischargeUnit unit) {
  switch (unit) {
    case DischargeUnit::kMillimetres: return "routed discharge [mm per subbasin] ";
    case DischargeUnit::kCubicMetresPerSecond: return "routed discharge [ m3 per sec ] ";
    case DischargeUnit::kUnknown: return "routed discharge (unknown measure)";
  }
  // Reached only for a value outside the three enumerators, which the switch does not match.
  return "routed discharge (unknown measure)";
}

}  // namespace

void RoutedDischargeTable::WriteHeader(DischargeUnit unit, StatisticsRegistry& registry) {
  // InUnit reads the stored unit, so a conversion made before this call uses the default
  // millimetres unless set_unit was called.
  unit_ = unit;
  table_->WriteHeader(QuantityOf(unit), "routing_model", registry, StatisticsRegistry::kCapacity);
}

double RoutedDischargeTable::InUnit(double q_mm, const AreaShares& abfrel, int i, double dt_min) const {
  const std::size_t si = static_cast<std::size_t>(i);
  // Every unit except m3/s, kUnknown included, passes the millimetre value through unchanged.
  if (unit_ != DischargeUnit::kCubicMetresPerSecond) return q_mm;
  // Multiplies by sub-basin i's area share and entry 0 of relative_area, then divides by the step
  // length and by the sub-basin's scale.
  return q_mm * abfrel.relative_area[si] * abfrel.relative_area[0] * 16.6666667 / dt_min / abfrel.scale[si];
}

void RoutedDischargeTable::EnterObservations(const ObservedRing& ring, std::span<const int> gauge_columns,
                                             const RankedZones& subbasins, std::span<const int> output_list) {
  const StatisticsMode mode = table_->mode();
  // Zone modes register every sub-basin. Listed modes register only the sub-basin whose zone value
  // equals the first entry of output_list. Any other mode registers none.
  const bool all_zones = mode == StatisticsMode::ZoneMeans || mode == StatisticsMode::ZoneSums;
  const bool listed = mode == StatisticsMode::ListedMeans || mode == StatisticsMode::ListedSums;
  std::span<double> observed_entry = table_->observed_values();
  for (int i = 1; i <= subbasins.zone_count; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    // The gauge column is taken at index si, from 1 upward; a column of 0 or below means no gauge
    // and enters 0.
    const int column = gauge_columns[si];
    const bool registered =
        all_zones || (listed && !output_list.empty() && subbasins.zones[si].zonenwert == output_list.front());
    // This step's observation: the table stamps the entry with this step's date.
    if (registered && si < observed_entry.size()) observed_entry[si] = column > 0 ? ring.current(column) : 0.0;
  }
}

void RoutedDischargeTable::WriteGoodnessOfFit(const ObservedDischarge& observed) {
  // The false fit sums are passed first, then the true ones; both pointers are dereferenced and
  // must not be null.
  table_->WriteGoodnessOfFit(*observed.fit_sums(false), *observed.fit_sums(true));
}

void RoutedDischargeTable::FlushRows() {
  // The null check lets FlushRows and Release be called before Create or again after Release.
  if (table_ != nullptr) table_->FlushRows();
}

void RoutedDischargeTable::Release() {
  if (table_ != nullptr) table_->Release();
  table_.reset();
}

}  // namespace tolvo
