// The soil model's side of the external groundwater table and of the pumpable groundwater
// (external_groundwater.h): the cells and grids it hands to the component.

#include "framework/grid_table.h"
#include "subsurface/soil/external_groundwater/external_groundwater.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

// The own and soil callbacks capture this, so the returned cells must not be used after the model
// object is gone.
ExternalTableCells unsatzonmodellklasse::ExternalCells() const {
  return {.rows = strip(),
          .ncols = geometry().ncols,
          .n_layers = n_layers_,
          .nodata = geometry().nodata_value,
          .zone = grids_.zone,
          .own = [this](int r, int c) { return IsOwnCell(r, c); },
          .soil = [this](int r, int c) -> const SoilRecord& { return SoilOf(r, c); }};
}

void unsatzonmodellklasse::applyExternalGroundwaterTable(int /*external_time_step_min*/) {
  // With the module switched off, no table is imposed and no grid is touched.
  if (ModuleSwitch == 0) return;
  external_groundwater_.impose(ExternalCells(), {.table = grids_.gw_table_extern.view(),
                                                 .balance = grids_.balance.view(),
                                                 .baseflow = grids_.baseflow.view(),
                                                 .distance = grids_.groundwater_distance.view(),
                                                 .level = grids_.groundwater_level.view(),
                                                 .heads = grids_.geodetic_heads.stack_view(),
                                                 .theta = grids_.theta.stack_view()});
}

void unsatzonmodellklasse::updateMaxPumping() {
  // Skipped when the module is off or no irrigation is set. It is also skipped when "Max_Pumping"
  // was never allocated, since register_all creates that grid only with irrigation.
  if (ModuleSwitch == 0 || settings().irrigation == nullptr || grids_.max_pumping.grid.empty()) return;
  update_max_pumping(ExternalCells(), subbasins_.column_ranges, grids_.max_pumping.view(),
                     grids_.groundwater_level.view(), grids_.theta.stack_view());
}

}  // namespace tolvo
