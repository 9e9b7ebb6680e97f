// The soil model's side of the exchange with rivers: with the groundwater model, the river
// grids it reads, the two grids of the water exchanged per sub-step and the river records
// per sub-basin; bound into the column loop with the other grids. The exchange of linked
// river cells and of the river flow table between processes (river_exchange/) around
// every sub-step.

#include <string_view>
#include <vector>

#include "framework/grid_table.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

// Without groundwater coupling there is no table, so broadcast() later only warns. The table gets
// zone_count + 1 zero records, index 0 included.
void unsatzonmodellklasse::SetUpRiverExchange(StatisticsRegistry& registry) {
  if (groundwater_coupling == 0) return;
  riverflow_table_.make(subbasins_.zone_count);
  if (settings_.surface_water_interaction != 0) {
    grids_.river_depth = Bind("river_depth");
    grids_.river_width = Bind("river_width");
    grids_.river_links = Bind("river_links");
    grids_.kolmation = Bind("kolmation");
  }
  // The statistics tables and the two grids are made only on the first call (table not yet made,
  // grid index still 0). Later calls only zero the own cells again.
  if (!outputs_.tables[static_cast<std::size_t>(Table::GwIn)].table) {
    CreateStatisticsTable(Table::GwIn, settings_.statistic(SoilStatistic::GwIn),
                          "re-infiltration from rivers [mm per Zone]", 7, registry);
    CreateStatisticsTable(Table::GwEx, settings_.statistic(SoilStatistic::GwEx),
                          "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7,
                          registry);
  }
  const RowRange own = strip();
  if (grids_.river_infiltration.index == 0) {
    RegisterNew(grids_.river_infiltration, own, "river_infiltration", settings_.output(SoilOutput::GwIn));
    RegisterNew(grids_.river_exfiltration, own, "river_exfiltration", settings_.output(SoilOutput::GwEx));
  }
  // Both grids are cleared on own cells only; cells of other processes keep what they hold.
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
  // The infiltration views are handed to the loop only when the grid exists; otherwise the loop
  // keeps empty views.
  if (!grids_.river_infiltration.grid.empty()) {
    g.river_infiltration = grids_.river_infiltration.view();
    g.river_exfiltration = grids_.river_exfiltration.view();
  }
  loop_settings_.surface_water_interaction = settings_.surface_water_interaction;
  loop_settings_.rivers = riverflow_table_.records();
  // Under interaction 3 or more every process computes the river cells it holds, so the
  // cells of one river may lie on several processes: they take their turns.
  if (settings_.surface_water_interaction >= 3 && process_count() > 1 && !riverflow_table_.empty()) TakeRiverTurns();
}

// All processes meet here, since take_turns sums the marks over every process. The loop gets the
// per-river shared marks and two callbacks that relay this model's table before and after the
// process's turn.
void unsatzonmodellklasse::TakeRiverTurns() {
  riverflow_table_.take_turns({.river_links = grids_.river_links,
                               .zone = grids_.zone,
                               .regions = grids_.regions,
                               .code_index = subbasins_.code_index,
                               .rows = strip(),
                               .ncols = geometry().ncols,
                               .rank = rank(),
                               .nodata = geometry().nodata_value});
  loop_settings_.shared_rivers = riverflow_table_.shared_rivers();
  loop_settings_.await_shared_takes = [this] { riverflow_table_.await_earlier_takes(); };
  loop_settings_.pass_shared_takes = [this] { riverflow_table_.pass_on_takes(); };
}

ExchangedGrids unsatzonmodellklasse::CellExchangeList() {
  grid_table& table = *grids();
  // The two Prepare calls run before the list is built, because the list reads
  // grids_.drawn_baseflow and grids_.groundwater_irrigation as they stand. An empty grid goes in
  // as an empty view.
  PrepareDrawnBaseflow();
  PrepareGroundwaterIrrigation();
  return exchanged_grids({
      .grid =
          [&](std::string_view id) {
            // The lookups run inside exchanged_grids; an identifier without a table entry (index 0
            // or below) gives an empty view.
            const int index = FindGrid(id, true);
            return index > 0 ? table[index].values : GridView();
          },
      .stack =
          [&](std::string_view id) {
            const int index = FindGrid(id, true);
            return index > 0 ? table[index].stack : StackView();
          },
      .water_input = input_index_ > 0 ? table[input_index_].values : GridView(),
      .elevation = table[2].values,
      .landuse_layers = n_landuse_layers_,
      .snow_outflow_kept = grids_.snow_outflow_kept.empty() ? GridView() : grids_.snow_outflow_kept.view(),
      .layered_snow = isLayeredSnowActive(),
      .snow_water_received = grids_.snow_water_received.empty() ? GridView() : grids_.snow_water_received.view(),
      .drawn_baseflow = grids_.drawn_baseflow.empty() ? GridView() : grids_.drawn_baseflow.view(),
      .undrawn_hand_back = grids_.undrawn_hand_back.empty() ? GridView() : grids_.undrawn_hand_back.view(),
      .groundwater_irrigation =
          grids_.groundwater_irrigation.empty() ? GridView() : grids_.groundwater_irrigation.view(),
  });
}

int unsatzonmodellklasse::prepareMPIReinfiltration() {
  // Returns 0 without setting anything up when the module is off or the interaction is below 2.
  if (ModuleSwitch == 0 || settings_.surface_water_interaction < 2) return 0;
  const RiverCellLayout layout{.river_links = settings().river_links,
                               .lists = settings().link_cells,
                               .spare_row = strip().first - 1,
                               .ncols = geometry().ncols,
                               .nodata = geometry().nodata_value,
                               .rank = rank(),
                               .process_count = process_count()};
  cell_exchange_.set_up(layout, CellExchangeList(), tracers_.count() > 0, log());
  loop_settings_.links_built = cell_exchange_.links();
  // At set-up one full exchange runs, with the buffers marked between its two halves. The return
  // is the count of doubles a cell carries.
  exchangeCellsBeforeStep();
  cell_exchange_.mark_buffers();
  exchangeCellsAfterStep();
  return cell_exchange_.cell_value_count();
}

void unsatzonmodellklasse::exchangeCellsBeforeStep() {
  // The cell exchange runs only once set up, but the table is broadcast on every call, so both
  // halves stay collective for every process.
  if (cell_exchange_.is_set_up()) cell_exchange_.before_step();
  riverflow_table_.broadcast(log(), settings_.surface_water_interaction);
}

void unsatzonmodellklasse::exchangeCellsAfterStep() {
  // Results go back to their holders before the table's additions are summed.
  if (cell_exchange_.is_set_up()) cell_exchange_.after_step();
  riverflow_table_.reduce(rank());
}

}  // namespace tolvo
