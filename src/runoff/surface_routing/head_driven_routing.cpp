#include "runoff/surface_routing/head_driven_routing.h"

#include <algorithm>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/halo_exchange.h"

namespace tolvo {

void HeadDrivenRouting::Bind(const HeadGrids& grids, const HeadParameters& parameters, RowRange own, int n_subbasins,
                             std::span<const ColumnRange> columns) {
  grids_ = grids;
  parameters_ = parameters;
  river_share_.assign(static_cast<std::size_t>(n_subbasins) + 1, 0.0);
  river_start_water_ = columns.empty() ? Grid(own.first, own.last, parameters.ncols, parameters.nrows)
                                       : Grid(own.first, own.last, parameters.ncols, parameters.nrows, columns);
  row_sweeps_.assign(static_cast<std::size_t>(parameters.nrows) + 1, HeadRowSweep{});
}

void HeadDrivenRouting::KeepRiverStartWater(const SurfaceGrids& cells, RowRange own) {
  for (int r = own.first; r <= own.last; ++r) {
    const ColumnRange stored = river_start_water_.view().stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, parameters_.ncols); ++c) {
      const bool river = IsOwnCell(cells, parameters_.nodata, parameters_.rank, r, c) && IsRiverCell(cells, r, c);
      river_start_water_(r, c) = river ? std::max(grids_.head(r, c) - grids_.dem(r, c), 0.0) * 1000 : 0.0;
    }
  }
}

void HeadDrivenRouting::ComputeFaceConductances(RowRange own) const {
  tolvo::ComputeFaceConductances(grids_, parameters_, own);
}

// One sweep in red-black order: the cells of one colour, the heads exchanged, the cells of
// the other colour. Every cell reads its neighbours as they stand after the same number of
// updates however the rows are shared, so heads are identical under any number of
// processes and threads. A dump stop skips the second half, but not the exchange.
double HeadDrivenRouting::IterateHeads(const RunContext& context, int j, double dt, NonFiniteHeadHandler* handler) {
  bool stopped = false;
  double change = tolvo::IterateHeads(grids_, parameters_, context.strip, 0, j, dt, row_sweeps_, handler, stopped);
  ExchangeHalo(context, grids_.head);
  if (!stopped) {
    change = std::max(change,
                      tolvo::IterateHeads(grids_, parameters_, context.strip, 1, j, dt, row_sweeps_, handler, stopped));
  }
  dump_stop_ = dump_stop_ || stopped;
  return change;
}

void HeadDrivenRouting::ComputeFluxesAndVelocities(const RunContext& context) const {
  FaceFluxes(grids_, parameters_, context.strip);
  ExchangeHalos(context, {}, {grids_.fluxes, grids_.velocity});
  RiverFaceFluxes(grids_, parameters_, context.strip);
}

void HeadDrivenRouting::ExchangeSubStepHalos(const RunContext& context) const {
  ExchangeHalos(context, {grids_.head, grids_.head_old}, {grids_.fluxes});
}

// Every process makes the same exchanges and reductions; a dump stop on any process ends
// the run on all of them.
void HeadDrivenRouting::Route(const RunContext& context, HeadIterationSteps& steps, double dt, int max_sweeps,
                              double tolerance) {
  // The conductances read the neighbours' heads, which the runoff loaded at the start of
  // the call has changed on every process.
  ExchangeHalo(context, grids_.head);
  steps.ComputeFaceConductances();
  ExchangeHalos(context, {grids_.roughness_x, grids_.roughness_y});
  int j = 0;
  while (true) {
    ExchangeHalos(context, {grids_.head, grids_.head_old});
    ++j;
    double agreed[2] = {steps.IterateHeads(j, dt), dump_stop_ ? 1.0 : 0.0};
    all_reduce_max(std::span<double>(agreed));
    if (agreed[1] != 0) {
      if (!dump_stop_) {
        fatal(context.log(), kSurfaceRoutingDumpAbort,
              "a surface routing dump on another process ends the run (-closeAfterDump)");
      }
      RaiseError(kSurfaceRoutingDumpAbort);
    }
    if (j >= max_sweeps || !(agreed[0] > tolerance)) break;
  }
  sweeps_ += j;
  ExchangeSubStepHalos(context);
  steps.ComputeFluxesAndVelocities();
  ConserveHeads(grids_, parameters_, context.strip, dt);
}

void HeadDrivenRouting::Settle(RowRange own, double dt, GridView directflow, GridView storage,
                               ConstGridView subbasin_index) {
  SettleHeadBalances(grids_, parameters_, own, dt, directflow, storage,
                     {river_share_, river_start_water_.view(), subbasin_index});
}

}  // namespace tolvo
