// The soil under cells whose glacierised share changes at the end of the glacier year.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "framework/exact_sum.h"
#include "framework/model_log.h"
#include "subsurface/soil/glacier_area_soil_water.h"
#include "subsurface/soil/unsatzonmodellklasse.h"
#include "tables/soil_table.h"

namespace tolvo {

void unsatzonmodellklasse::KeepSoilWaterOverGlacierArea() {
  // Nothing changes with the module off or while the glacier areas stay fixed; otherwise every
  // cell of the strip compares its current glacier share with the share it saw last.
  if (ModuleSwitch == 0 || !glacier_area_changes_) return;
  const StackView theta = grids_.theta.stack_view();
  std::array<ExactSum, 1> short_mm;
  std::vector<double> theta_before;
  std::size_t i = 0;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c, ++i) {
      const double f_new = grids_.glacier(r, c);
      // The share seen is updated for every cell of the strip, including cells this process does
      // not own, before any cell is skipped, so `i` stays in step with the row-major loop.
      const double f_old = glacier_seen_[i];
      glacier_seen_[i] = f_new;
      if (f_new == f_old || !IsOwnCell(r, c)) continue;
      const SoilRecord& soil = SoilOf(r, c);
      const SoilLayersOfCell layers{.theta = theta.levels(r, c),
                                    .theta_sat = soil.theta_sat,
                                    .theta_res = soil.theta_res,
                                    .thickness_m = soil.thickness,
                                    .n_layers = std::min(n_layers_, soil.layerCount)};
      const std::span<const double> levels = theta.levels(r, c);
      // The profile is copied before the call below changes `levels` in place, so the tracers
      // receive both the old and the new water contents.
      theta_before.assign(levels.begin(), levels.end());
      short_mm[0].Add(tolvo::KeepSoilWaterOverGlacierArea(layers, f_old, f_new));
      // The surface store's water lies beside the glacier as the soil's does.
      const double beside_old = 1 - std::clamp(f_old, 0.0, 1.0);
      const double beside_new = 1 - std::clamp(f_new, 0.0, 1.0);
      if (settings_.ponding() && !grids_.ponding_storage.grid.empty() && beside_new > 0) {
        // The pond depth scales with the area beside the glacier, so its water volume is kept:
        // f_old 0.2 and f_new 0.6 give 0.8 / 0.4, which doubles the depth; a cell that becomes
        // wholly glacierized keeps its depth rather than dividing by zero.
        grids_.ponding_storage.view()(r, c) *= beside_old / beside_new;
      }
      tracers_.keep_over_glacier_area(r, c, theta_before, levels, f_old, f_new);
    }
  }
  std::vector<std::int64_t> scratch;
  // The shortfalls of the cells are summed exactly in integer scratch.
  ReduceExactSums(short_mm, scratch);
  // Only rank 0 writes the warning, and only when the total shortfall is not zero.
  if (rank() != 0 || short_mm[0].Value() == 0) return;
  char line[256];
  std::snprintf(line, sizeof line,
                "WARNING: the glaciers covered soil that the soil beside them could not saturate: %.6g mm over "
                "the cells short of water summed\n",
                short_mm[0].Value());
  log() << line << "[end-entry]";
}

}  // namespace tolvo
