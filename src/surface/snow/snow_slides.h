#pragma once
// Gravitational snow slides with deposition (mm of water equivalent per cell), computed by
// every process over its own cells.
//
// A slide pass takes the zone cells from the highest to the lowest; of equal elevations
// the later in row-major order first. A cell on a slope of at least minSlideSlope releases
// the fraction slideMassFrac of its pack; what it passes on, F = released + mobile snow
// that reached it, goes to its neighbours of the same zone (north, west, east, south) by
// the shares of "slidefraction1..4". Each arrival fills the receiver's deposition up to
// its "max_deposition"; the excess becomes the receiver's mobile snow, which moves on when
// the receiver is taken, or stays there when the receiver was taken already. At the end
// deposition and mobile snow enter the stores of their cell. Tracers of the pack slide
// with the snow. The pass moves water and tracer mass and creates none.
//
// Why bands give the same numbers as one pass over the whole grid: a cell's state changes
// only when it is taken (its release, which reads only its own pack, and its outflow F)
// and when a neighbour's outflow arrives. F depends on the arrivals from the neighbours
// taken before it, and an arrival is share * F of its sender. So a cell can be taken as
// soon as every neighbour that passes snow to it and comes earlier in the order has been
// taken, and it adds its arrivals in the order of their senders: the earlier ones when it
// is taken, the later ones at the end. Every cell then meets the same operands in the
// same order as in the single sequence, and the results agree to the last bit on any
// number of processes.
//
// A process takes its cells in rounds. In a round it takes, in its local order, every
// cell whose earlier senders are all taken, its own or those of another process that the
// last halo exchange reported. Between rounds the caller exchanges the halos of the
// outflow grids, until no process has a cell left. The global order is a strict total
// order, so the earliest cell still waiting anywhere is always ready: every round takes
// at least one cell, and the number of rounds is the number of times the chain of
// dependencies crosses a band boundary, plus one.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "framework/matrix.h"

namespace tolvo {

struct SlideCell {
  int r = 0;
  int c = 0;
};

// True when cell a is taken before cell b: the higher first, of equal elevations (m) the
// later in row-major order.
inline bool TakenBefore(ConstGridView elevation, SlideCell a, SlideCell b) {
  const double za = elevation(a.r, a.c);
  const double zb = elevation(b.r, b.c);
  if (zb < za) return true;
  if (za < zb) return false;
  return a.r > b.r || (a.r == b.r && a.c > b.c);
}

// Sorts cells into the order in which a pass takes them.
void SortForSlides(std::vector<SlideCell>& cells, ConstGridView elevation);

// A pack of snow: total, liquid and solid water equivalent (mm).
struct SlideStores {
  GridView total, liquid, solid;
};

// A tracer of the ordinary pack: its storage grid (a mass per area, or the concentration
// of the pack's water when the tracer evaporates).
struct SlideTracer {
  GridView storage;
  bool evaporating = false;
};

struct SlideSetting {
  ConstGridView zone;  // zone cells: not nodata; same zone: equal values
  ConstGridView elevation;
  std::array<ConstGridView, 4> fraction;  // shares to north, west, east, south
  ConstGridView slope;                    // degrees
  ConstGridView max_deposition;           // mm
  ConstGridView glacier_fraction;         // empty without a glacier store
  double nodata = 0;
  double min_slide_slope = 0;  // degrees
  double slide_mass_frac = 0;  // share of the pack released per pass
  int nrows = 0;
  int ncols = 0;
  RowRange own_rows;   // the process's band
  RowRange held_rows;  // the band with its halo rows
  // The columns the pass's work grids store in each held row (indexed by row): those of
  // the zones and their neighbours, which is all a pass reaches; empty: whole rows.
  std::span<const ColumnRange> held_columns;
};

class SnowSlidePass {
 public:
  // `order`: the process's own zone cells, sorted by SortForSlides. `glacier` is empty
  // without a glacier store. The grids must hold the own rows; "input_mass",
  // "mobile_mass" and "deposition" are reset in the own cells (nodata outside zones).
  SnowSlidePass(const SlideSetting& setting, std::span<const SlideCell> order, SlideStores pack, SlideStores glacier,
                GridView input_mass, GridView mobile_mass, GridView deposition, std::vector<SlideTracer> tracers);

  // The grids whose halos the caller exchanges once before the first round: the shares
  // each own cell passes to its four neighbours.
  std::vector<GridView> share_grids();
  // Takes every cell that is ready; returns the number of own cells still waiting.
  std::size_t Round();
  // The grids whose halos the caller exchanges after every round.
  std::vector<GridView> outflow_grids();
  // The arrivals after each cell was taken, and the accumulation into the stores. Every
  // cell must have been taken, and the last exchange made.
  void Finish();

 private:
  struct TracerWork {
    SlideTracer tracer;
    std::vector<double> pack, deposition, mobile;  // per own-row cell (Index), mass per area
    Grid outflow;                                  // held rows: the tracer mass passed on
  };
  // The columns of own row r that the per-cell work holds: those the work grids store.
  ColumnRange WorkColumns(int r) const;
  // Place of own cell (r, c) in the per-cell work, row after row.
  std::size_t Index(int r, int c) const;
  // Share that the neighbour (rn, cn) passes to (r, c); 0 outside the grid.
  double ShareInto(int rn, int cn, int r, int c) const;
  bool Ready(SlideCell y) const;
  // Adds the arrivals at y from senders taken before it (`earlier`) or after it.
  void Arrivals(SlideCell y, bool earlier);
  void Take(SlideCell y);

  SlideSetting s_;
  std::span<const SlideCell> order_;
  SlideStores pack_, glacier_;
  GridView input_, mobile_, deposition_;
  std::array<Grid, 4> share_;
  Grid taken_, outflow_;
  std::vector<char> released_, moves_;
  std::vector<TracerWork> tracers_;
  std::vector<std::size_t> pending_, waiting_;
  std::vector<std::size_t> row_start_;  // per own row, the Index of its first held column
};

}  // namespace tolvo
