#pragma once
// A block of cells of surface routing with every grid and stack of the cell formulas and
// passes, for tests on a few cells whose results follow by hand.

#include <vector>

#include "framework/matrix.h"
#include "runoff/surface_routing/surface_flow.h"

namespace tolvo::test {

// A block of nrows x ncols cells of 10 m, every cell in the basin and computed here.
class Block {
 public:
  Block(int nrows, int ncols, SurfaceRoutingMethod method = SurfaceRoutingMethod::kElevationSpread)
      : nrows_(nrows), ncols_(ncols) {
    for (Grid* g : {&zone_, &dem_, &depth_, &width_, &curvature_, &shear_, &head_, &head_old_, &storage_, &directflow_,
                    &q_in_, &q_out_, &main_direction_, &main_flux_}) {
      *g = Grid(1, nrows, ncols, nrows);
    }
    for (Stack* s : {&weights_, &velocity_, &fluxes_}) *s = Stack(1, nrows, ncols, 9, nrows);
    zone_.fill(1);
    shear_.fill(0.9);
    g.zone = zone_.view();
    g.dem = dem_.view();
    g.river_depth = depth_.view();
    g.river_width = width_.view();
    g.curvature = curvature_.view();
    g.critical_shear = shear_.view();
    g.head = head_.view();
    g.head_old = head_old_.view();
    g.storage = storage_.view();
    g.directflow = directflow_.view();
    g.q_in = q_in_.view();
    g.q_out = q_out_.view();
    g.weights = weights_.view();
    g.velocity = velocity_.view();
    g.main_direction = main_direction_.view();
    g.fluxes = fluxes_.view();
    g.main_flux = main_flux_.view();
    p.method = method;
    p.nrows = nrows;
    p.ncols = ncols;
    p.cellsize = 10;
    p.dt_min = 1;
    p.dt_max = 60;
    p.velocity_tolerance = 1e-6;
    p.velocity_steps = 50;
    p.wake_tolerance = 0.01;
    p.wake_steps = 10;
  }
  void SetDem(const std::vector<std::vector<double>>& rows) {
    for (int r = 1; r <= nrows_; ++r) {
      for (int c = 1; c <= ncols_; ++c) dem_(r, c) = rows[r - 1][c - 1];
    }
  }
  void SetCurvature(int r, int c, double value) { curvature_(r, c) = value; }
  void SetWater(int r, int c, double mm) {
    storage_(r, c) = mm;
    head_(r, c) = mm / 1000;
  }
  // A river cell: depth and width above 0.
  void SetRiver(int r, int c) {
    depth_(r, c) = 1;
    width_(r, c) = 2;
  }
  // Flux [m3/s] of the cell towards direction d (1..8).
  void SetFlux(int r, int c, int d, double q_m3s) { fluxes_(r, c, d) = q_m3s; }

  SurfaceGrids g;
  SurfaceParameters p;

 private:
  int nrows_;
  int ncols_;
  Grid zone_, dem_, depth_, width_, curvature_, shear_, head_, head_old_, storage_, directflow_, q_in_, q_out_,
      main_direction_, main_flux_;
  Stack weights_, velocity_, fluxes_;
};

}  // namespace tolvo::test
