// Tracers of the groundwater flow model: a storage concentration per tracer, aquifer layer
// and cell ("concstor_tracer_<t>_layer_<n>_groundwater_flow"), decayed at the start of every
// sub-step, mixed upwind with the water of the sub-step's balance and summarised per
// sub-basin and layer; and the model's check of the lake settings.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/halo_exchange.h"
#include "framework/parallel.h"
#include "framework/tracer_settings_record.h"
#include "framework/zone_index.h"
#include "framework/zone_record.h"
#include "subsurface/groundwater/groundwater_tracers.h"
#include "subsurface/groundwater/gwflowclass.h"
#include "subsurface/soil/lake_section_texts.h"
#include "subsurface/soil/soil_tracer_transport.h"

namespace tolvo {

namespace {

// Beyond this many parts a sub-step's mixing would stall the run; such flows are far
// outside any sensible set-up.
constexpr int kMaxMixingParts = 10000;

}  // namespace

void gwflowclass::InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry,
                              int capacity) {
  if (ModuleSwitch == 0) return;
  TracerCount = std::max(n_tracers, 0);
  if (TracerCount == 0) return;
  TracerSettings = tracers;
  const int N = settings_.n_layers;
  const GridGeometry& g = geometry();
  grid_table& table = *grids();
  const int relcell = FindGrid("RelCellArea", false);
  const ConstGridView weights = relcell > 0 ? ConstGridView(table[relcell].values) : ConstGridView();
  const ZoneTableView& zones = settings().zones;
  tracer_zones_ =
      settings().subbasins != nullptr ? ConstGridView(table[RequireGrid("zonegrid_soilmodel")].values) : domain_.zone;
  aquifer_tracers_.clear();
  aquifer_tracers_.resize(static_cast<std::size_t>(TracerCount) + 1);
  for (int t = 1; t <= TracerCount; ++t) {
    TracerSettingsRecord& s = tracers[static_cast<std::size_t>(t)];
    AquiferTracer& tracer = aquifer_tracers_[static_cast<std::size_t>(t)];
    // Its own factor per sub-step; the shared table's belongs to the sub-models of whole steps.
    if (s.radioactive == 1) tracer.decay = decay_by_ln2(s.half_time, TimeStep / SubSteps);
    tracer.layers.resize(static_cast<std::size_t>(N) + 1);
    const int first =
        table.TakeFreeEntries(N + 1, {.taken_by = grid_table::TakenBy::kIdentifier}, log(), "no free grid left 1000");
    const std::string name3 = s.name.substr(0, 3);
    const std::string module4 = section().substr(0, 4);
    for (int n = 1; n <= N; ++n) {
      AquiferTracerLayer& layer = tracer.layers[static_cast<std::size_t>(n)];
      layer.zones.assign(zones.zones.begin(), zones.zones.end());
      ClearZoneSums(layer.zones, zones.zone_count);
      layer.statistic_file = s.path + name3 + module4 + std::to_string(n % 10) + "." + s.statext;
      layer.statistic =
          std::make_unique<zonalstatistic>(log(), weights, g.nrows, g.ncols, layer.zones, zones.zone_count, s.statcode,
                                           99, layer.statistic_file, output_directory(), settings().output_list);
      char quantity[300];
      std::snprintf(quantity, sizeof quantity, "tracer concentration for tracer %d in layer %d (%s) ", t, n,
                    s.name.c_str());
      layer.statistic->WriteHeader(quantity, section(), registry, capacity);

      layer.index = first + n - 1;
      layer.grid_file = s.path + name3 + std::to_string(n % 10) + module4 + "." + s.gridext;
      if (settings_.grid_read_code == 1) {
        ReadGrid(grid_input(), layer.grid_file, layer.storage, {.allocate = true, .log = true, .halo_rows = true});
      } else {
        // Every value is a concentration, so that layers and cells of one unit mix.
        layer.storage = Grid(halo_rows_.first, halo_rows_.last, g.ncols, g.nrows);
        layer.storage.fill(kNodata);
        for (int r = strip().first; r <= strip().last; ++r) {
          for (int c = 1; c <= g.ncols; ++c) {
            if (IsOwnZoneCell(r, c)) layer.storage(r, c) = s.gwini;
          }
        }
        Exchange(layer.storage.view());
      }
      RegisterGrid(layer.index, layer.grid_file, layer.storage.view(), {}, 0,
                   "concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(n) + "_" + section(), s.gridcode,
                   layer.storage.rows().first, layer.storage.rows().last);
      layer.mixed = Grid(layer.storage.rows().first, layer.storage.rows().last, g.ncols, g.nrows);
      layer.mixed.fill(kNodata);
    }
    tracer.flux_index = first + N;
    tracer.flux = Grid(halo_rows_.first, halo_rows_.last, g.ncols, g.nrows);
    tracer.flux.fill(kNodata);
    const std::string flux_id = "concflux_tracer_" + std::to_string(t) + "_" + section();
    RegisterGrid(tracer.flux_index, flux_id, tracer.flux.view(), {}, 0, flux_id, 0, tracer.flux.rows().first,
                 tracer.flux.rows().last);
  }
}

void gwflowclass::DecayTracers(int n) {
  for (std::size_t t = 1; t < aquifer_tracers_.size(); ++t) {
    AquiferTracer& tracer = aquifer_tracers_[t];
    if (tracer.decay == 1) continue;
    DecayTracerLayer(domain_, tracer.layers[static_cast<std::size_t>(n)].storage.view(), tracer.decay, strip());
  }
}

void gwflowclass::MixTracers() {
  if (aquifer_tracers_.size() < 2) return;
  const int N = settings_.n_layers;
  const std::size_t T = aquifer_tracers_.size() - 1;
  // The volumes of the sub-step, the same for every tracer and part.
  tracer_mixing_.resize(static_cast<std::size_t>(N) + 1);
  std::size_t cells = 0;
  double share = 0;
  bool takes_from_others = false;
  for (int n = 1; n <= N; ++n) {
    LayerMixing& mixing = tracer_mixing_[static_cast<std::size_t>(n)];
    mixing.Compute(domain_, layer_views_, n, dt_s(), strip());
    share = std::max(share, mixing.LargestOutflowShare());
    takes_from_others = takes_from_others || mixing.TakesFromOtherProcesses();
    cells += mixing.size();
  }
  // The mixing is split into as many parts as it takes for no cell of any layer to send out
  // more water than it holds (the same count on every process). While no process takes
  // water from another one, the parts need no exchange of their own: only the last one
  // exchanges, and leaves in the halo cells the values it would have left.
  std::array<double, 2> agreed = {share, takes_from_others ? 1.0 : 0.0};
  all_reduce_max(agreed);
  share = agreed[0];
  const bool exchange_every_part = agreed[1] > 0;
  const int parts = static_cast<int>(std::clamp(std::ceil(share), 1.0, static_cast<double>(kMaxMixingParts)));
  for (int n = 1; n <= N; ++n) tracer_mixing_[static_cast<std::size_t>(n)].Split(parts);

  // The parts take turns between the two grids of each layer: part 1 mixes from `storage`
  // into `mixed`, part 2 back, and so on, so no part copies its result. Both start with the
  // same values, so the cells that no part writes (halo rows, cells of other processes,
  // inactive cells) read the same in either.
  const auto grid = [&](std::size_t t, int n, bool storage) {
    AquiferTracerLayer& layer = aquifer_tracers_[t].layers[static_cast<std::size_t>(n)];
    return storage ? layer.storage.view() : layer.mixed.view();
  };
  const std::size_t grid_cells =
      static_cast<std::size_t>(halo_rows_.count()) * static_cast<std::size_t>(domain_.ncols) * T;
  for_each_tracer_row(halo_rows_, grid_cells, [&](int r) {
    for (std::size_t t = 1; t <= T; ++t) {
      for (int n = 1; n <= N; ++n) {
        const GridView storage = grid(t, n, true);
        if (storage.rows().contains(r)) std::ranges::copy(storage.row(r), grid(t, n, false).row(r).begin());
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
    std::vector<GridView>& halo = halo_grids_;
    halo.clear();
    for (std::size_t t = 1; t <= T; ++t) {
      for (int n = 1; n <= N; ++n) halo.push_back(grid(t, n, parity == 0));
    }
    if (exchange_every_part || part == parts) ExchangeHalos(context(), halo);
    const std::span<const TracerLayerConcentrations> from = mix_from_[parity];
    const std::span<const GridView> into = mix_into_[parity];
    for_each_tracer_row(strip(), cells * T, [&](int r) {
      for (int n = 1; n <= N; ++n) {
        const std::size_t first = static_cast<std::size_t>(n - 1) * T;
        tracer_mixing_[static_cast<std::size_t>(n)].MixRow(r, from.subspan(first, T), into.subspan(first, T), part);
      }
    });
  }
  // After an odd number of parts the mixed concentrations are in `mixed`, after an even one
  // in `storage`; `storage` keeps them, and around them the values of the last exchange.
  const bool in_storage = parts % 2 == 0;
  for_each_tracer_row(halo_rows_, grid_cells, [&](int r) {
    const bool own_row = strip().contains(r);
    for (std::size_t t = 1; t <= T; ++t) {
      for (int n = 1; n <= N; ++n) {
        const GridView storage = grid(t, n, true);
        if (!storage.rows().contains(r)) continue;
        const GridView mixed = grid(t, n, false);
        for (int c = 1; c <= domain_.ncols; ++c) {
          const bool active = own_row && domain_.active(r, c);
          if (active != in_storage) storage(r, c) = mixed(r, c);
        }
      }
      if (!own_row) continue;
      const GridView storage = grid(t, 1, true);
      const GridView flux = aquifer_tracers_[t].flux.view();
      for (int c = 1; c <= domain_.ncols; ++c) {
        if (domain_.active(r, c)) flux(r, c) = storage(r, c);
      }
    }
  });
}

void gwflowclass::AddTracerStatistics() {
  const ConstGridView zone = tracer_zones_;
  const std::span<const int> code_index = settings().zones.code_index;
  for (std::size_t t = 1; t < aquifer_tracers_.size(); ++t) {
    for (std::size_t n = 1; n < aquifer_tracers_[t].layers.size(); ++n) {
      AquiferTracerLayer& layer = aquifer_tracers_[t].layers[n];
      zonalstatistic& statistic = *layer.statistic;
      statistic.BeginStep();
      statistic.PrepareThreads(row_thread_count());
      const GridView storage = layer.storage.view();
      const std::size_t cells = static_cast<std::size_t>(strip().count()) * static_cast<std::size_t>(domain_.ncols);
      for_each_tracer_row_by_thread(strip(), cells, [&](int r, int thread) {
        for (int c = 1; c <= domain_.ncols; ++c) {
          if (!domain_.active(r, c)) continue;
          const int s = zone_index_of(code_index, zone(r, c));
          statistic.AddValue(r, c, s, storage(r, c), 1.0, thread);
        }
      });
    }
  }
}

void gwflowclass::EndStepTracers(const ModelDate& d) {
  // The tables take the concentrations once per step, at its end, whatever the number of
  // sub-steps that mixed them.
  AddTracerStatistics();
  for (std::size_t t = 1; t < aquifer_tracers_.size(); ++t) {
    for (std::size_t n = 1; n < aquifer_tracers_[t].layers.size(); ++n) {
      AquiferTracerLayer& layer = aquifer_tracers_[t].layers[n];
      WriteGridOutputs(layer.index, true, false);
      // Every process's cells count in the sub-basin values.
      layer.statistic->EndStep(d.year, d.month, d.day, d.hour, 1);
    }
  }
}

void gwflowclass::FlushTracerStatistics() {
  for (std::size_t t = 1; t < aquifer_tracers_.size(); ++t) {
    for (std::size_t n = 1; n < aquifer_tracers_[t].layers.size(); ++n)
      aquifer_tracers_[t].layers[n].statistic->FlushRows();
  }
}

void gwflowclass::ReleaseTracers() {
  if (ModuleSwitch == 0) return;
  for (std::size_t t = 1; t < aquifer_tracers_.size(); ++t) {
    AquiferTracer& tracer = aquifer_tracers_[t];
    for (std::size_t n = 1; n < tracer.layers.size(); ++n) {
      AquiferTracerLayer& layer = tracer.layers[n];
      if (layer.index > 0) FreeGridEntry(layer.index);
      if (layer.statistic) layer.statistic->Release();
    }
    if (tracer.flux_index > 0) FreeGridEntry(tracer.flux_index);
  }
  aquifer_tracers_.clear();
}

void gwflowclass::ReadLakeModel(const std::string& section_name) {
  if (FindGrid("lake_codes", false) == 0) {
    log() << "INFO: no LAKE-grid was found in " << section() << "\n"
          << "Lake modelling is switched off for " << section() << ".\n"
          << "[end-entry]";
    return;
  }
  if (!OpenControlFile(control_file_name())) {
    log() << "FATAL: error opening " << control_file_name() << "[end-entry]";
    RaiseError(kControlFileOpenError);
  }
  FindSection(section_name, true);
  ReadItem(lake_switch_, "flow control parameter for " + section_name);
  if (settings().spin_up != 0 && lake_switch_ != 0) {
    log() << "INFO: in modul " << section() << ": lake modelling is switched off because the run computes hydrologic "
          << "response units ([SpinUp] on)"
          << "[end-entry]";
    lake_switch_ = 0;
  }
  if (lake_switch_ == 0) {
    CloseControlFile();
    return;
  }
  if (settings_.use_pond_flag != 1) {
    log() << "FATAL: \n=======================================\n"
          << PondUseRequiredText(section_name, section()) << "[end-entry]";
    CloseControlFile();
    RaiseError(kGroundwaterLakeSettings);
  }
  ReadItem(lake_initialization_, "initialization method for " + section_name);
  CloseControlFile();
  lake_codes_ = (*grids())[RequireGrid("lake_codes")].values;
  const int pond = FindGrid("ponding_storage", false);
  if (pond == 0) {
    log() << "FATAL: \n=======================================\n"
          << "!!!! ERROR !!!! \n\n"
          << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
          << "\nboth grids must be present."
          << "\n\n=======================================\n"
          << "[end-entry]";
    RaiseError(kControlFileOpenError);
  }
  if (lake_initialization_ != 1 && lake_initialization_ != 2) {
    log() << "FATAL: \n=======================================\n"
          << LakeMethodInvalidText(section_name, lake_initialization_) << "[end-entry]";
    RaiseError(kGroundwaterLakeSettings);
  }
}

}  // namespace tolvo
