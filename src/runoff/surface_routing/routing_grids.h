#pragma once
// The grids and stacks surface routing owns and registers in the grid table, set up once
// by the routing's shell; the passes and the head-driven method read and write them
// through SurfaceGrids and HeadGrids.
//
// - velocity, fluxes [m/s, m3/s]: stacks over directions 0..9 with the process's halo rows;
//   their main direction is the grid beside each ("SurfaceRoutingVelocity",
//   "SurfaceRoutingFluxes"), written under the stack's name with ".main" appended.
// - weights: flow-path weights of the own rows ("SurfaceRoutingWeights").
//   The three stacks, like every grid here, store in each row the columns of the zone's
//   cells and of their neighbours only (whole rows when the run has no zone-column ranges).
// - head, head_old [m]: the water depth (methods 1 to 5) or water surface (method 6) now
//   and at the start of the sub-step; roughness_x, roughness_y: Strickler coefficients of
//   the faces; manning: the land use's Strickler coefficient [m^(1/3)/s].
// - curvature [1/m], q_in, q_out, critical_shear [N/m2]: own unless another sub-model
//   registered the grid first; then the index is minus the found entry.
// - residue_cover, stem_diameter: the land use of the date on the own rows (not registered).

#include <algorithm>
#include <vector>

#include "framework/matrix.h"

namespace tolvo {

struct SurfaceRoutingGrids {
  Stack velocity;
  Grid velocity_main;
  Stack fluxes;
  Grid flux_main;
  Stack weights;
  Grid weights_main;
  Grid head;
  Grid head_old;
  Grid roughness_x;
  Grid roughness_y;
  Grid manning;
  Grid curvature;
  Grid q_in;
  Grid q_out;
  Grid critical_shear;
  Grid residue_cover;
  Grid stem_diameter;

  // Grid-table entries: every registered one in registration order, and those the
  // outputs and pass views look up (negative: found rather than registered).
  std::vector<int> indices;
  int velocity_index = 0;
  int flux_index = 0;
  int head_index = 0;
  int head_old_index = 0;
  int curvature_index = 0;
  int q_in_index = 0;
  int q_out_index = 0;
  int critical_shear_index = 0;
};

// Tracer hand-over, per tracer t (element t - 1): the soil model's concentration grids of
// direct runoff ("_CONC_QD_t_") and interflow ("_CONC_QI_t_"), read into the flow-time
// zones, and the silting-up model's surface concentration grid
// ("concstor_tracer_t_SiltingUpModel"), registered here when that model has none.
struct TracerHandOverGrids {
  std::vector<GridView> conc_qd;
  std::vector<GridView> conc_qi;
  std::vector<Grid> own;
  // Grid-table index of each tracer's hand-over grid (tracer t at t - 1): between steps it
  // holds the concentration of the water left on the surface.
  std::vector<int> index;
  std::vector<bool> made_here;  // the grid is this model's own, not the silting-up model's
  bool from_silting_up = true;
};

// Copies `from` into the cells of `to` that hold data, on the rows both hold.
inline void CopyCellsWithData(ConstGridView from, GridView to, double nodata) {
  const int first = std::max(from.rows().first, to.rows().first);
  const int last = std::min(from.rows().last, to.rows().last);
  for (int r = first; r <= last; ++r) {
    const ColumnRange stored = to.stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, to.ncols()); ++c) {
      if (to(r, c) != nodata) to(r, c) = from(r, c);
    }
  }
}

// Sets every cell the rows store to `own` on cells where valid(r, c) holds and `other`
// elsewhere (all levels of every cell a stack stores).
template <typename IsValid>
void FillCells(GridView grid, int ncols, IsValid&& valid, double own, double other) {
  for (int r = grid.rows().first; r <= grid.rows().last; ++r) {
    const ColumnRange stored = grid.stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, ncols); ++c) {
      grid(r, c) = valid(r, c) ? own : other;
    }
  }
}

template <typename IsValid>
void FillCells(StackView stack, IsValid&& valid, double own, double other) {
  for (int r = stack.rows().first; r <= stack.rows().last; ++r) {
    const ColumnRange stored = stack.stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, stack.last_col()); ++c) {
      for (double& v : stack.levels(r, c)) v = valid(r, c) ? own : other;
    }
  }
}

}  // namespace tolvo
