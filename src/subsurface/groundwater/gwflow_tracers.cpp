// Tracers of the groundwater flow model as the shell sets them up and hands them out: a
// storage concentration per tracer, aquifer layer and cell
// ("concstor_tracer_<t>_layer_<n>_groundwater_flow") registered in the grid table with its
// statistics table per sub-basin, their outputs at the end of a step and their release; the
// decay, mixing and statistics sums are the component's (aquifer_tracers.h). With soil
// columns, the tracer the top layer owes ("owed_tracer_<t>_layer_1_groundwater_flow"): its
// booking, repayment and return into the layer's concentration. And the model's check of
// the lake settings.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/parallel.h"
#include "framework/tracer_settings_record.h"
#include "framework/zone_record.h"
#include "subsurface/groundwater/gwflowclass.h"
#include "subsurface/soil/lake_section_texts.h"
#include "tables/soil_table.h"

namespace tolvo {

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
  tracers_.set_statistic_zones(
      settings().subbasins != nullptr ? ConstGridView(table[RequireGrid("zonegrid_soilmodel")].values) : domain_.zone);
  tracers_.Reset(TracerCount);
  // With the soil model the top layer is the soil columns' saturated zone.
  const int theta = FindGrid("theta", true);
  const int table_layer = FindGrid("groundwater_level", true);
  const bool soil_columns =
      N >= 1 && theta > 0 && table_layer > 0 && !table[theta].stack.empty() && settings().soils != nullptr;
  for (int t = 1; t <= TracerCount; ++t) {
    TracerSettingsRecord& s = tracers[static_cast<std::size_t>(t)];
    AquiferTracers::Tracer& tracer = tracers_.tracer(t);
    // Its own factor per sub-step; the shared table's belongs to the sub-models of whole steps.
    if (s.radioactive == 1) tracer.decay = decay_by_ln2(s.half_time, TimeStep / SubSteps);
    tracer.layers.resize(static_cast<std::size_t>(N) + 1);
    // The layers' concentrations, the flux and, with soil columns, the tracer owed.
    const int first = table.TakeFreeEntries(N + (soil_columns ? 2 : 1), {.taken_by = grid_table::TakenBy::kIdentifier},
                                            log(), "no free grid left 1000");
    const std::string name3 = s.name.substr(0, 3);
    const std::string module4 = section().substr(0, 4);
    for (int n = 1; n <= N; ++n) {
      AquiferTracers::Layer& layer = tracer.layers[static_cast<std::size_t>(n)];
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
        layer.storage = StoredPart(std::move(layer.storage));
      } else {
        // Every value is a concentration, so that layers and cells of one unit mix.
        layer.storage = NewGrid(halo_rows_);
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
      layer.mixed = NewGrid(layer.storage.rows());
      layer.mixed.fill(kNodata);
    }
    tracer.flux_index = first + N;
    tracer.flux = NewGrid(halo_rows_);
    tracer.flux.fill(kNodata);
    const std::string flux_id = "concflux_tracer_" + std::to_string(t) + "_" + section();
    RegisterGrid(tracer.flux_index, flux_id, tracer.flux.view(), {}, 0, flux_id, 0, tracer.flux.rows().first,
                 tracer.flux.rows().last);
    if (soil_columns) InitOwedTracer(t, s, first + N + 1);
  }
  if (soil_columns) {
    soil_theta_ = table[theta].stack;
    soil_table_layer_ = table[table_layer].values;
    soil_saturated_water_ = NewGrid(strip());
    soil_saturated_water_.fill(-1.0);
    layer_views_[1].mixing_water = soil_saturated_water_.view();
    for (Grid* pend : {&pending_, &mix_pending_, &repaid_, &overdrawn_}) {
      *pend = NewGrid(strip());
      pend->fill(0.0);
    }
  }
}

void gwflowclass::InitOwedTracer(int t, const TracerSettingsRecord& s, int index) {
  const GridGeometry& g = geometry();
  AquiferTracers::Tracer& tracer = tracers_.tracer(t);
  tracer.owed_index = index;
  tracer.owed_file = s.path + s.name.substr(0, 3) + "1" + section().substr(0, 4) + "_owed." + s.gridext;
  Grid& owed = tracer.owed;
  // It is state, read with the layers' concentrations where an earlier run wrote it; a start
  // state without it owes nothing but its deficit.
  bool read = false;
  if (settings_.grid_read_code == 1) {
    const bool found = rank() == 0 && std::filesystem::exists(PrefixPath(input_directory(), tracer.owed_file));
    read = broadcast_from_process_zero(found ? 1 : 0) == 1;
  }
  if (read) {
    ReadGrid(grid_input(), tracer.owed_file, owed, {.allocate = true, .log = true});
    owed = StoredPart(std::move(owed));
  } else {
    owed = NewGrid(strip());
    owed.fill(kNodata);
    // A deficit read from a storage file owes its water at the layer's concentration.
    const ConstGridView conc = tracers_.concentration(t, 1);
    for (int r = strip().first; r <= strip().last; ++r) {
      for (int c = 1; c <= g.ncols; ++c) {
        if (!IsOwnZoneCell(r, c)) continue;
        owed(r, c) = !deficit_.empty() && deficit_(r, c) > 0 ? conc(r, c) * deficit_(r, c) : 0.0;
      }
    }
  }
  RegisterGrid(index, tracer.owed_file, owed.view(), {}, 0,
               "owed_tracer_" + std::to_string(t) + "_layer_1_" + section(), s.gridcode, owed.rows().first,
               owed.rows().last);
}

void gwflowclass::PendAtStepStart() {
  if (pending_.empty()) return;
  const GridView pending = pending_.view();
  const double step_s = dt_s() * SubSteps;
  for_each_row(strip(), domain_.ncols, [&](int r) {
    for (int c = 1; c <= domain_.ncols; ++c) {
      if (IsOwnZoneCell(r, c)) pending(r, c) = baseflow_(r, c) * step_s;
    }
  });
}

void gwflowclass::OweUndrawnTracer() {
  if (undrawn_.empty() || deficit_.empty() || tracers_.count() == 0 || pending_.empty()) return;
  for (int t = 1; t <= tracers_.count(); ++t) {
    const GridView owed = tracers_.tracer(t).owed.view();
    const ConstGridView conc = tracers_.concentration(t, 1);
    for_each_row(strip(), domain_.ncols, [&](int r) {
      for (int c = 1; c <= domain_.ncols; ++c) {
        if (IsOwnZoneCell(r, c) && undrawn_(r, c) > 0) owed(r, c) += conc(r, c) * undrawn_(r, c) / 1000;
      }
    });
  }
}

void gwflowclass::SettleOwedTracer() {
  if (overdrawn_.empty() || tracers_.count() == 0) return;
  const ConstGridView overdrawn = overdrawn_.view();
  const ConstGridView water = soil_saturated_water_.view();
  const ConstGridView deficit = deficit_;
  for (int t = 1; t <= tracers_.count(); ++t) {
    AquiferTracers::Tracer& tracer = tracers_.tracer(t);
    const GridView owed = tracer.owed.view();
    const GridView conc = tracer.layers[1].storage.view();
    for_each_row(strip(), domain_.ncols, [&](int r) {
      for (int c = 1; c <= domain_.ncols; ++c) {
        if (!IsOwnZoneCell(r, c) || water(r, c) < 0) continue;
        if (overdrawn(r, c) > 0) {
          owed(r, c) += conc(r, c) * overdrawn(r, c);
        } else if (owed(r, c) != 0 && deficit(r, c) <= 0 && water(r, c) > 0) {
          // The layer owes no water: what it owes of the tracer is its own.
          const double kept = conc(r, c) * water(r, c) - owed(r, c);
          if (kept < 0) continue;
          conc(r, c) = kept / water(r, c);
          owed(r, c) = 0;
        }
      }
    });
  }
}

void gwflowclass::RepayOwedTracer() {
  if (repaid_.empty() || tracers_.count() == 0) return;
  const ConstGridView repaid = repaid_.view();
  const ConstGridView overdrawn = overdrawn_.view();
  for (int t = 1; t <= tracers_.count(); ++t) {
    const GridView owed = tracers_.tracer(t).owed.view();
    const ConstGridView conc = tracers_.concentration(t, 1);
    for_each_row(strip(), domain_.ncols, [&](int r) {
      for (int c = 1; c <= domain_.ncols; ++c) {
        if (!IsOwnZoneCell(r, c)) continue;
        const double paid = repaid(r, c) + overdrawn(r, c);
        if (paid > 0) owed(r, c) -= conc(r, c) * paid;
      }
    });
  }
}

void gwflowclass::MeasureSoilSaturatedWater() {
  if (soil_saturated_water_.empty()) return;
  const std::vector<SoilRecord>& soils = *settings().soils;
  const GridView water = soil_saturated_water_.view();
  const ConstGridView pending = mix_pending_.view();
  const GridView overdrawn = overdrawn_.view();
  for_each_row(strip(), domain_.ncols, [&](int r) {
    for (int c = 1; c <= domain_.ncols; ++c) {
      if (!domain_.active(r, c)) continue;
      const double type = soil_types_(r, c);
      const double table_layer = soil_table_layer_(r, c);
      // A cell without a soil column of its own mixes with the layer's own water.
      double w = -1;
      overdrawn(r, c) = 0;
      if (type >= 0 && static_cast<std::size_t>(type) < soils.size() && table_layer >= 1) {
        const SoilRecord& soil = soils[static_cast<std::size_t>(type)];
        w = 0;
        for (int l = static_cast<int>(table_layer); l <= soil.layerCount; ++l) {
          w += std::max(soil_theta_(r, c, l), 0.0) * soil.thickness[static_cast<std::size_t>(l)];
        }
        // The hand-back the column has yet to give has left the layer with its tracer; what
        // it has to give beyond its water the layer owes.
        overdrawn(r, c) = std::max(pending(r, c) - w, 0.0);
        w = std::max(w - pending(r, c), 0.0);
      }
      water(r, c) = w;
    }
  });
}

void gwflowclass::EndStepTracers(const ModelDate& d) {
  // The tables take the concentrations once per step, at its end, whatever the number of
  // sub-steps that mixed them.
  tracers_.AddStatistics(domain_, settings().zones.code_index, strip());
  for (int t = 1; t <= tracers_.count(); ++t) {
    for (std::size_t n = 1; n < tracers_.tracer(t).layers.size(); ++n) {
      AquiferTracers::Layer& layer = tracers_.tracer(t).layers[n];
      WriteGridOutputs(layer.index, true, false);
      // Every process's cells count in the sub-basin values.
      layer.statistic->EndStep(d.year, d.month, d.day, d.hour, 1);
    }
    if (tracers_.tracer(t).owed_index > 0) WriteGridOutputs(tracers_.tracer(t).owed_index, true, false);
  }
}

void gwflowclass::ReleaseTracers() {
  if (ModuleSwitch == 0) return;
  for (int t = 1; t <= tracers_.count(); ++t) {
    AquiferTracers::Tracer& tracer = tracers_.tracer(t);
    for (std::size_t n = 1; n < tracer.layers.size(); ++n) {
      AquiferTracers::Layer& layer = tracer.layers[n];
      if (layer.index > 0) FreeGridEntry(layer.index);
      if (layer.statistic) layer.statistic->Release();
    }
    if (tracer.flux_index > 0) FreeGridEntry(tracer.flux_index);
    if (tracer.owed_index > 0) FreeGridEntry(tracer.owed_index);
  }
  tracers_.Clear();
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
  const int pond = FindGrid("ponding_storage", true);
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
