// The soil model's zonal statistics tables: one per sub-basin quantity, each with its own
// copy of the sub-basin records, its header written at creation.

#include "framework/statistics_registry.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

// Fills the slot `which` of tables_ with a fresh table for the sub-basins: its zone records are
// taken from subbasins_ and cleared, and its header is written at once, so the file holds a header
// even if no value is ever added. Calling it again for the same slot replaces the earlier table.
void unsatzonmodellklasse::CreateStatisticsTable(Table which, const StatisticsTableSetting& setting,
                                                 std::string_view title, int precision, StatisticsRegistry& registry) {
  StatisticsTable& t = tables_[static_cast<std::size_t>(which)];
  t.zones = subbasins_.zones;
  ClearZoneSums(t.zones, subbasins_.zone_count);
  t.file = setting.file;
  t.table = std::make_unique<zonalstatistic>(log(), grids_.rel_cell_area, geometry().nrows, geometry().ncols, t.zones,
                                             subbasins_.zone_count, setting.code, precision, t.file, output_directory(),
                                             settings().output_list);
  // The header carries the title given by the caller and the model's name, and is entered in the
  // registry with the registry's fixed capacity.
  t.table->WriteHeader(title, name(), registry, StatisticsRegistry::kCapacity);
}

void unsatzonmodellklasse::CreateStatisticsTables(StatisticsRegistry& registry) {
  // Looks up each quantity's setting in settings_, so that every call below names only its slot,
  // its quantity, its title and its precision.
  const auto create = [&](Table which, SoilStatistic item, std::string_view title, int precision) {
    CreateStatisticsTable(which, settings_.statistic(item), title, precision, registry);
  };
  create(Table::GwStand, SoilStatistic::GwStand, "groundwater level [m below surface] (GWSTAND)", 5);
  create(Table::Gwn, SoilStatistic::Gwn, "groundwater recharge per zone [mm] (GWN)", 5);
  create(Table::Sb1, SoilStatistic::Sb1, "rel. soil moisture 0..root depth per zone ", 5);
  create(Table::Sb2, SoilStatistic::Sb2, "abs. soil moisture 0..profile depth per zone ", 5);
  create(Table::Root, SoilStatistic::Root, "root depth [mm per zone] ", 5);
  create(Table::InfEx, SoilStatistic::InfEx, "Infiltration excess [mm per zone]  ", 5);
  // The flow tables from here on pass precision 6; the state tables above pass 5.
  create(Table::Qd, SoilStatistic::Qd, "direct discharge [mm per Zone] (QD)", 6);
  create(Table::Qi, SoilStatistic::Qi, "Interflow [mm per zone]", 6);
  create(Table::Qb, SoilStatistic::Qb, "base flow [mm per Zone]", 6);
  create(Table::Qg, SoilStatistic::Qg, "total runoff [mm per zone] (sum of QB, QI und QD)", 6);
  create(Table::Macro, SoilStatistic::Macro, "macropore_infiltration_per_zone_[mm] ", 6);
  create(Table::Infilt, SoilStatistic::Infilt, "total_infiltration_per_zone_[mm] ", 6);
  if (settings_.method == SoilMethod::DynamicStep) {
    // The sub-step count exists only under the dynamic step method, and its setting comes from
    // substeps_statistics rather than from the per-quantity lookup.
    CreateStatisticsTable(Table::Substeps, settings_.substeps_statistics, "Number_of_Substeps_per_Time_Step[-] ", 5, registry);
  }
  if (isHeatTransferActive()) {
    CreateStatisticsTable(Table::ThawDepth, settings_.heat.thaw_statistics, "soil thaw depth [m] ", 5, registry);
  }
}

// Makes the drainage table only if the drainage-flow grid already holds data when this runs; an
// earlier call would make no QDrain table.
void unsatzonmodellklasse::CreateLateStatisticsTables(StatisticsRegistry& registry) {
  if (!grids_.drainage_flow.grid.empty()) {
    CreateStatisticsTable(Table::QDrain, settings_.statistic(SoilStatistic::QDrain),
                          "drainage discharge [mm per zone] (QDRAIN)", 5, registry);
  }
  // Only a pond switch of exactly 1 makes the ponding table.
  if (settings_.pond == 1) {
    CreateStatisticsTable(Table::Pond, settings_.statistic(SoilStatistic::Pond),
                          "ponding water storage content [mm per zone]  ", 5, registry);
  }
}

}  // namespace tolvo
