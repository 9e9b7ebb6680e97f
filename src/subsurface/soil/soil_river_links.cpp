// The soil model's side of the exchange with rivers: with the groundwater model, the river
// grids it reads, the two grids of the water exchanged per sub-step and the river records
// per sub-basin; bound into the column loop with the other grids.

#include <cstdint>
#include <vector>

#include "framework/grid_table.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

void unsatzonmodellklasse::SetUpRiverExchange(StatisticsRegistry& registry) {
  if (groundwater_coupling == 0) return;
  riverflow_table_.assign(static_cast<std::size_t>(subbasins_.zone_count) + 1, RiverflowRecord{});
  if (settings_.surface_water_interaction != 0) {
    grids_.river_depth = Bind("river_depth");
    grids_.river_width = Bind("river_width");
    grids_.river_links = Bind("river_links");
    grids_.kolmation = Bind("kolmation");
  }
  if (!tables_[static_cast<std::size_t>(Table::GwIn)].table) {
    CreateStatisticsTable(Table::GwIn, settings_.statistic(SoilStatistic::GwIn),
                          "re-infiltration from rivers [mm per Zone]", 7, registry);
    CreateStatisticsTable(Table::GwEx, settings_.statistic(SoilStatistic::GwEx),
                          "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7, registry);
  }
  const RowRange own = strip();
  if (grids_.river_infiltration.index == 0) {
    RegisterNew(grids_.river_infiltration, own, "river_infiltration", settings_.output(SoilOutput::GwIn));
    RegisterNew(grids_.river_exfiltration, own, "river_exfiltration", settings_.output(SoilOutput::GwEx));
  }
  for (OwnedGrid* g : {&grids_.river_infiltration, &grids_.river_exfiltration}) {
    for (int r = own.first; r <= own.last; ++r) {
      for (int c = 1; c <= geometry().ncols; ++c) {
        if (IsOwnCell(r, c)) g->grid(r, c) = 0;
      }
    }
  }
}

void unsatzonmodellklasse::BindRiverGrids() {
  SoilColumnGrids& g = column_grids_;
  g.river_links = grids_.river_links;
  g.river_depth = grids_.river_depth;
  g.river_width = grids_.river_width;
  g.kolmation = grids_.kolmation;
  if (!grids_.river_infiltration.grid.empty()) {
    g.river_infiltration = grids_.river_infiltration.view();
    g.river_exfiltration = grids_.river_exfiltration.view();
  }
  loop_settings_.surface_water_interaction = settings_.surface_water_interaction;
  loop_settings_.rivers = riverflow_table_;
  // Under interaction 3 or more every process computes the river cells it holds, so the
  // cells of one river may lie on several processes: they take their turns.
  if (settings_.surface_water_interaction >= 3 && process_count() > 1 && !riverflow_table_.empty()) TakeRiverTurns();
}

void unsatzonmodellklasse::TakeRiverTurns() {
  std::vector<std::uint8_t> drawn(riverflow_table_.size(), 0);
  const double nodata = geometry().nodata_value;
  const std::span<const int> code_index = subbasins_.code_index;
  for (int r = strip().first; r <= strip().last && !grids_.river_links.empty(); ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      const double link = grids_.river_links(r, c);
      if (grids_.zone(r, c) == nodata || (!grids_.regions.empty() && static_cast<int>(grids_.regions(r, c)) != rank())) continue;
      if (link == nodata || !(link > 0) || !(link < static_cast<double>(code_index.size()))) continue;
      const int j = code_index[static_cast<std::size_t>(link)];
      if (j >= 1 && static_cast<std::size_t>(j) < drawn.size()) drawn[static_cast<std::size_t>(j)] = 1;
    }
  }
  riverflow_exchange_.TakeTurns(drawn);
  loop_settings_.shared_rivers = riverflow_exchange_.shared_rivers();
  loop_settings_.await_shared_takes = [this] { riverflow_exchange_.AwaitEarlierTakes(riverflow_table_); };
  loop_settings_.pass_shared_takes = [this] { riverflow_exchange_.PassOnTakes(riverflow_table_); };
}

}  // namespace tolvo
