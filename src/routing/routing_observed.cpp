// The discharge routing's side of the routed-discharge table and of the comparison with
// observed discharge (routing/observed/): the table's unit from "[output_interval]", the
// step's row and the tracer tables' rows.
#include "framework/statistics_registry.h"
#include "routing/abflussmodellklasse.h"

namespace tolvo {

void abflussmodellklasse::SetUpStatisticsTable() {
  discharge_table_.Create(log(), subbasins_, abfrel_.relative_area, routing_settings_.statistics_code,
                          routing_settings_.statistics_file, output_directory(), settings().output_list);
  FindSection("[output_interval]", true);
  control_file().SkipLine();
  control_file().SkipLine();
  int unit = 0;
  ReadItem(unit, "unit of the routed discharge in [output_interval]");
  discharge_table_.WriteHeader(DischargeUnitOf(unit), *registry_);
}

void abflussmodellklasse::OpenObservedDischarge() {
  // Without a file the observations cannot replace simulated discharge either.
  DischargeRoutingSettings& s = routing_settings_;
  if (!observed_.Open(log(), s.observed_file, settings().start_date, s.gauge_columns)) {
    ObservedSubstitution = false;
  }
}

double abflussmodellklasse::DischargeInUnit(int i) const {
  return discharge_table_.InUnit(routed_discharge_[0][static_cast<std::size_t>(i)], abfrel_, i, TimeStep);
}

void abflussmodellklasse::CompareWithObserved() {
  if (!observed_.active() || observed_.SkipStepPastTheEnd(log(), date_)) return;
  discharge_table_.EnterObservations(*observed_.ring(), routing_settings_.gauge_columns, subbasins_,
                                     settings().output_list);
  observed_.AddStep(log(), routing_settings_.gauge_columns, routing_settings_.rsquare_offset,
                    [&](int i) { return DischargeInUnit(i); });
}

void abflussmodellklasse::WriteStatisticsRow(long long year, long long month, long long day, long long hour) {
  discharge_table_.WriteRow(subbasins_.zone_count, year, month, day, hour, [&](int i) { return DischargeInUnit(i); });
  // The routed concentration of every tracer per sub-basin, on this process alone.
  for (int t = 1; t < static_cast<int>(TracerRecords.size()); ++t) {
    TracerRecord& record = TracerRecords[static_cast<std::size_t>(t)];
    record.statistic->BeginStep();
    // The table keeps its own sums of the step and writes them into its zone records when
    // the step ends: a value reaches the row only through it.
    for (int i = 1; i <= subbasins_.zone_count; ++i) {
      record.statistic->AddValue(0, 0, i, routed_discharge_[t][static_cast<std::size_t>(i)], 1);
    }
    record.statistic->EndStep(year, month, day, hour, 0);
  }
}

}  // namespace tolvo
