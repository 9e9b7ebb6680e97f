#pragma once
// The tracers of the groundwater flow model: per tracer t (1..T) and aquifer layer n (1..N)
// a storage concentration grid, "concstor_tracer_<t>_layer_<n>_groundwater_flow" (halo
// rows), with its partner grid for the parts of the mixing and its statistics table per
// sub-basin, and per tracer the flux concentration "concflux_tracer_<t>_groundwater_flow"
// (the top layer's mixed concentration, halo rows, written on the own active cells only).
//
// Each sub-step decays the concentrations of layer n by the tracer's factor per sub-step
// (Decay) and then mixes every tracer and layer with the water of the sub-step's balance
// (Mix, groundwater_tracers.h). Reads the layers' heads, flows, leakage and storage
// coefficients; writes only its own grids. The shell (gwflowclass) makes the grids,
// registers them in the grid table and writes their outputs.
//
// The mixing is split into as many parts as it takes for no cell of any layer to send out
// more water than it holds, the same number on every process, so concentrations stay
// within those they are mixed from and do not depend on the number of processes.

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/matrix.h"
#include "framework/run_context.h"
#include "framework/zonal_statistic.h"
#include "framework/zone_record.h"
#include "subsurface/groundwater/groundwater_kernels.h"
#include "subsurface/groundwater/groundwater_tracers.h"

namespace tolvo {

class AquiferTracers {
 public:
  struct Layer {
    std::vector<ZoneRecord> zones;
    std::unique_ptr<zonalstatistic> statistic;
    std::string statistic_file, grid_file;
    Grid storage;  // concentration, halo rows
    Grid mixed;    // the storage's partner in the parts of the mixing, its rows
    int index = 0;
  };
  struct Tracer {
    std::vector<Layer> layers;  // entries 1..N
    Grid flux;                  // mixed concentration of the top layer
    int flux_index = 0;
    double decay = 1;  // per sub-step
    // With soil columns, the tracer the top layer owes [concentration · m] (own rows): its
    // tracer is its concentration times the columns' water less the hand-back still to
    // give, less this. It holds the tracer of the water the layer owes: its deficit (the
    // hand-back the columns could not give, until its gains repay it) and the hand-back a
    // column has yet to give beyond its water. Once the layer owes no water, what it owes
    // of the tracer goes into its concentration. State: written and read with the layers'
    // concentrations.
    Grid owed;
    int owed_index = 0;
    std::string owed_file;
  };

  // Room for `n_tracers` tracers (entries 1..n_tracers), dropping any earlier ones.
  void Reset(int n_tracers);
  void Clear() { tracers_.clear(); }
  // The number of tracers T.
  int count() const { return tracers_.empty() ? 0 : static_cast<int>(tracers_.size()) - 1; }
  Tracer& tracer(int t) { return tracers_[static_cast<std::size_t>(t)]; }
  // Storage concentration of tracer t in layer n (empty without tracer t).
  ConstGridView concentration(int t, int n) const {
    return t >= 1 && t <= count()
               ? ConstGridView(tracers_[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(n)].storage.view())
               : ConstGridView();
  }
  // The codes that index the zone table of the statistics.
  void set_statistic_zones(ConstGridView zones) { statistic_zones_ = zones; }

  // Multiplies the concentrations of layer n of every decaying tracer on the active cells
  // of `rows` by the tracer's factor, except where `soil_water` (when given) is 0 or more:
  // there a soil column holds the layer's water and has decayed its tracer.
  void Decay(const AquiferDomain& d, int n, RowRange rows, ConstGridView soil_water = {});
  // Mixes every tracer and layer with the water of the sub-step of `dt_s` seconds whose
  // flows `layers` hold (entries 1..N): the process's own rows `rows` are mixed, the
  // `halo_rows` come from the neighbours' processes. The flux grids take the top layer's
  // new concentrations on the active cells.
  void Mix(const RunContext& run, const AquiferDomain& d, std::span<const AquiferLayer> layers, double dt_s,
           RowRange rows, RowRange halo_rows);
  // Adds the concentrations of the active cells of `rows` to every layer's statistics table
  // under the zone of `code_index`.
  void AddStatistics(const AquiferDomain& d, std::span<const int> code_index, RowRange rows);
  void FlushStatistics();

 private:
  GridView grid(std::size_t t, int n, bool storage) {
    Layer& layer = tracers_[t].layers[static_cast<std::size_t>(n)];
    return storage ? layer.storage.view() : layer.mixed.view();
  }

  std::vector<Tracer> tracers_;  // entries 1..T
  // The volumes of every layer's cells over the sub-step that the mixing of every tracer
  // and part reads (entries 1..N).
  std::vector<LayerMixing> mixing_;
  // For the odd (0) and even (1) parts, per layer n the T tracers' concentrations to mix
  // from and grids to mix into, from index (n − 1) · T on.
  std::array<std::vector<TracerLayerConcentrations>, 2> mix_from_;
  std::array<std::vector<GridView>, 2> mix_into_;
  std::vector<GridView> halo_;  // the grids of one exchange, kept to reuse its room
  // "zonegrid_soilmodel" when the soil model handed its sub-basin table over, else the
  // zone grid.
  ConstGridView statistic_zones_;
};

}  // namespace tolvo
