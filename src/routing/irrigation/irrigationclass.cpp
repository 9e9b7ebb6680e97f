/*
 * Runs the irrigation sub-model's setup, its hand-overs with the routing, its tracer binding and
 * teardown, and the order of one step. The constructor reads the file names and codes of two
 * statistics tables (index 0 groundwater, 1 surface water), binds the input grids and sizes the
 * per-sub-basin vectors. The setters store the routing's arrays, and on process 0 a null array is
 * logged and raises kIrrigationWithoutRouting. RunStep evaluates the rules, reduces the demand to
 * process 0, serves it there, shares the decision, reallocates if water is short, mixes, and
 * writes the demand into the surface-water zone records.
 */
#include "routing/irrigation/irrigationclass.h"

#include <algorithm>

#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/grid_table.h"
#include "framework/statistics_registry.h"
#include "framework/tracer_settings_record.h"

namespace tolvo {

irrigationclass::irrigationclass(DiagnosticsLog& log, StatisticsRegistry& registry, const ModelSettings& settings)
    : teilmodellklasse(log, "irrigation", settings, 1) {
  // With hydrologic response units and a nonzero spin_up, inert() is true whatever ModuleSwitch
  // says.
  hru_ = settings.spin_up != 0 && settings.hrus != nullptr;
  // An inert sub-model closes its control file without reading items, so it binds no grids and
  // builds no statistics; later methods check inert() before touching any of them.
  if (inert()) {
    CloseControlFile();
    return;
  }
  log << "file "
      << "irrigate"
      << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  table_ = settings.irrigation;
  ReadItemPair(file_[0], code_[0], "Name des GWSTANDstatfiles fuer ");
  ReadItemPair(file_[1], code_[1], "Name des GWSTANDstatfiles fuer ");
  CloseControlFile();

  grid_table& table = *grids();
  // Each bind fails through RequireGrid if the grid is absent. amounts_index_ is kept apart
  // because the step's WriteGridOutputs needs the index and not only the values.
  const auto bind = [&](std::string_view identifier) { return table[RequireGrid(identifier)].values; };
  grids_.precipitation = bind("precipitation");
  grids_.codes = bind("irrigation_codes");
  grids_.max_pumping = bind("Max_Pumping");
  amounts_index_ = RequireGrid("irrigation_amounts");
  grids_.amounts = table[amounts_index_].values;
  grids_.sb = bind("SB_1_grid");
  grids_.sb_low = bind("SBLOW_grid");
  grids_.sb_high = bind("SBHIGH_grid");
  grids_.etr_ratio = bind("ETR2ETP");
  grids_.root_depth = bind("root_depth1");
  if (const DomainLayout* layout = domain_layout(); layout != nullptr) grids_.regions = layout->regions;
  // The codes that index the zone table: those of the soil model's sub-basins when it
  // handed its table over.
  grids_.zone_grid =
      settings.subbasins != nullptr ? ConstGridView(bind("zonegrid_soilmodel")) : table.zone_grid().values;

  const ZoneTableView& zones = settings.zones;
  n_zones_ = zones.zone_count;
  // RelCellArea is optional: a result of 0 or below leaves the weights view empty.
  const int relcell = FindGrid("RelCellArea", false);
  grids_.weights = relcell > 0 ? ConstGridView(table[relcell].values) : ConstGridView();
  const ConstGridView weights = grids_.weights;
  const GridGeometry& g = geometry();
  const char* headers[2] = {"irrigation water amount from groundwater [mm]",
                            "irrigation water amount from  surface water [mm]"};
  for (int k = 0; k < 2; ++k) {
    // Each table gets its own copy of the zone records with cleared sums, so the groundwater and
    // surface-water sums never share storage.
    zones_[k].assign(zones.zones.begin(), zones.zones.end());
    ClearZoneSums(zones_[k], n_zones_);
    statistics_[k] = std::make_unique<zonalstatistic>(log, weights, g.nrows, g.ncols, zones_[k], n_zones_, code_[k], 4,
                                                      file_[k], output_directory(), settings.output_list);
    statistics_[k]->WriteHeader(headers[k], section(), registry, StatisticsRegistry::kCapacity);
  }
  // Sub-basins are indexed 1..n_zones_, so each vector holds one extra slot; for example, 3
  // sub-basins give 4 entries.
  const std::size_t n = static_cast<std::size_t>(n_zones_) + 1;
  for (std::vector<double>* v : {&demand_, &reservoir_share_, &river_water_, &fraction_, &surface_sum_, &weight_sum_,
                                 &rule_weights_, &reallocation_weights_}) {
    v->assign(n, 0.0);
  }
  // Sized for no tracers here; InitTracers resizes it once the tracer count is known.
  surface_concentration_.assign(n, 0.0);
  // Holds only this process's strip of rows, so running amounts of other processes' cells are not
  // kept here.
  running_ = Grid(strip().first, strip().last, g.ncols, g.nrows);
}

void irrigationclass::SetRunoffInput(std::span<const std::vector<double>> runoff) {
  if (!inert()) routing_.runoff = runoff;
}

std::span<ZoneRecord> irrigationclass::GetSurfaceWaterDemand() {
  if (inert()) return {};
  return zones_[1];
}

void irrigationclass::SetRiverCellRecords(std::span<RiverflowRecord> table) {
  if (!inert()) routing_.river_records = table;
}

void irrigationclass::SetMaxIrrigation(const TracerRows* maxirrig, const TracerRows* from_reservoirs) {
  if (inert()) return;
  routing_.maxirrig = maxirrig;
  routing_.from_reservoirs = from_reservoirs;
  // Only process 0 checks, so other processes accept null arrays without an error.
  if (rank() == 0 && (maxirrig == nullptr || from_reservoirs == nullptr)) {
    log() << "FATAL: if irrigation is modelled, also routing has to be modelled!"
          << (maxirrig == nullptr ? "\n(Adress of array maxirrig[] is NULL\n"
                                  : "\n(Adress of array maxirrigFromReservoirs[] is NULL\n")
          << "[end-entry]";
    RaiseError(kIrrigationWithoutRouting);
  }
}

void irrigationclass::SetRoutingTarget(const RoutingTarget* target) {
  if (inert()) return;
  routing_.target = target;
  if (rank() == 0 && target == nullptr) {
    log() << "FATAL: if irrigation is modelled, also routing has to be modelled! "
          << "\n(Adress of array routing-target is NULL)\n"
          << "[end-entry]";
    RaiseError(kIrrigationWithoutRouting);
  }
}

void irrigationclass::SetAbfrel(const AreaShares* abfrel) {
  if (inert()) return;
  routing_.abfrel = abfrel;
  if (rank() == 0 && abfrel == nullptr) {
    log() << "FATAL: if irrigation is modelled, also routing has to be modelled!"
          << " \n(Adress of array abfrel is NULL)\n"
          << "[end-entry]";
    RaiseError(kIrrigationWithoutRouting);
  }
}

void irrigationclass::InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry,
                                  int capacity) {
  if (inert()) return;
  teilmodellklasse::InitTracers(n_tracers, tracers, registry, capacity);
  // A negative tracer count is treated as 0, which leaves only the unused slot 0 in each vector.
  const std::size_t n_t = static_cast<std::size_t>(std::max(n_tracers, 0));
  grids_.input_concentration.assign(n_t + 1, GridView());
  grids_.tracer_concentration.assign(n_t + 1, GridView());
  grids_.handed_on_concentration.assign(n_t + 1, GridView());
  for (int i = 1; i <= n_tracers; ++i) {
    const auto k = static_cast<std::size_t>(i);
    grids_.input_concentration[k] = (*grids())[RequireGrid("concflux_tracer_" + std::to_string(i) + "_input")].values;
    grids_.tracer_concentration[k] = TracerRecords[k].storage.view();
    grids_.handed_on_concentration[k] = TracerRecords[k].flux.view();
  }
  // One block per tracer slot 0..T of n_zones_+1 sub-basins each; 2 tracers and 3 sub-basins give
  // 3 × 4 = 12 entries.
  surface_concentration_.assign((n_t + 1) * (static_cast<std::size_t>(n_zones_) + 1), 0.0);
}

void irrigationclass::LinkSoilTracerGrids() {
  if (inert()) return;
  // Sized from TracerCount, so a soil grid must exist for every tracer 1..TracerCount.
  grids_.soil_concentration.assign(static_cast<std::size_t>(std::max(TracerCount, 0)) + 1, GridView());
  for (int i = 1; i <= TracerCount; ++i) {
    grids_.soil_concentration[static_cast<std::size_t>(i)] =
        (*grids())[RequireGrid("concstor_tracer_" + std::to_string(i) + "_unsatzon_model")].values;
  }
}

void irrigationclass::FlushStatistics() {
  if (inert()) return;
  for (const std::unique_ptr<zonalstatistic>& statistic : statistics_) statistic->FlushRows();
  // Tracer slot 0 is skipped; tracers without a statistic are passed over.
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    if (TracerRecords[t].statistic) TracerRecords[t].statistic->FlushRows();
  }
}

void irrigationclass::ReleaseTracers() {
  if (inert()) return;
  teilmodellklasse::ReleaseTracers();
  grids_.soil_concentration.clear();
}

void irrigationclass::DeleteModule() {
  // With hydrologic response units nothing was built, so even the base class's DeleteModule is
  // skipped.
  if (hru_) return;
  if (ModuleSwitch != 0) {
    for (std::unique_ptr<zonalstatistic>& statistic : statistics_) {
      if (statistic) statistic->Release();
      statistic.reset();
    }
    for (std::vector<ZoneRecord>& zones : zones_) zones.clear();
  }
  teilmodellklasse::DeleteModule();
}

void irrigationclass::RunStep(long long hour, long long day, long long month, long long year) {
  if (inert()) return;
  teilmodellklasse::RunStep(hour, day, month, year);
  for (const std::unique_ptr<zonalstatistic>& statistic : statistics_) statistic->BeginStep();
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) TracerRecords[t].statistic->BeginStep();
  // Every process decides for its own cells; process 0 serves the sub-basins' demand.
  const RunContext& run = context();
  // The weight sums are fixed for the run, so they are computed only once, on the first step that
  // finds the flag unset.
  if (!weights_summed_) SumCellWeights();
  EvaluateRules(static_cast<int>(month), static_cast<int>(day));
  // Collective: every process must call it, even with no terms of its own, and only process 0
  // receives the sums.
  surface_terms_.Reduce(run, surface_sum_);
  if (rank() == 0) {
    // weight_sum_ first holds the rule weights; after a reallocation it takes the reallocation
    // weights, so the records written at the end match the last spread applied.
    weight_sum_ = rule_weights_;
    ServeFromRiversAndReservoirs();
  }
  ShareServiceDecision();
  // ShareServiceDecision gives every process the same shortage_, so all of them enter Reallocate
  // and the second collective Reduce together.
  if (shortage_) {
    Reallocate();
    surface_terms_.Reduce(run, surface_sum_);
    if (rank() == 0) weight_sum_ = reallocation_weights_;
  }
  MixAndAddToPrecipitation();
  WriteGridOutputs(amounts_index_, true, false);
  // Both tables are registered first so that one EndSteps closes them with a single exchange of
  // their sums.
  for (int k = 0; k < 2; ++k) step_ends_.Add(statistics_[k].get(), 1);
  step_ends_.EndSteps(year, month, day, hour);
  // The routing withdraws the surface-water demand of the step, whatever the table shows.
  if (rank() == 0) {
    // Only process 0 holds valid sums. The weight sum goes into both n and RelCellSum, and the
    // surface-water amount into sx.
    for (int s = 1; s <= n_zones_; ++s) {
      ZoneRecord& record = zones_[1][static_cast<std::size_t>(s)];
      record.n = weight_sum_[static_cast<std::size_t>(s)];
      record.RelCellSum = weight_sum_[static_cast<std::size_t>(s)];
      record.sx = surface_sum_[static_cast<std::size_t>(s)];
    }
  }
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    // Tracer statistics are ended one at a time, outside step_ends_, and each tracer's storage
    // grid is written after it.
    TracerRecords[t].statistic->EndStep(year, month, day, hour, 1);
    WriteGridOutputs(TracerRecords[t].storage_index, true, false);
  }
}

}  // namespace tolvo
