// The soil model's registered grids and stacks and their start values: the state of the
// soil columns (computed from the soil table or read from the state files of an earlier
// run), the grids derived from it, the irrigation thresholds, the drain-tube layer, the
// heat preparation of the soil table, the glacier records and the model-log start lines.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "framework/error_code.h"
#include "framework/exact_sum.h"
#include "framework/file_handle.h"
#include "framework/grid_table.h"
#include "framework/model_log.h"
#include "framework/collective.h"
#include "framework/parallel.h"
#include "subsurface/soil/soil_start_state.h"
#include "subsurface/soil/unsatzonmodellklasse.h"
#include "tables/irrigation_table.h"
#include "tables/landuse_table.h"
#include "tables/soil_table.h"

namespace tolvo {
namespace {

constexpr double kPi = 3.141592653;

}  // namespace

bool unsatzonmodellklasse::IsOwnCell(int r, int c) const {
  // A cell of a row this process does not hold (a control point anywhere in the grid) is
  // another process's; every process holds its own rows of the zone grid and "MPIRegions".
  if (!grids_.zone.rows().contains(r) || grids_.zone(r, c) == geometry().nodata_value) return false;
  const ColumnRange range = subbasins_.column_ranges[static_cast<std::size_t>(r)];
  if (c < range.first || c > range.last) return false;
  return grids_.regions.empty() ||
         (grids_.regions.rows().contains(r) && static_cast<int>(grids_.regions(r, c)) == rank());
}

const SoilRecord& unsatzonmodellklasse::SoilOf(int r, int c) const {
  return (*settings().soils)[static_cast<std::size_t>(grids_.soil_types(r, c))];
}

void unsatzonmodellklasse::MakeStartState() {
  // Every cell of a sub-basin must name a soil type of the table before its column is built.
  const int n_soils = static_cast<int>(settings().soils->size()) - 1;
  const double nodata = geometry().nodata_value;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (grids_.zone(r, c) == nodata) continue;
      const double type = grids_.soil_types(r, c);
      if (!(type >= 1 && type <= n_soils)) {
        log() << "FATAL: the soil type " << type << " of cell row " << r << " column " << c
              << " in soil_types is not an entry of the soil table (1.." << n_soils << ")"
              << "[end-entry]";
        RaiseError(kSoilCodeError);
      }
    }
  }
  const int code = settings_.storage_read_code;
  if (code == 1 || code == 3) {
    // The layer bottoms follow the elevation model and the soil table, not the files.
    const StackView g = grids_.geodetic_heads.stack_view();
    for (int r = strip().first; r <= strip().last; ++r) {
      for (int c = 1; c <= geometry().ncols; ++c) {
        if (grids_.zone(r, c) != nodata)
          ComputeGeodeticHeads(grids_.elevation(r, c), SoilOf(r, c).thickness, g.levels(r, c));
      }
    }
    return;
  }
  ComputeStartState();
}

void unsatzonmodellklasse::ComputeStartState() {
  const bool from_distance = settings_.storage_read_code == 2;
  const StackView g = grids_.geodetic_heads.stack_view();
  const StackView theta = grids_.theta.stack_view();
  const StackView h = grids_.hydraulic_heads.stack_view();
  const GridView distance = grids_.groundwater_distance.view();
  const GridView level = grids_.groundwater_level.view();
  const GridView theta_level = grids_.theta_in_level.view();
  const int n_layers = n_layers_;
  const double divisor = settings_.ini_gw_level;
  for_each_row(strip(), geometry().ncols * n_layers, [&](int r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const SoilRecord& soil = SoilOf(r, c);
      const std::span<double> gc = g.levels(r, c);
      ComputeGeodeticHeads(grids_.elevation(r, c), soil.thickness, gc);
      const int n = from_distance ? UnsaturatedLayersAboveDepth(gc, -distance(r, c))
                                  : UnsaturatedLayersFromDivisor(n_layers, divisor);
      ComputeStartWaterContent(soil, gc, n, theta.levels(r, c));
      ComputeHydraulicHeads(soil, gc, theta.levels(r, c), h.levels(r, c));
      const GroundwaterSurface s = FindGroundwaterSurface(theta.levels(r, c), soil.theta_sat, gc);
      level(r, c) = s.level;
      theta_level(r, c) = s.theta_above;
      if (!from_distance) distance(r, c) = s.distance_m;
    }
  });
  if (isHeatTransferActive()) heat_.soil_temperatures_pending = true;
}

void unsatzonmodellklasse::FillRemainingGrids() {
  const bool computed = settings_.storage_read_code != 1 && settings_.storage_read_code != 3;
  std::vector<OwnedGrid*> zeroed = {
      &grids_.q_downext,          &grids_.sb1,         &grids_.mean_theta_root, &grids_.sb2,
      &grids_.macropore,          &grids_.root_grid,   &grids_.recharge,        &grids_.uprise,
      &grids_.percolation,        &grids_.directflow,  &grids_.interflow,       &grids_.infex,
      &grids_.total_infiltration, &grids_.saturation,  &grids_.thaw_depth,      &grids_.drainage_flow,
      &grids_.irrigation_amounts, &grids_.max_pumping, &grids_.substeps};
  if (computed) zeroed.push_back(&grids_.baseflow);
  if (computed && settings_.storage_read_code != 2) zeroed.push_back(&grids_.ponding_storage);
  const double nodata = geometry().nodata_value;
  const StackView g = grids_.geodetic_heads.stack_view();
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      const bool own = IsOwnCell(r, c);
      // Grids storing a range of columns per row are set in the cells they store.
      for (OwnedGrid* z : zeroed) {
        if (!z->grid.empty() && z->grid.view().holds(r, c)) z->grid(r, c) = own ? 0.0 : nodata;
      }
      for (OwnedGrid* z : {&grids_.gw_table_extern, &grids_.balance}) {
        if (z->grid.view().holds(r, c)) z->grid(r, c) = 0;
      }
      if (const StackView q_down = grids_.q_down.stack.view(); !q_down.empty() && q_down.holds(r, c)) {
        for (double& v : q_down.levels(r, c)) v = own ? 0.0 : nodata;
      }
      if (!own) continue;
      const std::span<const double> gc = g.levels(r, c);
      grids_.tangens_beta.grid(r, c) = grids_.slope_angle(r, c) * kPi / 180;
      if (!grids_.frozen_in_groundwater.grid.empty()) grids_.frozen_in_groundwater.grid(r, c) = gc[0] - gc[n_layers_];
      if (!grids_.drainage_level.grid.empty())
        grids_.drainage_level.grid(r, c) = DrainageLayer(gc, grids_.drainage_depth(r, c));
      if (!grids_.etr2etp.grid.empty()) grids_.etr2etp.grid(r, c) = 1;
      if (!grids_.lower_boundary.grid.empty()) {
        grids_.lower_boundary.grid(r, c) = gc[0] * settings_.heat.lapse_rate + settings_.heat.low_bound_base;
      }
      if (!grids_.soil_temperature.stack.empty() && computed) {
        for (double& v : grids_.soil_temperature.stack.view().levels(r, c)) v = 0;
      }
    }
  }
  if (!grids_.lower_boundary.grid.empty()) {
    char name[1300];
    std::snprintf(name, sizeof name, "%s_%.03d", "T_Lower_Boundary_Condition", rank());
    const OutputFormats& f = output_formats();
    WriteGridFile(name, grids_.lower_boundary.grid.view(), f.ascii, f.doubles, f.netcdf);
  }
  if (settings().irrigation != nullptr) FillIrrigationGrids();
}

void unsatzonmodellklasse::FillIrrigationGrids() {
  const IrrigationTable& table = *settings().irrigation;
  const LanduseTable* landuse = settings().landuse;
  const StackView g = grids_.geodetic_heads.stack_view();
  const StackView theta = grids_.theta.stack_view();
  const double nodata = geometry().nodata_value;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const SoilRecord& soil = SoilOf(r, c);
      const int horizon = std::min(2, soil.layerCount);
      const double code = grids_.irrigation_codes(r, c);
      const int index = static_cast<int>(code);
      if (code != nodata && index >= 1 && index < static_cast<int>(table.size())) {
        const IrrigationRecord& irr = table[static_cast<std::size_t>(index)];
        grids_.sblow.grid(r, c) = soil.ThetaForSuction(horizon, irr.psi_dry);
        double wet = irr.psi_wet;
        if (irr.method == IrrigationMethod::DemandByEtRatio && landuse != nullptr) {
          const int lu = static_cast<int>(grids_.landuse1(r, c));
          if (lu >= 1 && lu <= landuse->size()) wet = (*landuse)[lu].GetHReduDry();
        }
        grids_.sbhigh.grid(r, c) = soil.ThetaForSuction(horizon, wet);
      }
      const std::span<const double> gc = g.levels(r, c);
      const std::span<const double> th = theta.levels(r, c);
      const double root = grids_.root_depth[1](r, c);
      grids_.sb1.grid(r, c) = root > 0 ? WaterInDepthRange(gc, th, root) / root : th[1];
      grids_.mean_theta_root.grid(r, c) = soil.SuctionForTheta(1, grids_.sb1.grid(r, c));
    }
  }
}

void unsatzonmodellklasse::PrepareSoilTableForHeat() {
  std::vector<SoilRecord>& soils = *settings().soils;
  for (std::size_t j = 1; j < soils.size(); ++j) PrepareSoilForHeat(soils[j], settings_.heat);
}

void unsatzonmodellklasse::MakeGlacierRecords(StatisticsRegistry& registry) {
  const bool ice_firn = FindGrid("ice_firn", true) > 0;
  const bool mass_balance = FindGrid("GlacierMassBalance", true) > 0;
  if (!ice_firn && !mass_balance) return;
  const bool resized = FindGrid("GlacierizedCells", true) > 0 && mass_balance;
  if (resized) {
    grids_.glacier = Bind("GlacierizedCells");
    Bind("GlacierizedCellsOld");
    StatisticsTableSetting immo = settings_.statistic(SoilStatistic::Sb2);
    // The table's name is the SB_2 table's with "_immo" before its extension, or
    // appended when it has none.
    const std::size_t dot = immo.file.rfind('.');
    immo.file.insert(dot == std::string::npos ? immo.file.size() : dot, "_immo");
    CreateStatisticsTable(Table::Immo, immo,
                          "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", 5,
                          registry);
  } else {
    grids_.glacier = Bind("ice_firn");
  }
  glacier_records_ = CountGlacierSubbasins(context(), grids_.zone, grids_.glacier, subbasins_);
  has_glacier_records_ = true;
}

void unsatzonmodellklasse::WriteModelLogStartLines() { WriteWaterContentLines(false); }

void unsatzonmodellklasse::WriteEndWaterContent() { WriteWaterContentLines(true); }

void unsatzonmodellklasse::WriteWaterContentLines(bool at_end) {
  const char* when = at_end ? "model-end" : "model-start";
  const StackView theta = grids_.theta.stack_view();
  const int cr = settings_.control_row;
  const int cc = settings_.control_col;
  // A control cell outside every sub-basin has no soil column to sum.
  if (cr > 0 && strip().contains(cr) &&
      (grids_.regions.empty() || static_cast<int>(grids_.regions(cr, cc)) == rank()) &&
      grids_.zone(cr, cc) != geometry().nodata_value) {
    const SoilRecord& soil = SoilOf(cr, cc);
    double w = 0;
    for (int k = 1; k <= n_layers_; ++k) w += theta(cr, cc, k) * soil.thickness[static_cast<std::size_t>(k)] * 1000;
    char line[256];
    if (at_end) {
      std::snprintf(line, sizeof line,
                    "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n", rank(), cr, cc,
                    w);
    } else {
      std::snprintf(line, sizeof line, "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n", cr,
                    cc, w);
    }
    AppendModelLog(log(), rank(), line);
  }
  // Water and area of the unglacierized and the glacierized parts, summed exactly over the
  // processes on process 0, so that the means do not depend on how the cells are shared.
  std::array<ExactSum, 4> sums;
  ExactSum& wu = sums[0];
  ExactSum& wg = sums[1];
  ExactSum& au = sums[2];
  ExactSum& ag = sums[3];
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c) || !(grids_.zone(r, c) > 0)) continue;
      const SoilRecord& soil = SoilOf(r, c);
      const double f = grids_.glacier.empty() ? 0.0 : std::clamp(grids_.glacier(r, c), 0.0, 1.0);
      const double a = grids_.rel_cell_area.empty() ? 1.0 : grids_.rel_cell_area(r, c);
      for (int k = 1; k <= n_layers_; ++k) {
        const auto i = static_cast<std::size_t>(k);
        wu.Add(theta(r, c, k) * soil.thickness[i] * (1 - f));
        wg.Add(soil.theta_sat[i] * soil.thickness[i] * f);
      }
      au.Add(a * (1 - f) + f);
      ag.Add(a * f + (1 - f));
    }
  }
  std::vector<std::int64_t> scratch;
  ReduceExactSums(sums, scratch);
  // Collective: every process takes part, process 0 writes the line after the means.
  const auto surplus = [&] { WriteResponseUnitSurplus(at_end, au.Value(), ag.Value()); };
  if (rank() != 0) {
    surplus();
    return;
  }
  const double total_wu = wu.Value();
  const double total_wg = wg.Value();
  const double total_au = au.Value();
  const double total_ag = ag.Value();
  char lines[1024];
  std::snprintf(lines, sizeof lines,
                "mean soil water content for all cells at %s: %lf m^3/m^2\n"
                "mean soil water content for unglacierized or only partly unglacierized cells at %s: %lf "
                "m^3/m^2\n"
                "mean soil water content for partly or completely glacierized cells at %s: %lf m^3/m^2\n",
                when, total_wu / total_au + total_wg / total_ag, when, total_wu / total_au, when, total_wg / total_ag);
  AppendModelLog(log(), 0, lines);
  surplus();
}

// During a spin-up with hydrologic response units every other cell of a unit takes the
// water content (theta) of its master cell, and with it the master's fluxes, while it keeps
// its own soil: where its layers are thicker or thinner than the master's, the copy gives it
// more or less water than flowed into it. What a cell holds beyond its master shows that
// water: its change from the start to the end of the run is the water the copies made or
// removed, which no flux carries, so the basin's balance books it apart from the soil
// water's change. The same area weights as the mean water content above. The ponding water
// is copied alike: what the cells hold beyond their masters is logged with the ponding of
// every cell, whose change the statistics of ponding cannot give when the run starts with
// ponds.
void unsatzonmodellklasse::WriteResponseUnitSurplus(bool at_end, double area_unglacierized, double area_glacierized) {
  const char* when = at_end ? "model-end" : "model-start";
  if (settings().spin_up <= 0 || settings().hrus == nullptr) return;
  const int unit_index = FindGrid("HydrologicResponseUnits", true);
  const int master_index = FindGrid("MasterHydrologicResponseUnits", true);
  if (unit_index <= 0 || master_index <= 0) return;
  const grid_table& table = *grids();
  const ConstGridView units = table[unit_index].values;
  const ConstGridView masters = table[master_index].values;
  if (units.empty() || masters.empty()) return;
  const StackView theta = grids_.theta.stack_view();
  const double nodata = geometry().nodata_value;
  // The unglacierized and the glacierized water of one cell's column.
  const auto water = [&](int r, int c) {
    const SoilRecord& soil = SoilOf(r, c);
    const double f = grids_.glacier.empty() ? 0.0 : std::clamp(grids_.glacier(r, c), 0.0, 1.0);
    double wu = 0;
    double wg = 0;
    for (int k = 1; k <= n_layers_; ++k) {
      const auto i = static_cast<std::size_t>(k);
      wu += theta(r, c, k) * soil.thickness[i] * (1 - f);
      wg += soil.theta_sat[i] * soil.thickness[i] * f;
    }
    return std::array<double, 2>{wu, wg};
  };
  const auto unit_of = [&](int r, int c) -> std::size_t {
    const double u = units(r, c);
    return u >= 0 && u < static_cast<double>(settings().hrus->size()) ? static_cast<std::size_t>(u) : 0;
  };
  // The ponding water [mm] on a cell, which the copies replace like the soil water.
  const bool ponding = settings_.ponding() && !grids_.ponding_storage.grid.empty();
  const auto pond = [&](int r, int c) { return ponding ? grids_.ponding_storage.grid(r, c) : 0.0; };
  // The masters' water, from the process that computes each master.
  const std::size_t count = settings().hrus->size();
  std::vector<double> master_water(4 * count, 0.0);  // per unit: unglacierized, glacierized, found, ponding
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c) || !(grids_.zone(r, c) > 0) || masters(r, c) == nodata) continue;
      const std::size_t u = unit_of(r, c);
      if (u == 0) continue;
      const auto [wu, wg] = water(r, c);
      master_water[4 * u] = wu;
      master_water[4 * u + 1] = wg;
      master_water[4 * u + 2] = 1;
      master_water[4 * u + 3] = pond(r, c);
    }
  }
  all_reduce_sum(master_water);
  // Soil water (unglacierized, glacierized) beyond the masters', the input taken over, the
  // hand-back kept, the ponding beyond the masters' and the ponding of every cell.
  std::array<ExactSum, 6> sums;
  if (at_end) sums[2] = hru_input_taken_over_;
  if (at_end) sums[3] = hru_hand_back_kept_;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c) || !(grids_.zone(r, c) > 0)) continue;
      sums[5].Add(pond(r, c));
      if (masters(r, c) != nodata) continue;
      const std::size_t u = unit_of(r, c);
      if (u == 0 || master_water[4 * u + 2] == 0) continue;
      const auto [wu, wg] = water(r, c);
      sums[0].Add(wu - master_water[4 * u]);
      sums[1].Add(wg - master_water[4 * u + 1]);
      sums[4].Add(pond(r, c) - master_water[4 * u + 3]);
    }
  }
  std::vector<std::int64_t> scratch;
  ReduceExactSums(sums, scratch);
  if (rank() != 0) return;
  char line[512];
  std::snprintf(line, sizeof line,
                "soil water of the non-master cells of hydrologic response units beyond their masters' at %s: %.9f "
                "m^3/m^2\n",
                when, sums[0].Value() / area_unglacierized + sums[1].Value() / area_glacierized);
  AppendModelLog(log(), 0, line);
  if (ponding) {
    // The ponding of every cell, which the statistics of ponding cannot give at the start.
    std::snprintf(line, sizeof line,
                  "ponding water of the non-master cells of hydrologic response units above their masters' at %s: "
                  "%.9f mm\nmean ponding water for all cells at %s: %.9f mm\n",
                  when, sums[4].Value() / area_unglacierized, when, sums[5].Value() / area_unglacierized);
    AppendModelLog(log(), 0, line);
  }
  if (!at_end) return;
  std::snprintf(line, sizeof line,
                "water input that the non-master cells of hydrologic response units took over from their masters "
                "beyond their own: %.9f mm\n",
                sums[2].Value() / area_unglacierized);
  AppendModelLog(log(), 0, line);
  if (hru_hand_back_slot_ < 0) return;
  std::snprintf(line, sizeof line,
                "groundwater hand-back that the non-master cells of hydrologic response units were given beyond what "
                "their masters drew: %.9f mm\n",
                sums[3].Value() / area_unglacierized);
  AppendModelLog(log(), 0, line);
}

}  // namespace tolvo
