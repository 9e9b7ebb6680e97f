/*
 * Builds and tears down the discharge routing shell. The constructor takes the sub-basin table on
 * every process while the switch is on; every process but 0 then keeps the switch it read and
 * switches itself off. Process 0 reads its settings, counts the description's keywords, sizes the
 * arrays indexed by sub-basin, builds the routing objects and their reservoirs, and then sets up
 * statistics, tracers and flow buffers. DeleteModule undoes this: storage content, tracer tables,
 * goodness of fit, routing objects and the "PrecOnLakes" grid.
 */
#include "routing/abflussmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/error_code.h"
#include "framework/tracer_settings_record.h"

namespace tolvo {

// The order is needed: InitTracers uses the sub-basin zones and the sub-interval count read by
// ReadTableRange, and the per-object calls run only once every object and reservoir exists.
abflussmodellklasse::abflussmodellklasse(DiagnosticsLog& log, StatisticsRegistry& registry,
                                         const ModelSettings& settings, int storage_read_code, int n_tracers,
                                         std::span<TracerSettingsRecord> tracers)
    : teilmodellklasse(log, "routing_model", settings, 1),
      n_tracers_(n_tracers),
      tracers_(tracers),
      registry_(&registry),
      readgrids_(storage_read_code) {
  // Every process reads the same switch, so all of them take part in the ranking.
  if (ModuleSwitch != 0) TakeSoilSubbasinTable();
  // Setting ModuleSwitch to 0 makes every getter return null on these processes; their control
  // file is closed without being read further.
  if (rank() != 0) {
    SwitchAsRead = ModuleSwitch;
    ModuleSwitch = 0;
    CloseControlFile();
    return;
  }
  // On process 0 the switch as read is 1 even when the module is off, so switch_as_read() reports
  // 1 there.
  SwitchAsRead = 1;
  if (ModuleSwitch == 0) return;
  log << "file "
      << "abfluss"
      << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // Only switch 2 turns on the substitution by observed discharge; 1 and any other non-zero value
  // leave it off.
  ObservedSubstitution = ModuleSwitch == 2;
  AllocateSubbasinArrays();
  ReadTableRange();
  ReadStatisticsSettings();
  counts_ = CountDescriptionKeywords(control_file(), log);
  LogDescriptionSummary(log, counts_);
  // A description without "TG" lines is only warned about; the run goes on with no routing
  // objects.
  if (counts_.tg == 0) {
    log << "WARNING: routing description: the routing model is on, but no \"TG\" line describes the routing of a "
        << "sub-basin: no runoff is routed"
        << "[end-entry]";
  }

  const int n = subbasins_.zone_count;
  irrigation_offers_ = IrrigationOffers(n_tracers_, n);
  observed_.SizeFitSums(n);
  routing_objects_.reserve(static_cast<std::size_t>(counts_.tg));
  ReadLakeModel("[lake_model]");
  RegisterPrecOnLakes();
  FindLakeTracerStacks();
  BuildRoutingObjects();
  SetUpReservoirs();
  // SetMaxIrrig gets the offer tables sized for n sub-basins above, so this loop must follow their
  // construction.
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    object->InitAreaShares();
    object->WriteWQTables();
    object->SetMaxIrrig(irrigation_offers_.rivers(), irrigation_offers_.reservoirs(), irrigation_offers_.received());
  }
  SetUpStatisticsTable();
  InitTracers(n_tracers_, tracers_, registry, StatisticsRegistry::kCapacity);
  // Both buffers have one column per sub-basin plus one per counted "ZL" keyword, for example 12 +
  // 3 = 15.
  translation_cascade_ = TranslationCascades(n_tracers_, n + counts_.zl);
  sub_interval_flow_ = SubIntervalFlows(n_tracers_, routing_settings_.n_sub_intervals, n + counts_.zl);
  OpenObservedDischarge();
  CloseControlFile();
}

// Two passes: every object registers its reservoirs and hydraulic connections in the shared maps
// before any object initialises its reservoir outflow. Each object's reservoir rules are read from
// the control file before any abstraction rules.
void abflussmodellklasse::SetUpReservoirs() {
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    object->ReadReservoirRules(control_file());
    object->RegisterReservoirs(reservoir_map_);
    object->RegisterHydraulicConnection(hydraulic_connections_);
  }
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    object->InitReservoirOutflow();
    object->ReadAbstractionRules(control_file());
  }
}

void abflussmodellklasse::TakeSoilSubbasinTable() {
  subbasins_ = settings().subbasins != nullptr ? *settings().subbasins : RankZones();
}

// The arrays hold indices 0..n (n + 1 entries), the tributary list 2n + 1; each scale starts at 1.
void abflussmodellklasse::AllocateSubbasinArrays() {
  const std::size_t n = static_cast<std::size_t>(subbasins_.zone_count);
  abfrel_.relative_area.resize(n + 1);
  for (std::size_t i = 0; i <= n; ++i) abfrel_.relative_area[i] = subbasins_.zones[i].rel;
  abfrel_.scale.assign(n + 1, 1.0);
  routing_target_.tributaries.assign(2 * n + 1, 0);
  routing_target_.target.assign(n + 1, 0);
  routing_target_.object_number.assign(n + 1, 0);
  routing_settings_.gauge_columns.assign(n + 1, 0);
}

// One free grid-table entry is taken; the grid covers this process's strip of rows and every
// column, and its index is kept so that DeleteModule can free it.
void abflussmodellklasse::RegisterPrecOnLakes() {
  const GridGeometry& g = geometry();
  const int index = grids()->TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
                                             "no more free grids in memory, (max. 1000)!");
  // The lakes read the water input of their cells from the lake-cell store; the grid holds
  // that of process 0's own lake cells, on its own rows.
  const RowRange own = strip();
  prec_on_lakes_ = matrix(own.first, own.last, 1, g.ncols, g.nrows);
  RegisterGrid(index, "PrecOnLakes", prec_on_lakes_.view(), {}, 0, "PrecOnLakes", 0, own.first, own.last);
  prec_on_lakes_index_ = index;
}

void abflussmodellklasse::InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers,
                                      StatisticsRegistry& registry, int capacity) {
  if (ModuleSwitch == 0) return;
  TracerCount = n_tracers;
  if (n_tracers <= 0) return;
  TracerSettings = tracers;
  TracerRecords.clear();
  TracerRecords.resize(static_cast<std::size_t>(n_tracers) + 1);
  // TimeStep is in minutes: 60 minutes give 60 / 60 / 24 ≈ 0.0417 days. A sub-interval count of 0
  // is treated as 1.
  const double dt_days = TimeStep / 60 / 24;
  const int K = std::max(routing_settings_.n_sub_intervals, 1);
  for (int k = 1; k <= n_tracers; ++k) {
    // Tracers are indexed 1..n_tracers; index 0 of both spans is not touched here.
    TracerSettingsRecord& s = tracers[static_cast<std::size_t>(k)];
    TracerRecord& t = TracerRecords[static_cast<std::size_t>(k)];
    if (s.radioactive == 1) {
      s.decay_factor = decay_over_step(s, TimeStep);
      s.substep_decay_factor = decay_over_days(s, dt_days / K);
    }
    t.zones = subbasins_.zones;
    ClearZoneSums(t.zones, subbasins_.zone_count);
    // For example path "out/", name "chloride", section "routing_model" and statext "stat" give
    // "out/chlrouti.sta".
    t.statistic_file = s.path + s.name.substr(0, 3) + section().substr(0, 5) + "." + s.statext.substr(0, 3);
    t.statistic =
        std::make_unique<zonalstatistic>(log(), ConstGridView{}, 1, 1, t.zones, subbasins_.zone_count, s.statcode, 99,
                                         t.statistic_file, output_directory(), settings().output_list);
    char quantity[300];
    std::snprintf(quantity, sizeof quantity, "tracer concentration for tracer %d (%s) ", k, s.name.c_str());
    t.statistic->WriteHeader(quantity, section(), registry, capacity);
  }
}

void abflussmodellklasse::ReleaseTracers() {
  if (ModuleSwitch == 0 || TracerCount <= 0) return;
  teilmodellklasse::ReleaseTracers();
}

// Runs on every process; switched-off processes hold no objects, so only the shared teardown
// applies to them.
void abflussmodellklasse::DeleteModule() {
  if (ModuleSwitch != 0) {
    if (initialised() != 0) WriteStorageContent();
    ReleaseTracers();
    // The goodness of fit of a run that compared its discharge with observations.
    if (initialised() != 0 && observed_.active() && discharge_table_.exists()) {
      discharge_table_.WriteGoodnessOfFit(observed_);
    }
    observed_.Close();
    discharge_table_.Release();
  }
  for (const std::unique_ptr<routingclass>& object : routing_objects_) object->DeleteModule();
  routing_objects_.clear();
  // An index of 0 means no grid was registered.
  if (prec_on_lakes_index_ > 0) {
    FreeGridEntry(prec_on_lakes_index_);
    prec_on_lakes_index_ = 0;
    prec_on_lakes_ = Grid();
  }
  teilmodellklasse::DeleteModule();
}

}  // namespace tolvo
