// The second half of the snow model's step, after the soil sub-steps: the copy to the
// cells of response units, gravitational snow slides with deposition (each process over its
// own cells, surface/snow/snow_slides.h), the hand-over of the changed solid store to the
// soil model's layered snow, the per-cell statistics, the end of every
// table's step and the grid outputs.
//
// A slide pass moves snow water equivalent between zone cells of one zone and creates
// none: the domain sum of the storages is the same before and after it. The snow's
// tracers slide with it: sliding snow carries the tracer mass of the pack it left, so a
// pass creates no tracer either. Glacier snow carries no tracer, as in the snow step.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>
#include <vector>

#include "framework/collective.h"
#include "framework/grid_table.h"
#include "framework/halo_exchange.h"
#include "framework/model_settings.h"
#include "framework/zone_index.h"
#include "surface/schneemodellklasse.h"

namespace tolvo {
namespace {

constexpr double kLayeredHandOverThreshold = 5e-4;  // mm

}  // namespace

void schneemodellklasse::SnowLateralStep(const ModelDate& d) {
  RunStep(d.hour, d.day, d.month, d.year);
  if (ModuleSwitch == 0) return;
  CopySnowHruMasterValues();
  const bool units = !hru_units_.empty() && settings().hrus != nullptr;
  const bool slides = !units && settings_.traits.slides;
  if (slides) SnowSlides();
  if (slides && layered_linked_) HandOverToLayeredSnow();
  AddStepStatistics();
  EndStatisticsStep(d);
  GlacierLateralStep(d);
  WriteStepOutputs();
}

void schneemodellklasse::SnowSlides() {
  const bool glacier_store = !glaciers_.total_on_glacier.empty() && is_dynamic(ice_.method);
  const GridGeometry& geo = geometry();
  SlideSetting setting{.zone = zone_grid_,
                       .elevation = elevation_,
                       .fraction = inputs_.slide_fraction,
                       .slope = inputs_.slope,
                       .max_deposition = state_.max_deposition,
                       .glacier_fraction = glacier_store ? glaciers_.fraction : ConstGridView(),
                       .nodata = geo.nodata_value,
                       .min_slide_slope = settings_.minSlideSlope,
                       .slide_mass_frac = settings_.slideMassFrac,
                       .nrows = geo.nrows,
                       .ncols = geo.ncols,
                       .own_rows = strip(),
                       .held_rows = context().strip_with_halo(),
                       .held_columns = slide_columns_};
  const SlideStores glacier =
      glacier_store ? SlideStores{glaciers_.total_on_glacier, glaciers_.liquid_on_glacier, glaciers_.solid_on_glacier}
                    : SlideStores{};
  std::vector<SlideTracer> tracers;
  for (const SnowTracer& t : snow_tracers_) tracers.push_back({t.storage, t.evaporating});
  SnowSlidePass pass(setting, slide_order_, {state_.total, state_.liquid, state_.solid}, glacier, state_.input_mass,
                     state_.mobile_mass, state_.deposition, std::move(tracers));
  ExchangeHalos(context(), pass.share_grids());
  // Rounds until no process has a cell left whose snow waits for a neighbour's.
  bool waiting = true;
  while (waiting) {
    const bool left = pass.Round() > 0;
    ExchangeHalos(context(), pass.outflow_grids());
    waiting = any_process(left);
  }
  pass.Finish();
}

void schneemodellklasse::HandOverToLayeredSnow() {
  const RowRange rows = strip();
  const int ncols = geometry().ncols;
  const int n = layered_.n;
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!OwnCell(r, c)) continue;
      const double d = state_.solid(r, c) - layered_.solid(r, c, 0);
      if (!(std::fabs(d) > kLayeredHandOverThreshold)) continue;
      const double T_air = inputs_.temperature(r, c);
      double T = T_air < 0 ? T_air : 0;
      const int upper = static_cast<int>(layered_.upper_index(r, c));
      if (heat_transfer_ && !layered_.temperature.empty() && upper <= n) {
        T = layered_.temperature(r, c, (upper + n) / 2);
      }
      ChangeLayeredSnow(layered_, r, c, 1, d, T);
    }
  }
}

void schneemodellklasse::AddStepStatistics() {
  const GridGeometry& geo = geometry();
  const double nodata = geo.nodata_value;
  const RowRange rows = strip();
  const ZoneTableView& zones = settings().zones;
  const bool energy = settings_.traits.energy_balance;
  const bool slides = settings_.traits.slides;
  zonalstatistic* without_glaciers = statistic(SnowTable::kStorageWithoutGlaciers);
  zonalstatistic* thaw = statistic(SnowTable::kThawDepth);
  for (int r = rows.first; r <= rows.last; ++r) {
    const ColumnRange columns =
        zones.column_ranges.empty() ? ColumnRange{1, geo.ncols} : zones.column_ranges[static_cast<std::size_t>(r)];
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnCell(r, c)) continue;
      const int z = zone_index_of(zones.code_index, zone_grid_(r, c));
      const auto add = [&](SnowTable t, double value) {
        if (zonalstatistic* table = statistic(t)) table->AddValue(r, c, z, value, 1);
      };
      const double snow = state_.solid(r, c) + state_.liquid(r, c);
      add(SnowTable::kStorage, snow);
      // Under the layered pack the soil takes the rain and the water the pack releases, with
      // what interception and the silting-up model changed, not "snowcover_outflow": the
      // table shows what the soil received.
      add(SnowTable::kOutflow,
          inputs_.layered_received.empty() ? state_.outflow(r, c) : inputs_.layered_received(r, c));
      add(SnowTable::kMeltOnly, state_.melt_only(r, c));
      add(SnowTable::kSnowDays, state_.days_snow(r, c));
      add(SnowTable::kSnowAge, state_.snow_age(r, c));
      add(SnowTable::kSnowfall, state_.snow_fraction(r, c));
      add(SnowTable::kRain, state_.rain_fraction(r, c));
      add(SnowTable::kAlbedo, inputs_.albedo(r, c));
      if (energy) {
        if (state_.snow_temperature(r, c) > nodata + 1) add(SnowTable::kSnowTemperature, state_.snow_temperature(r, c));
        if (state_.surface_temperature(r, c) > nodata + 1) {
          add(SnowTable::kSurfaceTemperature, state_.surface_temperature(r, c));
        }
      }
      if (slides) {
        add(SnowTable::kInputMass, state_.input_mass(r, c));
        add(SnowTable::kMobileMass, state_.mobile_mass(r, c));
        add(SnowTable::kDeposition, state_.deposition(r, c));
      }
      if (without_glaciers != nullptr) {
        const double g = std::clamp(glaciers_.fraction(r, c), 0.0, 1.0);
        without_glaciers->AddValue(r, c, z, snow, 1 - g);
        without_glaciers->AddValue(r, c, z, 0, g);
      }
      if (thaw != nullptr) thaw->AddValue(r, c, z, inputs_.thaw_depth(r, c), 1);
      AddGlacierCellStatistics(r, c, 0);
      if (!has_glaciers() || !(glaciers_.fraction(r, c) > 0)) AddTracerStatistics(r, c, z);
    }
  }
}

void schneemodellklasse::EndStatisticsStep(const ModelDate& d) { statistics_.EndStep(d.year, d.month, d.day, d.hour); }

void schneemodellklasse::WriteStepOutputs() {
  if (statistics_.grid_indices.empty()) {
    std::vector<const char*> names = {"snow_storage_total", "snowstorage_solid", "snowstorage_liquid",
                                      "days_snow",          "snow_age",          "snow_fraction",
                                      "rain_fraction",      "snowcover_outflow", "melt_from_snowcover"};
    if (settings_.traits.slides) names.insert(names.end(), {"input_mass", "mobile_mass", "deposition"});
    if (settings_.traits.energy_balance) names.insert(names.end(), {"snowtemp", "surftemp"});
    if (has_glaciers()) names.insert(names.end(), {"melt_from_firn", "melt_from_ice"});
    for (const char* identifier : names) statistics_.grid_indices.push_back(FindGrid(identifier, true));
    if (has_glaciers() && is_dynamic(ice_.method)) {
      statistics_.firn_stack_index = FindGrid("firn_WE_stack", true);
      std::vector<const char*> glacier = {"GlacierMassBalance",         "OldGlacierMassBalance",
                                          "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
                                          "TotalSnowStorage_onGlacier", "SnowMelt_onGlacier"};
      if (settings_.traits.energy_balance) glacier.insert(glacier.end(), {"surftemp_onGlacier", "snowtemp_onGlacier"});
      glacier.push_back("SnowEvaporation_onGlacier");
      for (const char* identifier : glacier) statistics_.glacier_grid_indices.push_back(FindGrid(identifier, true));
    }
  }
  for (const int index : statistics_.grid_indices) {
    if (index > 0) WriteGridOutputs(index, true, false);
  }
  if (statistics_.firn_stack_index > 0) WriteStackOutputs(statistics_.firn_stack_index);
  for (const int index : statistics_.glacier_grid_indices) {
    if (index > 0) WriteGridOutputs(index, true, false);
  }
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    TracerRecord& tracer = TracerRecords[t];
    if (tracer.statistic)
      tracer.statistic->EndStep(current_date().year, current_date().month, current_date().day, current_date().hour, 1);
    if (tracer.storage_index > 0) WriteGridOutputs(tracer.storage_index, true, false);
  }
}

}  // namespace tolvo
