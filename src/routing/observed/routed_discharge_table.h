#pragma once
// The routed-discharge table of the discharge routing: one row per output interval with
// the routed discharge of every sub-basin, in millimetres per step over the area its
// outlet drains (unit 0) or in m3/s (unit 1); with an observed-discharge file, the step's
// observations in the registry entry beside the table and, at the end of a run, the
// goodness-of-fit blocks.
//
// Owns the table, its zone records (process 0 alone fills them, so nothing is reduced)
// and the unit. Reads and writes no grid. Lives on the routing process only.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/rout_statistic.h"
#include "framework/statistics_registry.h"
#include "framework/teilmodellklasse.h"
#include "routing/observed/observed_discharge.h"
#include "routing/routing_arrays.h"

namespace tolvo {

// The unit of the routed discharge as "[output_interval]" gives it: 0 millimetres per step
// over the area a sub-basin's outlet drains, 1 m3/s; any other code is written unconverted
// under a header that names no measure.
enum class DischargeUnit { kMillimetres, kCubicMetresPerSecond, kUnknown };
inline DischargeUnit DischargeUnitOf(int code) {
  return code == 0   ? DischargeUnit::kMillimetres
         : code == 1 ? DischargeUnit::kCubicMetresPerSecond
                     : DischargeUnit::kUnknown;
}

class RoutedDischargeTable {
 public:
  // The table of `file` with `code` for the sub-basins of `subbasins`; its header shows
  // the area shares of `relative_area`. The table completes `file` with the output
  // directory. Its header comes with WriteHeader.
  void Create(DiagnosticsLog& log, const RankedZones& subbasins, std::span<const double> relative_area, int code,
              std::string& file, const std::string& output_directory, std::span<const int> output_list);
  // Writes the header, which names the unit.
  void WriteHeader(DischargeUnit unit, StatisticsRegistry& registry);
  DischargeUnit unit() const { return unit_; }
  void set_unit(DischargeUnit unit) { unit_ = unit; }

  // Routed discharge q [routing mm] of sub-basin i in the table's unit: in m3/s over the
  // share of the basin area its outlet drains, over the step dt [min].
  double InUnit(double q_mm, const AreaShares& abfrel, int i, double dt_min) const;
  // The step's observation of every sub-basin the table registers (the gauge's current
  // value, 0 without a gauge) into the registry entry of the observed discharge.
  void EnterObservations(const ObservedRing& ring, std::span<const int> gauge_columns, const RankedZones& subbasins,
                         std::span<const int> output_list);
  // One step: the discharge `in_unit(i)` of every sub-basin 1..n.
  template <typename InUnitOf>
  void WriteRow(int n_subbasins, long long year, long long month, long long day, long long hour, InUnitOf&& in_unit);
  // Appends the goodness-of-fit blocks of `observed`'s fit sums.
  void WriteGoodnessOfFit(const ObservedDischarge& observed);
  void FlushRows();
  // Writes the remaining rows and releases the table.
  void Release();
  bool exists() const { return table_ != nullptr; }

 private:
  std::vector<ZoneRecord> zones_;
  std::unique_ptr<routstatistic> table_;
  DischargeUnit unit_ = DischargeUnit::kMillimetres;
};

template <typename InUnitOf>
void RoutedDischargeTable::WriteRow(int n_subbasins, long long year, long long month, long long day, long long hour,
                                    InUnitOf&& in_unit) {
  table_->BeginStep();
  for (int i = 1; i <= n_subbasins; ++i) {
    ZoneRecord& zone = zones_[static_cast<std::size_t>(i)];
    zone.n += 1;
    zone.RelCellSum += 1;
    zone.sx += in_unit(i);
  }
  table_->EndStep(year, month, day, hour);
}

}  // namespace tolvo
