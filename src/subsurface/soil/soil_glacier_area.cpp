// The soil under cells whose glacierised share changes at the end of the glacier year.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/exact_sum.h"
#include "framework/model_log.h"
#include "subsurface/soil/glacier_area_soil_water.h"
#include "subsurface/soil/unsatzonmodellklasse.h"
#include "tables/soil_table.h"

namespace tolvo {

void unsatzonmodellklasse::KeepSoilWaterOverGlacierArea() {
  if (ModuleSwitch == 0 || !glacier_area_changes_) return;
  const StackView theta = grids_.theta.stack_view();
  std::array<ExactSum, 1> short_mm;
  std::size_t i = 0;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c, ++i) {
      const double f_new = grids_.glacier(r, c);
      const double f_old = glacier_seen_[i];
      glacier_seen_[i] = f_new;
      if (f_new == f_old || !IsOwnCell(r, c)) continue;
      const SoilRecord& soil = SoilOf(r, c);
      const SoilLayersOfCell layers{.theta = theta.levels(r, c),
                                    .theta_sat = soil.theta_sat,
                                    .theta_res = soil.theta_res,
                                    .thickness_m = soil.thickness,
                                    .n_layers = std::min(n_layers_, soil.layerCount)};
      short_mm[0].Add(tolvo::KeepSoilWaterOverGlacierArea(layers, f_old, f_new));
    }
  }
  std::vector<std::int64_t> scratch;
  ReduceExactSums(short_mm, scratch);
  if (rank() != 0 || short_mm[0].Value() == 0) return;
  char line[256];
  std::snprintf(line, sizeof line,
                "WARNING: the glaciers covered soil that the soil beside them could not saturate: %.6g mm over "
                "the cells short of water summed\n",
                short_mm[0].Value());
  log() << line << "[end-entry]";
}

}  // namespace tolvo
