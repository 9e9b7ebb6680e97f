#pragma once
// Dissolved substances (tracers) in an aquifer layer: a concentration per cell that decays
// by a factor per sub-step and is mixed with the water of the sub-step's balance. The
// mixing is upwind: what flows through a face carries the concentration of the cell it
// leaves; the cell's new concentration is its mass (c · stored volume plus the inflows'
// masses less the outflows') over its new volume (stored volume plus net inflow), 0 when
// that volume or that mass is not above 0.
// Units: concentrations as the tracer defines them; volumes [m³] (LayerCellVolumes). With
// the soil model the top layer's stored volume is the water the soil columns hold from
// their water-table layer down, into which they take the top layer's mixed concentration.
// Balance: a face's volume enters one cell and leaves its neighbour with the same
// concentration, so Σ c · V over the basin changes only by what crosses its edges.
//
// The volumes of a sub-step do not depend on the tracer nor on the part of the sub-step
// (see MixTracerLayer), so LayerMixing computes them once per sub-step and layer, and the
// mixing of every tracer and part reads them.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "framework/matrix.h"
#include "framework/parallel.h"
#include "subsurface/groundwater/groundwater_kernels.h"

namespace tolvo {

// Storage concentrations of the layers above, at and below the mixed one (halo rows;
// `above` and `below` empty for the top and lowest layer).
struct TracerLayerConcentrations {
  ConstGridView above, here, below;
};

// The new concentration of a cell from its volumes and the upwind concentrations.
double UpwindMixedConcentration(const CellVolumes& v, double c, double c_east, double c_west, double c_south,
                                double c_north, double c_above, double c_below);

// Multiplies the concentration of every active cell of the rows by the decay factor.
void DecayTracerLayer(const AquiferDomain& d, GridView concentration, double factor, RowRange rows,
                      ConstGridView soil_water = {});

// The water of one active cell of a layer over a sub-step, as the mixing takes it.
struct MixingCell {
  enum Face { kEast, kWest, kSouth, kNorth, kAbove, kBelow };
  // Where a face's concentration comes from: the cell itself (outflow) or the neighbour.
  enum Source : std::uint8_t { kOwn, kHere, kSouthRow, kNorthRow, kLayerAbove, kLayerBelow };
  // The mass of one face: volume · the concentration at column `col` of the grid `source`.
  struct Term {
    double volume = 0;
    int col = 0;
    Source source = kOwn;
  };
  int col = 0;
  std::uint8_t faces = 0;          // bit f: face f has a volume (a neighbour in the basin with a flux)
  std::uint8_t terms = 0;          // the faces with a volume, in the order of Face
  double stored = 0;               // stored volume at the start of the sub-step
  double inflow = 0;               // net inflow of the whole sub-step
  double part_inflow = 0;          // net inflow of one part: the sum of `volume`
  // Of the water the balance stored, the part the next sub-step's stored volume does not
  // show (CellVolumes::unheld): the mixing leaves it out of the cell's water, so that the
  // tracer the cell keeps is its concentration times the volume it starts the next
  // sub-step with.
  double unheld = 0;
  std::array<double, 6> volume{};  // inflow of one part through each face (negative: outflow)
  std::array<Term, 6> term{};
  bool has(Face f) const { return (faces >> f) & 1U; }
};

// The volumes of the active cells of layer n of some rows over one sub-step (LayerCellVolumes),
// split into the parts of the sub-step's mixing. Compute once per sub-step, Split once the
// number of parts is known, then MixRow for every part. Holds its room from one sub-step to
// the next.
class LayerMixing {
 public:
  // The volumes of the whole sub-step (one part).
  void Compute(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n, double dt_s, RowRange rows);
  // The largest share of its stored water a cell sends out over the sub-step (outflow
  // volume / stored volume; a cell without stored water sets no share).
  double LargestOutflowShare() const;
  // Whether water flows into a cell from a cell of another process (whose concentration
  // only the halo exchange brings).
  bool TakesFromOtherProcesses() const;
  // Splits every flow into `parts` parts of 1/parts of the sub-step's volume.
  void Split(int parts);
  // The new concentration of every active cell of row r after part `part` (1..parts) for
  // every tracer k: from the concentrations c[k] into mixed[k]. The stored water has grown
  // by the earlier parts' net inflow.
  void MixRow(int r, std::span<const TracerLayerConcentrations> c, std::span<const GridView> mixed, int part) const;
  RowRange rows() const { return rows_; }
  // The number of active cells.
  std::size_t size() const { return cells_.size(); }

 private:
  template <std::size_t kTracers>
  void MixRowOf(int r, const TracerLayerConcentrations* c, const GridView* mixed, double grown) const;

  RowRange rows_;
  int parts_ = 1;
  double share_ = 1;
  std::vector<std::size_t> row_start_;  // cells of row r: row_start_[r - first] .. [r - first + 1]
  std::vector<MixingCell> cells_;
  std::vector<double> row_largest_share_;
  std::vector<char> row_takes_from_others_;
};

// The largest share of its stored water a cell of layer n sends out over the sub-step
// (LayerMixing::LargestOutflowShare).
double LargestOutflowShare(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n, double dt_s,
                           RowRange rows);

// Mixes layer n's tracer over part `part` (1..parts) of the sub-step: every flow carries
// 1/parts of its sub-step volume and the stored water has grown by the earlier parts' net
// inflow. With parts ≥ the largest outflow share no cell sends out more water than it
// holds, so concentrations stay within those they are mixed from. The new concentration
// of every active cell goes into `mixed`; the storage concentrations are read only.
// (LayerMixing for one layer, part and tracer.)
void MixTracerLayer(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n, double dt_s,
                    const TracerLayerConcentrations& c, GridView mixed, RowRange rows, int parts = 1, int part = 1);

// The row helper's loops for tracer kernels that know the cell updates of all their rows
// (`cells`) rather than of one: the helper's bound on cells per thread then decides whether
// the mixing, which runs its loop once per part of a sub-step (up to thousands of times),
// wakes the threads at all.
inline int tracer_cells_per_row(RowRange rows, std::size_t cells) {
  return static_cast<int>(std::min<std::size_t>(cells / static_cast<std::size_t>(std::max(rows.count(), 1)),
                                                static_cast<std::size_t>(std::numeric_limits<int>::max())));
}

template <typename Body>
void for_each_tracer_row(RowRange rows, std::size_t cells, Body&& body) {
  for_each_row(rows, tracer_cells_per_row(rows, cells), std::forward<Body>(body));
}

template <typename Body>
void for_each_tracer_row_by_thread(RowRange rows, std::size_t cells, Body&& body) {
  for_each_row_by_thread(rows, tracer_cells_per_row(rows, cells), std::forward<Body>(body));
}

}  // namespace tolvo
