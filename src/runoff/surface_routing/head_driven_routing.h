#pragma once
// The sub-step of the head-driven method (method 6) over the kernels of
// head_driven_flow.h: face conductances, red-black sweeps of the heads until the largest
// change of the whole grid is below the tolerance or the sweeps run out, face fluxes and
// velocities, the heads that conserve them, and the river cells' share of the water the
// surface lost.
//
// Owns the views of the method's grids (HeadGrids: reads the terrain, river, land-use
// and cell-size grids; writes the heads, face conductances, fluxes and velocities, and
// "directflow" and "SurfStorSiltingUp" when it settles), the water on the river cells at
// the start of the sub-step [mm], the river share [1/mm of inflow] per sub-basin, and the
// count of sweeps. Every process makes the same halo exchanges and reductions.

#include <span>
#include <vector>

#include "framework/matrix.h"
#include "framework/run_context.h"
#include "runoff/surface_routing/head_driven_flow.h"
#include "runoff/surface_routing/surface_passes.h"

namespace tolvo {

// The steps of a sub-step that the routing's shell may replace, so that a sweep can be
// driven or disturbed on its own.
class HeadIterationSteps {
 public:
  virtual void ComputeFaceConductances() = 0;
  // One sweep of iteration j with sub time step dt [s]; the process's largest head change [m].
  virtual double IterateHeads(int j, double dt) = 0;
  virtual void ComputeFluxesAndVelocities() = 0;

 protected:
  ~HeadIterationSteps() = default;
};

class HeadDrivenRouting {
 public:
  // `columns`, per row, the columns the water on the river cells is kept for (those of the
  // own cells at least; empty: whole rows).
  void Bind(const HeadGrids& grids, const HeadParameters& parameters, RowRange own, int n_subbasins,
            std::span<const ColumnRange> columns);

  // Method 6 holds river cells at ground level, so the water standing on a river cell at
  // the start of a sub-step (the direct runoff loaded onto it) leaves the surface there:
  // it reaches the river as well as the inflow over the cell's faces.
  void KeepRiverStartWater(const SurfaceGrids& cells, RowRange own);

  void ComputeFaceConductances(RowRange own) const;
  // One sweep in red-black order with the heads exchanged in between; `handler`, when
  // given, sees a non-finite head and may stop the sweep.
  double IterateHeads(const RunContext& context, int j, double dt, NonFiniteHeadHandler* handler);
  void ComputeFluxesAndVelocities(const RunContext& context) const;

  // The heads of one sub-step of dt [s] (collective): at most `max_sweeps` sweeps, ended
  // when the largest change of all processes is not above `tolerance` [m]. A dump stop on
  // any process fails on all with kSurfaceRoutingDumpAbort.
  void Route(const RunContext& context, HeadIterationSteps& steps, double dt, int max_sweeps, double tolerance);
  // The end of the sub-step: the river cells take the water lost by the surface by the
  // shares in river_share() (SettleHeadBalances).
  void Settle(RowRange own, double dt, GridView directflow, GridView storage, ConstGridView subbasin_index);

  std::span<double> river_share() { return river_share_; }
  ConstGridView river_start_water() const { return river_start_water_.view(); }
  long long sweep_count() const { return sweeps_; }
  void ResetSweepCount() { sweeps_ = 0; }

 private:
  void ExchangeSubStepHalos(const RunContext& context) const;

  HeadGrids grids_;
  HeadParameters parameters_;
  std::vector<double> river_share_;  // [sub-basin]: see RiverHandOver
  Grid river_start_water_;           // [mm] on own river cells at the start of the sub-step
  std::vector<HeadRowSweep> row_sweeps_;
  bool dump_stop_ = false;
  long long sweeps_ = 0;
};

}  // namespace tolvo
