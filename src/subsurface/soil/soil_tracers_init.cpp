// The soil model's side of its tracers (tracers/soil_tracers.h): their set-up with the
// groundwater model's grids, the column solver's view, the step's end with the stack
// outputs, the control cell's point series and the release at the end of the run.

#include <algorithm>

#include "framework/grid_table.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

// Bundles the current views of the water content and water-table grids with lambdas that capture
// this, so the result must not outlive the model. Each caller builds it fresh, which gives the
// grids' views at that moment.
SoilTracerCells unsatzonmodellklasse::TracerCells() {
  return {.rows = strip(),
          .ncols = geometry().ncols,
          .n_layers = n_layers_,
          .nodata = geometry().nodata_value,
          .own = [this](int r, int c) { return IsOwnCell(r, c); },
          .soil = [this](int r, int c) -> const SoilRecord& { return SoilOf(r, c); },
          .theta = grids_.theta.stack.view(),
          .groundwater_level = grids_.groundwater_level.grid.view()};
}

void unsatzonmodellklasse::SetUpTracers(int n_tracers, std::span<TracerSettingsRecord> tracers,
                                        StatisticsRegistry& registry, int capacity) {
  // A negative count becomes 0. The settings span is kept only when there are tracers, but set_up
  // gets it either way and returns early for 0.
  TracerCount = std::max(n_tracers, 0);
  if (TracerCount > 0) TracerSettings = tracers;
  tracers_.set_up(*this, TracerCount, tracers,
                  {.rel_cell_area = grids_.rel_cell_area,
                   .subbasin_zones = subbasins_.zones,
                   .sub_step_min = TimeStep / SubSteps,
                   .storage_read_code = StorageGridsReadCode,
                   .control_row = settings_.control_row,
                   .control_col = settings_.control_col,
                   .groundwater = groundwater_coupling != 0,
                   .output_list = settings().output_list},
                  TracerCells(), registry, capacity);
  // The aquifer grids are only looked up with tracers and groundwater coupling. BindColumnTracers
  // passes the thickness on to the column set, so this set-up must come first.
  if (TracerCount > 0 && groundwater_coupling != 0) {
    grid_table& table = *grids();
    grids_.aquifer_thickness = table[RequireGrid("aquifer_thickness_1")].values;
    grids_.gw_storage_coeff = table[RequireGrid("gw_storage_coeff_1")].values;
  }
}

void unsatzonmodellklasse::BindColumnTracers() {
  const SoilColumnTracerSet* set =
      tracers_.bind_column(grids_.aquifer_thickness, groundwater_coupling != 0, grids_.silting_up_from_storage);
  // bind_column returns null when there are no tracers. The column grids then keep the tracer
  // pointer they already had.
  if (set != nullptr) column_grids_.tracers = set;
}

void unsatzonmodellklasse::EndStepTracers(const ModelDate& d) {
  // Concentrations are refreshed from the storage first, so the stack outputs and statistics below
  // see this step's values.
  tracers_.update_values(TracerCells());
  // Tracers count from 1; slot 0 of the tracer list is not used.
  for (int t = 1; t <= tracers_.count(); ++t) {
    const auto ti = static_cast<std::size_t>(t);
    WriteStackOutputs(tracers_[ti].index);
    tracers_.end_step(ti, runoff_, rank(), d);
  }
}

void unsatzonmodellklasse::AppendTracerPointRecords(const std::array<long long, 4>& date) {
  tracers_.append_point_records(TracerCells(), settings_.control_row, settings_.control_col, date,
                                [&](PointSeries& series) { WritePointSeries(series, 1, n_layers_); });
}

void unsatzonmodellklasse::WriteOutTracerPointSeries() {
  tracers_.write_out_point_series([&](PointSeries& series) { WritePointSeries(series, 1, n_layers_); });
}

void unsatzonmodellklasse::ReleaseTracers() {
  if (ModuleSwitch == 0) return;
  // Point records still buffered are written out before release drops the series, but only when
  // the model was initialised.
  if (initialised() != 0) WriteOutTracerPointSeries();
  tracers_.release([&](int index) { FreeGridEntry(index); });
  // The column solver's pointer would otherwise point into the cleared set.
  column_grids_.tracers = nullptr;
}

}  // namespace tolvo
