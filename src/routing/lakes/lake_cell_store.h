#pragma once
// The lake cells in one compact list. The soil model computes a lake's cells on the
// processes whose rows they lie on; process 0 computes the lake from its cells' values. It
// keeps every lake cell once, in the order of the whole grid's rows and, within a row, of
// its columns: the place and lake code of the cell, its terrain [m a.s.l.], its largest
// ponding depth [mm] and its soil zone, and one value per cell of each quantity the lake
// reads and writes in a step (ponding [mm], real transpiration and canopy evaporation [mm
// per step], drainage to and base flow from groundwater [m/s], water input [mm per step],
// and per tracer the surface store of the cell). A lake that sums over its cells sums in
// this order, whatever the number of processes.
//
// Every process keeps the places of its own lake cells (walked row by row over the zone
// columns of its rows, the cells it computes); process 0 keeps, per process, where that
// process's cells stand in the list. No process holds a whole grid for the lakes: the
// values travel as one message per process and step, as many values as the process has
// lake cells for every quantity that travels.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "framework/matrix.h"
#include "framework/run_context.h"

namespace tolvo {

// A lake cell: its row and column in the whole grid and its "lake_codes" value.
struct LakeCellPlace {
  int r = 0;
  int c = 0;
  double code = 0;
};

// The grids a lake reads once, at its set-up, on the rows of every process; an absent grid
// is an empty view, and its values are nodata.
struct LakeCellSources {
  ConstGridView lake_codes;   // a lake cell: a value above nodata
  ConstGridView elevation;    // [m a.s.l.]
  ConstGridView max_ponding;  // [mm]
  ConstGridView zones;        // the soil model's zone grid
};

// The quantities of a lake cell that travel between its owner and process 0, in the order
// of the store's vectors; tracer k (1..n) follows at kTracerStores + k - 1.
enum class LakeQuantity : std::size_t {
  kPonding,
  kTranspiration,
  kInterception,
  kQDownext,
  kBaseflow,
  kWaterInput,
  kTracerStores
};

// One quantity as it travels: the owners' grid (or the stack whose level 0 holds it) and
// the store's vector on process 0. An empty grid and stack leave the vector as it is.
struct LakeCellField {
  GridView grid;
  StackView stack;
  std::span<double> values;
};

class LakeCellStore {
 public:
  // Collective: every process lists its own lake cells; process 0 receives them all, with
  // their terrain, largest ponding depth and zone, and makes room for the values of the
  // six quantities and `n_tracers` tracer stores (all 0).
  void Collect(const RunContext& run, const LakeCellSources& sources, int n_tracers);
  bool collected() const { return collected_; }

  // Process 0: every lake cell in the order of the whole grid (empty elsewhere).
  std::span<const LakeCellPlace> cells() const { return cells_; }
  std::size_t size() const { return cells_.size(); }
  std::span<const double> elevation() const { return elevation_; }
  std::span<const double> max_ponding() const { return max_ponding_; }
  std::span<const double> zones() const { return zones_; }
  std::span<double> values(LakeQuantity q) { return values_[static_cast<std::size_t>(q)]; }
  std::span<const double> values(LakeQuantity q) const { return values_[static_cast<std::size_t>(q)]; }
  // Tracer k = 1..n: the surface store of every lake cell.
  std::span<double> tracer_store(int k) { return values_[TracerSlot(k)]; }
  std::span<const double> tracer_store(int k) const { return values_[TracerSlot(k)]; }
  int tracer_count() const { return n_tracers_; }

  // The number of lake cells every process computes (entries 0..size-1), on every process.
  std::span<const long long> cells_per_rank() const { return cells_per_rank_; }
  // The own lake cells (row, column), walked as they travel.
  template <typename F>
  void ForEachOwnCell(F&& f) const {
    for (const auto& [r, c] : own_) f(r, c);
  }

  // Collective: the values of every field at the own lake cells go into its vector on
  // process 0, at their places in the list; all fields travel in one message per process.
  void Gather(const RunContext& run, std::span<const LakeCellField> fields);
  // Collective: the owners of the lake cells receive every field's values from process 0.
  void Scatter(const RunContext& run, std::span<const LakeCellField> fields);

 private:
  static std::size_t TracerSlot(int k) {
    return static_cast<std::size_t>(LakeQuantity::kTracerStores) + static_cast<std::size_t>(k) - 1;
  }
  static double& At(const LakeCellField& field, int r, int c) {
    return field.grid.empty() ? field.stack(r, c, 0) : field.grid(r, c);
  }

  std::vector<LakeCellPlace> cells_;
  std::vector<double> elevation_;
  std::vector<double> max_ponding_;
  std::vector<double> zones_;
  std::vector<std::vector<double>> values_;
  int n_tracers_ = 0;
  std::vector<std::pair<int, int>> own_;
  // Process 0: per process, the place in the list of its j-th own lake cell.
  std::vector<std::vector<std::size_t>> places_;
  std::vector<long long> cells_per_rank_;
  // Kept from step to step: per process, its message (on process 0 those it receives).
  std::vector<std::vector<double>> messages_;
  bool collected_ = false;
};

}  // namespace tolvo
