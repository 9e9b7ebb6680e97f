#include "subsurface/groundwater/aquifer_tracers.h"

#include <algorithm>
#include <cmath>

#include "framework/collective.h"
#include "framework/halo_exchange.h"
#include "framework/parallel.h"
#include "framework/zone_index.h"

namespace tolvo {

namespace {

// Beyond this many parts a sub-step's mixing would stall the run; such flows are far
// outside any sensible set-up.
constexpr int kMaxMixingParts = 10000;

}  // namespace

void AquiferTracers::Reset(int n_tracers) {
  tracers_.clear();
  tracers_.resize(static_cast<std::size_t>(n_tracers) + 1);
}

void AquiferTracers::Decay(const AquiferDomain& d, int n, RowRange rows, ConstGridView soil_water) {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    Tracer& tracer = tracers_[t];
    if (tracer.decay == 1) continue;
    DecayTracerLayer(d, tracer.layers[static_cast<std::size_t>(n)].storage.view(), tracer.decay, rows, soil_water);
  }
}

void AquiferTracers::Mix(const RunContext& run, const AquiferDomain& d, std::span<const AquiferLayer> layers,
                         double dt_s, RowRange rows, RowRange halo_rows) {
  if (tracers_.size() < 2) return;
  const int N = static_cast<int>(layers.size()) - 1;
  const std::size_t T = tracers_.size() - 1;
  // The volumes of the sub-step, the same for every tracer and part.
  mixing_.resize(static_cast<std::size_t>(N) + 1);
  std::size_t cells = 0;
  double share = 0;
  bool takes_from_others = false;
  for (int n = 1; n <= N; ++n) {
    LayerMixing& mixing = mixing_[static_cast<std::size_t>(n)];
    mixing.Compute(d, layers, n, dt_s, rows);
    share = std::max(share, mixing.LargestOutflowShare());
    takes_from_others = takes_from_others || mixing.TakesFromOtherProcesses();
    cells += mixing.size();
  }
  // While no process takes water from another one, the parts need no exchange of their
  // own: only the last one exchanges, and leaves in the halo cells the values it would have
  // left.
  std::array<double, 2> agreed = {share, takes_from_others ? 1.0 : 0.0};
  all_reduce_max(agreed);
  share = agreed[0];
  const bool exchange_every_part = agreed[1] > 0;
  const int parts = static_cast<int>(std::clamp(std::ceil(share), 1.0, static_cast<double>(kMaxMixingParts)));
  for (int n = 1; n <= N; ++n) mixing_[static_cast<std::size_t>(n)].Split(parts);

  // The parts take turns between the two grids of each layer: part 1 mixes from `storage`
  // into `mixed`, part 2 back, and so on, so no part copies its result. Both start with the
  // same values, so the cells that no part writes (halo rows, cells of other processes,
  // inactive cells) read the same in either. `mixed` stores the cells `storage` stores (or
  // fewer), which hold every cell the mixing reads.
  const std::size_t grid_cells = static_cast<std::size_t>(halo_rows.count()) * static_cast<std::size_t>(d.ncols) * T;
  for_each_tracer_row(halo_rows, grid_cells, [&](int r) {
    for (std::size_t t = 1; t <= T; ++t) {
      for (int n = 1; n <= N; ++n) {
        const GridView storage = grid(t, n, true);
        if (!storage.rows().contains(r)) continue;
        const GridView mixed = grid(t, n, false);
        const ColumnRange stored = StoredCells(mixed, r);
        for (int c = stored.first; c <= stored.last; ++c) mixed(r, c) = storage(r, c);
      }
    }
  });
  for (const int parity : {0, 1}) {
    const bool from_storage = parity == 0;
    mix_from_[static_cast<std::size_t>(parity)].clear();
    mix_into_[static_cast<std::size_t>(parity)].clear();
    for (int n = 1; n <= N; ++n) {
      for (std::size_t t = 1; t <= T; ++t) {
        const auto conc = [&](int k) {
          return k >= 1 && k <= N ? ConstGridView(grid(t, k, from_storage)) : ConstGridView();
        };
        mix_from_[static_cast<std::size_t>(parity)].push_back({conc(n - 1), conc(n), conc(n + 1)});
        mix_into_[static_cast<std::size_t>(parity)].push_back(grid(t, n, !from_storage));
      }
    }
  }
  for (int part = 1; part <= parts; ++part) {
    const std::size_t parity = part % 2 == 1 ? 0 : 1;
    // Every layer of every tracer mixes from the concentrations at the start of the part, so
    // the water moving between layers carries the same concentration out of one and into
    // the other; one exchange brings them all.
    halo_.clear();
    for (std::size_t t = 1; t <= T; ++t) {
      for (int n = 1; n <= N; ++n) halo_.push_back(grid(t, n, parity == 0));
    }
    if (exchange_every_part || part == parts) ExchangeHalos(run, halo_);
    const std::span<const TracerLayerConcentrations> from = mix_from_[parity];
    const std::span<const GridView> into = mix_into_[parity];
    for_each_tracer_row(rows, cells * T, [&](int r) {
      for (int n = 1; n <= N; ++n) {
        const std::size_t first = static_cast<std::size_t>(n - 1) * T;
        mixing_[static_cast<std::size_t>(n)].MixRow(r, from.subspan(first, T), into.subspan(first, T), part);
      }
    });
  }
  // After an odd number of parts the mixed concentrations are in `mixed`, after an even one
  // in `storage`; `storage` keeps them, and around them the values of the last exchange.
  const bool in_storage = parts % 2 == 0;
  for_each_tracer_row(halo_rows, grid_cells, [&](int r) {
    const bool own_row = rows.contains(r);
    for (std::size_t t = 1; t <= T; ++t) {
      for (int n = 1; n <= N; ++n) {
        const GridView storage = grid(t, n, true);
        if (!storage.rows().contains(r)) continue;
        const GridView mixed = grid(t, n, false);
        const ColumnRange stored = StoredCells(mixed, r);
        for (int c = stored.first; c <= stored.last; ++c) {
          const bool active = own_row && d.active(r, c);
          if (active != in_storage) storage(r, c) = mixed(r, c);
        }
      }
      if (!own_row) continue;
      const GridView storage = grid(t, 1, true);
      const GridView flux = tracers_[t].flux.view();
      for (int c = 1; c <= d.ncols; ++c) {
        if (d.active(r, c)) flux(r, c) = storage(r, c);
      }
    }
  });
}

void AquiferTracers::AddStatistics(const AquiferDomain& d, std::span<const int> code_index, RowRange rows) {
  const ConstGridView zone = statistic_zones_;
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    for (std::size_t n = 1; n < tracers_[t].layers.size(); ++n) {
      Layer& layer = tracers_[t].layers[n];
      zonalstatistic& statistic = *layer.statistic;
      statistic.BeginStep();
      statistic.PrepareThreads(row_thread_count());
      const GridView storage = layer.storage.view();
      const std::size_t cells = static_cast<std::size_t>(rows.count()) * static_cast<std::size_t>(d.ncols);
      for_each_tracer_row_by_thread(rows, cells, [&](int r, int thread) {
        for (int c = 1; c <= d.ncols; ++c) {
          if (!d.active(r, c)) continue;
          const int s = zone_index_of(code_index, zone(r, c));
          statistic.AddValue(r, c, s, storage(r, c), 1.0, thread);
        }
      });
    }
  }
}

void AquiferTracers::FlushStatistics() {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    for (std::size_t n = 1; n < tracers_[t].layers.size(); ++n) tracers_[t].layers[n].statistic->FlushRows();
  }
}

}  // namespace tolvo
