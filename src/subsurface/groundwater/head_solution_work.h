#pragma once
// The work room of the groundwater model's head solution, made once at set-up and reused
// in every sub-step so that no sub-step allocates: the point iteration and the row
// solver's per-thread arrays, the start heads of a split row-wise sub-step, the per-row
// maxima and oscillation counts, the room of the per-layer reductions and the heads' halo
// exchange. Only the iteration counts and the row solver's parts outlive a sub-step: they
// describe the last one (progress entries, and the next row-wise sub-step starts from the
// parts of the last).

#include <memory>
#include <vector>

#include "framework/halo_exchange.h"
#include "framework/matrix.h"
#include "subsurface/groundwater/groundwater_kernels.h"
#include "subsurface/groundwater/point_iteration.h"

namespace tolvo {

struct HeadSolutionWork {
  std::vector<int> iterations;  // per layer 1..N: iterations of the last sub-step
  std::vector<int> row_parts;   // per layer 1..N: parts of the last row-wise sub-step
  Grid start_heads;             // heads at the start of a part of a split row-wise sub-step
  std::unique_ptr<PointIteration> point_iteration;
  std::unique_ptr<RowSolverWorkspace> row_solver;
  HaloRowSplit halo_split;                     // the own rows split at the halos, for sweeps while the heads travel
  std::vector<double> row_max;                 // per row 1..nrows
  std::vector<Oscillations> row_oscillations;  // per row 1..nrows
  std::vector<double> layer_sums;              // per-layer values of one reduction
  std::vector<double> layer_largest;
  HaloExchange halo;  // the heads' exchanges of the point iteration
};

}  // namespace tolvo
