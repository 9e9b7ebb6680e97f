// The discharge routing's side of the lake model: its values of "[lake_model]" and the lake
// grids, which the exchange of the lake cells between the processes (routing/lakes/) reads
// and writes.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/collective.h"
#include "framework/grid_table.h"
#include "framework/water_input.h"
#include "routing/abflussmodellklasse.h"

namespace tolvo {

void abflussmodellklasse::ReadLakeModel(const std::string& section) {
  if (FindGrid("lake_codes", true) == 0) {
    log() << "INFO: no LAKE-grid was found in " << name() << "\n"
          << "Lake modelling is switched off for " << name() << ".\n"
          << "[end-entry]";
    return;
  }
  FindSection(section, true);
  ReadItem(lake_flow_control_, "flow control parameter for ");
  // Hydrologic response units have no lake cells.
  if (settings().spin_up != 0) {
    lake_flow_control_ = 0;
    readgrids_ = 0;
  }
  if (lake_flow_control_ == 0) {
    readgrids_ = 0;
    return;
  }
  for (int i = 0; i < 3; ++i) control_file().SkipLine();
  ReadItem(readgrids_, "readgrids for ");
}

void abflussmodellklasse::LinkLakeGrids(bool interception_first) {
  const bool routing_requested = rank() == 0 || SwitchAsRead != 0;
  if (!routing_requested) return;
  if (rank() != 0) {
    OpenControlFile(settings().compiled_control_file);
    ReadLakeModel("[lake_model]");
    CloseControlFile();
  }
  if (lake_flow_control_ == 0) return;
  lake_cells_.ClearCounts(process_count());
  if (FindGrid("lake_codes", true) == 0) return;

  lake_grids_.lake_codes = RequireGrid("lake_codes");
  // A soil model with a layered surface store keeps the lake water in its top layer.
  lake_grids_.ponding = FindGrid("ponding_storage", true);
  if (lake_grids_.ponding == 0) lake_grids_.ponding = RequireGrid("ponding_storage_top");
  lake_grids_.transpiration = RequireGrid("real_transpiration0");
  lake_grids_.interception = FindGrid("interception_evaporation0", true);
  lake_grids_.q_downext = FindGrid("q_downext", true);
  lake_grids_.baseflow = FindGrid("baseflow", true);
  lake_grids_.water_input = require_water_input_grid(*this, WaterInputLevel::kGround, interception_first);
  if (tracer_storage_indices_.empty()) FindLakeTracerStacks();
  CollectLakeCells();
  ScatterLakePonding();
}

void abflussmodellklasse::CollectLakeCells() {
  const auto optional = [&](std::string_view identifier) -> ConstGridView {
    const int index = FindGrid(identifier, true);
    return index > 0 ? ConstGridView((*grids())[index].values) : ConstGridView();
  };
  lake_cells_.Collect(context(),
                      {.lake_codes = (*grids())[lake_grids_.lake_codes].values,
                       .elevation = optional("[elevation_model]"),
                       .max_ponding = optional("max_ponding_storage"),
                       .zones = optional("zonegrid_soilmodel")},
                      lake_cell_grids());
  // Process 0 knows which lakes a reservoir computes; the exchange tells every process.
  std::vector<int> lakes_with_outlet;
  if (rank() == 0) {
    for (const auto& entry : reservoir_map_) lakes_with_outlet.push_back(entry.first);
  }
  lake_cells_.Bind(context(), std::move(lakes_with_outlet));
  // The lakes need every lake cell: their tables, start contents and levels, and after
  // them the start outflows (a connection reads the level of another lake), come now.
  decide_on_process_zero(rank(), [&] {
    for (const std::unique_ptr<routingclass>& object : routing_objects_) object->SetUpLakes();
    for (const std::unique_ptr<routingclass>& object : routing_objects_) object->StartReservoirOutflow();
  });
}

void abflussmodellklasse::FindLakeTracerStacks() {
  if (lake_flow_control_ == 0 || n_tracers_ <= 0) return;
  tracer_storage_indices_.assign(static_cast<std::size_t>(n_tracers_) + 1, 0);
  for (int k = 1; k <= n_tracers_; ++k) {
    tracer_storage_indices_[static_cast<std::size_t>(k)] =
        RequireGrid("concstor_tracer_" + std::to_string(k) + "_unsatzon_model");
  }
}

LakeCellGrids abflussmodellklasse::lake_cell_grids() const {
  LakeCellGrids grids = lake_grids_;
  grids.tracer_storage = tracer_storage_indices_;
  return grids;
}

void abflussmodellklasse::GatherLakeCells() {
  lake_cells_.Gather(context(), lake_cell_grids(), prec_on_lakes_index_ > 0 ? prec_on_lakes_.view() : GridView{});
}

void abflussmodellklasse::ScatterLakePonding() { lake_cells_.Scatter(context(), lake_cell_grids()); }

}  // namespace tolvo
