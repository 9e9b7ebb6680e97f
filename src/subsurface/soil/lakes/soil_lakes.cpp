/*
 * Maps the section's method number to a start method, decides the reset of one lake cell, and
 * keeps the outlet lake codes sorted.
 */
#include "subsurface/soil/lakes/soil_lakes.h"

#include <algorithm>
#include <utility>

namespace tolvo {

std::optional<LakeStartMethod> lake_start_method_of(int method) {
  switch (method) {
    case 1: return LakeStartMethod::kKeepGrids;
    case 2: return LakeStartMethod::kLowerTerrain;
    default: return std::nullopt;
  }
}

// For example, a warm start with code 1 and ponding 0.5 mm resets under threshold 0.3 but not
// under 1.0.
bool resets_lake_cell(int read_code, double ponding_mm, double threshold_mm) {
  if (read_code == 0) return true;
  return read_code > 0 && ponding_mm > threshold_mm;
}

void SoilLakes::set_with_outlet(std::vector<int> codes) {
  std::ranges::sort(codes);
  with_outlet = std::move(codes);
}

}  // namespace tolvo
