// The glacier part of the end of the snow step: glacier statistics of the cells, the
// linear storages of ice, firn and snow on glaciers that give the sub-basins' glacier
// outflow, and the end of the glacier year with its area change; and the glacier list of
// the set-up.

#include <algorithm>
#include <vector>

#include "framework/collective.h"
#include "framework/grid_table.h"
#include "framework/zone_index.h"
#include "surface/glacier/glacier_balance.h"
#include "surface/glacier/glacier_change_cells.h"
#include "surface/glacier/glacier_update.h"
#include "surface/schneemodellklasse.h"

namespace tolvo {

void schneemodellklasse::SetUpGlacierList() {
  if (!is_dynamic(ice_.method) || glaciers_.fraction.empty()) return;
  const GlacierRecord blank = NewGlacierRecord(GlacierBalanceSettings::From(ice_), 0, 0, geometry().cellsize);
  const GlacierCensus census = TakeGlacierCensus(context(),
                                                 {.fraction = glaciers_.fraction,
                                                  .codes = glaciers_.codes,
                                                  .firn_total = glaciers_.firn_total,
                                                  .elevation = elevation_,
                                                  .subbasin = subbasin_grid_},
                                                 blank);
  // Process 0 keeps the list; every process learns its verdict, so that all stop together.
  decide_on_process_zero(rank(), [&] { BuildGlacierList(glacier_list_, census, log()); });
}

int schneemodellklasse::SubbasinIndex(int r, int c) const {
  return zone_index_of(subbasins_.code_index, subbasin_grid_(r, c));
}

void schneemodellklasse::AddGlacierCellStatistics(int r, int c, int thread) {
  if (ModuleSwitch == 0 || glaciers_.fraction.empty()) return;
  const int k = SubbasinIndex(r, c);
  if (k <= 0) return;
  zonalstatistic* firn = statistic(SnowTable::kFirnMelt);
  zonalstatistic* ice = statistic(SnowTable::kIceMelt);
  zonalstatistic* snow = statistic(SnowTable::kSnowOnIceMelt);
  const bool dynamic = is_dynamic(ice_.method);
  const double g = std::clamp(glaciers_.fraction(r, c), 0.0, 1.0);
  const auto add = [&](zonalstatistic* table, double value, double weight) {
    if (table != nullptr) table->AddValue(r, c, k, value, weight, thread);
  };
  const auto add_year = [&](double firn_total, double balance, double weight) {
    add(statistic(SnowTable::kFirnWater), firn_total, weight);
    add(statistic(SnowTable::kMassBalance), balance, weight);
  };
  if (!(g > 0)) {
    for (zonalstatistic* table : {firn, ice, snow}) add(table, 0, 1);
    glacier_runoff_.AddMelt(r, c, k, 1, 0, 0, 0);
    // The balance of a glacier that vanished from the cell, in mm over the cell.
    if (dynamic) add_year(0, VanishedGlacierBalance(glaciers_.mass_balance(r, c), geometry().nodata_value), 1);
    return;
  }
  // Static glaciers have neither firn levels nor a snow store of their own: their snow
  // melt is the ordinary store's and leaves with it.
  const double firn_total = dynamic ? glaciers_.firn_total(r, c) : 0;
  const double snow_melt = dynamic ? glaciers_.melt_on_glacier(r, c) : 0;
  const bool under_firn = firn_total > 0;
  const double from_firn = (under_firn ? snow_melt : 0) + glaciers_.firn_melt(r, c);
  const double on_ice = under_firn ? 0 : snow_melt;
  add(firn, from_firn, g);
  add(ice, glaciers_.ice_melt(r, c), g);
  add(snow, on_ice, g);
  for (zonalstatistic* table : {firn, ice, snow}) add(table, 0, 1 - g);
  glacier_runoff_.AddMelt(r, c, k, g, glaciers_.ice_melt(r, c), from_firn, on_ice);
  glacier_runoff_.AddMelt(r, c, k, 1 - g, 0, 0, 0);
  if (!dynamic) return;
  double& balance = glaciers_.mass_balance(r, c);
  balance += state_.snow_fraction(r, c) + state_.rain_fraction(r, c) - snow_melt - glaciers_.firn_melt(r, c) -
             glaciers_.ice_melt(r, c);
  if (!state_.deposition.empty())
    balance += state_.mobile_mass(r, c) + state_.deposition(r, c) - state_.input_mass(r, c);
  if (!glaciers_.evaporation_on_glacier.empty()) balance -= glaciers_.evaporation_on_glacier(r, c);
  add_year(firn_total, balance, g);
  add(statistic(SnowTable::kGlacierPartBalance), balance, g);
  add_year(0, 0, 1 - g);
}

void schneemodellklasse::GlacierLateralStep(const ModelDate& d) {
  if (!has_glaciers()) return;
  ComputeGlacierOutflow(subbasin_runoff_);
  if (zonalstatistic* table = statistic(SnowTable::kGlacierMelt)) table->EndStep(d.year, d.month, d.day, d.hour, 1);
  EndGlacierYear(d);
}

void schneemodellklasse::ComputeGlacierOutflow(std::span<std::vector<double>> runoff) {
  if (ModuleSwitch == 0 || glaciers_.fraction.empty()) return;
  const std::span<double> water = runoff.empty() ? std::span<double>() : std::span<double>(runoff[0]);
  glacier_runoff_.Step(rank() == 0, ice_, glacier_subbasins_, statistic(SnowTable::kGlacierMelt), water);
}

void schneemodellklasse::EndGlacierYear(const ModelDate& d) {
  if (ModuleSwitch == 0 || !is_dynamic(ice_.method) || glaciers_.fraction.empty()) return;
  if (!EndsGlacierEvaluationDay(d, ice_.evaluation_month, ice_.evaluation_day, TimeStep, min_to_int_end())) return;
  const GridGeometry& geo = geometry();
  const double nodata = geo.nodata_value;
  grid_table& table = *grids();
  const GridView fraction = table[RequireGrid("GlacierizedCells")].values;
  const GridView codes = table[RequireGrid("GlacierCodes")].values;
  const GlacierYearEndGrids cells{.fraction = fraction,
                                  .codes = codes,
                                  .fraction_old = glaciers_.fraction_old,
                                  .codes_old = glaciers_.codes_old,
                                  .mass_balance = glaciers_.mass_balance,
                                  .old_mass_balance = glaciers_.old_mass_balance,
                                  .firn_total = glaciers_.firn_total,
                                  .firn = glaciers_.firn_stack.view(),
                                  .total = state_.total,
                                  .solid = state_.solid,
                                  .liquid = state_.liquid,
                                  .total_g = glaciers_.total_on_glacier,
                                  .solid_g = glaciers_.solid_on_glacier,
                                  .liquid_g = glaciers_.liquid_on_glacier};
  const GlacierYearEndSettings settings{.maxSnowPackToCreateGlacier = ice_.maxSnowPackToCreateGlacier,
                                        .relSizeNewGlacier = ice_.relSizeNewGlacier,
                                        .nodata = nodata};
  const RowRange own = strip();
  // The glacier shares of the own cells before the year's end, for the snow's tracers.
  std::vector<double> fraction_at_start;
  if (!snow_tracers_.empty()) {
    for (int r = own.first; r <= own.last; ++r) {
      for (int c = 1; c <= geo.ncols; ++c) fraction_at_start.push_back(std::clamp(fraction(r, c), 0.0, 1.0));
    }
  }
  // 1. Snow above the limit becomes glacier, the year's glacier snow the newest firn.
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= geo.ncols; ++c) {
      if (zone_grid_(r, c) == nodata || (!regions_.empty() && regions_(r, c) != rank())) continue;
      const GlacierYearEnd end = EndGlacierYearInCell(cells, settings, r, c);
      if (layered_linked_ && end.moved > 0) {
        const double t = end.new_glacier && heat_transfer_ && !layered_.temperature.empty() && layered_.n > 0
                             ? layered_.temperature(r, c, std::max(1, layered_.n / 2))
                             : 0;
        ChangeLayeredSnow(layered_, r, c, 1, -end.moved, t);
      }
    }
  }
  // The glacier fractions of the own cells before the area changes.
  std::vector<double> fraction_before;
  fraction_before.reserve(static_cast<std::size_t>(std::max(0, own.count())) * static_cast<std::size_t>(geo.ncols));
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= geo.ncols; ++c) fraction_before.push_back(fraction(r, c));
  }
  // 2. Process 0 gathers the cells the change can reach, 3. changes the glaciers, 4. hands
  // the cells back to their owners and lets its store go.
  const RunContext& run = context();
  {
    const int subbasin_entry = FindGrid("zonegrid_soilmodel", false);
    const GlacierChangeSources sources{.fraction = fraction,
                                       .codes = codes,
                                       .fraction_old = glaciers_.fraction_old,
                                       .codes_old = glaciers_.codes_old,
                                       .mass_balance = glaciers_.mass_balance,
                                       .old_mass_balance = glaciers_.old_mass_balance,
                                       .firn_total = glaciers_.firn_total,
                                       .firn = glaciers_.firn_stack.view(),
                                       // The terrain as it is now (the lakes' start method 2
                                       // lowers lake cells after the set-up).
                                       .elevation = table[2].values,
                                       .subbasin = subbasin_entry > 0 ? table[subbasin_entry].values : GridView(),
                                       .regions = regions_};
    GlacierChangeCells cells;
    cells.Collect(run, sources, rank() == 0 && glacier_list_.Mapped(0), GlacierBalanceModel::kReach);
    if (rank() == 0) {
      GlacierBalanceModel model(glacier_list_, cells, GlacierBalanceSettings::From(ice_), log());
      model.GlacierBalance();
      model.RedistributeMassBalance(-1);
    }
    cells.HandBack(run, sources);
  }
  log() << "DEBUG: glaciers changed, updating glaicerlist now..."
        << "[end-entry]";
  // 5.-6. The glacierised areas of the sub-basins; which sub-basins hold glaciers stays as
  // it was at the set-up.
  std::vector<GlacierSubbasinRecord> records = CountGlacierSubbasins(run, subbasin_grid_, fraction, subbasins_);
  for (std::size_t i = 0; i < records.size() && i < glacier_subbasins_.size(); ++i) {
    records[i].hasGlacier = glacier_subbasins_[i].hasGlacier;
  }
  // Process 0's linear storages keep their water over the new glacier area of their sub-basin.
  const GlacierStorages storages{
      .ice = glacier_runoff_.Qice_slr(), .firn = glacier_runoff_.Qfirn_slr(), .snow = glacier_runoff_.Qsnow_slr()};
  const auto share = [](const GlacierSubbasinRecord& s) {
    const double area = s.glacierArea + s.nonGlacierArea;
    return area > 0 ? s.glacierArea / area : 0.0;
  };
  for (std::size_t j = 1; rank() == 0 && j < records.size() && j < glacier_subbasins_.size(); ++j) {
    if (records[j].hasGlacier) KeepStoredMeltOverNewArea(storages, j, share(glacier_subbasins_[j]), share(records[j]));
  }
  glacier_subbasins_ = std::move(records);
  // 7. The mass balance of the new year starts from the old one on glacier cells. A cell
  // of the basin without glacier keeps the balance of a glacier that vanished from it (0
  // elsewhere, as the balance model left it).
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= geo.ncols; ++c) {
      if (subbasin_grid_(r, c) != nodata && fraction(r, c) > 0) {
        glaciers_.old_mass_balance(r, c) = glaciers_.mass_balance(r, c);
      } else if (subbasin_grid_(r, c) != nodata) {
        glaciers_.old_mass_balance(r, c) = 0;
      } else {
        glaciers_.old_mass_balance(r, c) = glaciers_.mass_balance(r, c) = 0;
      }
    }
  }
  // 8. The snow beside the glacier keeps its water over the cell's new unglacierised part.
  std::size_t i = 0;
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= geo.ncols; ++c, ++i) {
      if (zone_grid_(r, c) == nodata || (!regions_.empty() && regions_(r, c) != rank())) continue;
      const double before = state_.total(r, c);
      const double f_new = std::clamp(fraction(r, c), 0.0, 1.0);
      KeepCellSnowOverNewArea(cells, r, c, std::clamp(fraction_before[i], 0.0, 1.0), f_new);
      for (const SnowTracer& t : snow_tracers_) {
        t.storage(r, c) = SnowTracerOverNewArea(t, t.storage(r, c), fraction_at_start[i], f_new);
      }
      if (layered_linked_ && state_.total(r, c) != before) {
        ChangeLayeredSnow(layered_, r, c, 1, state_.total(r, c) - before, 0);
      }
    }
  }
}

}  // namespace tolvo
