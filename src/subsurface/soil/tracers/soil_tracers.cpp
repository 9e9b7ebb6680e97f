/*
 * Manages the soil model's tracer grids, one set per tracer. set_up builds each tracer's zonal
 * statistic, input link and optional control-cell point file. It also builds the storage stack,
 * read from file or filled from start values, a concentration grid and direct-runoff, interflow
 * and base-flow grids, using three consecutive grid-table entries. bind_column hands views of
 * these to the column solver in one set, while add_to_zones, add_to_base_flow and
 * keep_over_glacier_area move per-cell amounts into the runoff concentration or adjust storage. At
 * the step's end update_values and end_step feed outputs, and release frees the entries and clears
 * everything.
 */
#include "subsurface/soil/tracers/soil_tracers.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/file_handle.h"
#include "framework/grid_table.h"
#include "framework/stack_reader.h"
#include "subsurface/soil/glacier_area_soil_water.h"

namespace tolvo {
namespace {

constexpr const char* kModule = "unsatzon_model";

// Example: path "p/", name "chloride", part "point" and ext "txt" give "p/chlpoint.txt". A name
// shorter than 3 characters is used whole.
std::string SoilTracerFile(const TracerSettingsRecord& s, const std::string& part, const std::string& ext) {
  return s.path + s.name.substr(0, 3) + part.substr(0, 5) + "." + ext;
}

// Thickness of layer l of the soil [m]; 0 beyond the soil's layers.
double LayerThickness(const SoilRecord& soil, int l) {
  // Layers count from 1: layer l reads thickness[l]. The callers here never ask for layer 0.
  return l < static_cast<int>(soil.thickness.size()) ? soil.thickness[static_cast<std::size_t>(l)] : 0.0;
}

// The columns the water content stores in each of the rows, which the tracer storage
// keeps too: whoever reads a cell's tracer reads its water. None (whole rows) when the
// water content does not cover the rows.
std::vector<ColumnRange> ColumnsOfWater(ConstStackView theta, RowRange rows) {
  const RowRange held = theta.rows();
  // Without full coverage the vector is empty. Otherwise it is indexed by row number, and entries
  // below rows.first stay default.
  if (theta.empty() || rows.count() <= 0 || rows.first < held.first || rows.last > held.last) return {};
  std::vector<ColumnRange> columns(static_cast<std::size_t>(rows.last) + 1);
  for (int r = rows.first; r <= rows.last; ++r) columns[static_cast<std::size_t>(r)] = theta.stored_columns(r);
  return columns;
}

}  // namespace

void SoilTracers::set_up(modelobject& model, int n_tracers, std::span<TracerSettingsRecord> settings,
                         const SoilTracerSetUp& set_up, const SoilTracerCells& cells, StatisticsRegistry& registry,
                         int capacity) {
  tracers_.clear();
  column_ = SoilColumnTracerSet{};
  settings_ = settings;
  // The zone list keeps a slot 0, so the sub-basin count is its size minus one; an empty list
  // gives none.
  n_subbasins_ = set_up.subbasin_zones.empty() ? 0 : static_cast<int>(set_up.subbasin_zones.size()) - 1;
  // Tracers and column set are cleared even with no tracers, so a repeated set-up keeps nothing
  // from the one before.
  if (n_tracers <= 0) return;
  tracers_.resize(static_cast<std::size_t>(n_tracers) + 1);
  DiagnosticsLog& log = model.log();
  const GridGeometry& g = model.geometry();
  const RowRange rows = model.strip();
  grid_table& table = *model.grids();
  const int L = cells.n_layers;
  const int N = n_subbasins_;
  for (int t = 1; t <= n_tracers; ++t) {
    TracerSettingsRecord& s = settings[static_cast<std::size_t>(t)];
    SoilTracerGrids& tr = tracers_[static_cast<std::size_t>(t)];
    // The model keeps its own factor per soil sub-step and leaves the shared table's to
    // the sub-models that decay by whole steps.
    if (s.radioactive == 1) tr.decay = decay_by_ln2(s.half_time, set_up.sub_step_min);
    // Each tracer's statistic gets its own copy of the sub-basin zones.
    tr.zones.assign(set_up.subbasin_zones.begin(), set_up.subbasin_zones.end());
    ClearZoneSums(tr.zones, N);
    tr.statistic_file = SoilTracerFile(s, kModule, s.statext);
    tr.statistic =
        std::make_unique<zonalstatistic>(log, set_up.rel_cell_area, g.nrows, g.ncols, tr.zones, N, s.statcode, 99,
                                         tr.statistic_file, model.output_directory(), set_up.output_list);
    char title[300];
    std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", t, s.name.c_str());
    tr.statistic->WriteHeader(title, kModule, registry, capacity);

    const std::string k = std::to_string(t);
    const int input =
        model.RequireOneOf4Grids("concflux_tracer_" + k + "_interception_model", "concflux_tracer_" + k + "_snow_model",
                                 "concflux_tracer_" + k + "_irrigation", "concflux_tracer_" + k + "_input");
    // The values view of whichever of the four input grids is found is kept for the column solver
    // as the tracer's input.
    tr.input = table[input].values;

    // Only the process owning the control cell, and only with a control row above 0, opens a point
    // file. Elsewhere point_file stays empty, which append_point_records and
    // write_out_point_series test.
    if (set_up.control_row > 0 && cells.own(set_up.control_row, set_up.control_col)) {
      tr.point_file = SoilTracerFile(s, "point", s.statext);
      FilePtr file(std::fopen(tr.point_file.c_str(), "wt"));
      require(file != nullptr, log, kPointFileAppendError, "error opening tracer concentration file ", tr.point_file);
      std::fprintf(file.get(), "YY\tMM\tDD\tHH\t%s[%d][%d]", title, set_up.control_row, set_up.control_col);
      for (int l = 1; l <= L; ++l) std::fprintf(file.get(), "[%d]\t", l);
      std::fprintf(file.get(), "\n");
      // Each record holds L+1 values; append_point_records fills slots 1..L.
      tr.points = PointSeries(tr.point_file, L + 1);
    }

    // Storage, "_CONC_QD_" and "_CONC_QI_" take three consecutive entries.
    tr.index = table.TakeFreeEntries(
        3, {.taken_by = grid_table::TakenBy::kIdentifier}, log,
        "no free grid left. please contact the author to set the number of grids to a larger value 1000");
    tr.storage_file = SoilTracerFile(s, kModule, s.gridext);
    const std::vector<ColumnRange> columns = ColumnsOfWater(cells.theta, rows);
    if (set_up.storage_read_code == 1) {
      const int levels = ReadStack(model.grid_input(), tr.storage_file, tr.storage, {.columns = columns});
      require(levels == L, log, kStackLevelError, "wrong number of levels in stack ", tr.storage_file, " (there are ",
              levels, " levels, it must be ", L);
    } else {
      // Cells start as nodata. Own cells then get 0 at level 0 and their start amounts in layers
      // 1..L.
      tr.storage = AllocateStack(log, rows.first, rows.last, g.ncols, L, g.nrows, columns);
      tr.storage.fill(g.nodata_value);
      for (int r = rows.first; r <= rows.last; ++r) {
        for (int c = 1; c <= g.ncols; ++c) {
          if (!cells.own(r, c)) continue;
          const SoilRecord& soil = cells.soil(r, c);
          const int G = static_cast<int>(cells.groundwater_level(r, c));
          tr.storage(r, c, 0) = 0;
          for (int l = 1; l <= L; ++l) {
            // Layers above the water-table layer G take the soil start value, and G and below take
            // the groundwater one. Example: G=3 gives soilini in layers 1 and 2, and gwini from
            // layer 3 down.
            const double start = l < G ? s.soilini : s.gwini;
            const double d = LayerThickness(soil, l);
            // An evaporating tracer stores concentrations. Any other tracer stores concentration
            // times water [mm]: theta 0.3, thickness 0.5 m and start 2 give 1000·0.3·0.5·2 = 300.
            tr.storage(r, c, l) = s.evaporating == 1 ? start : 1000 * cells.theta(r, c, l) * d * start;
          }
        }
      }
    }
    // The tracer's grids store the columns its storage stores: those of the soil's cells
    // and their neighbours.
    tr.values = AllocateGrid(log, rows.first, rows.last, g.ncols, g.nrows, columns);
    tr.values.fill(g.nodata_value);
    model.RegisterGrid(tr.index, tr.storage_file, tr.values.view(), tr.storage.view(), L,
                       "concstor_tracer_" + k + "_" + kModule, s.gridcode, rows.first, rows.last);
    table[tr.index].no_stack_copy = 1;

    const int silt = model.FindGrid("concflux_tracer_" + k + "_SiltingUpModel", true);
    // The silting grid is optional. An index of 0 or below leaves an empty view, which the column
    // set passes on as it is.
    tr.silting = silt > 0 ? ConstGridView(table[silt].values) : ConstGridView();

    // The three flux grids start at 0 on own cells and nodata elsewhere, over each row's stored
    // columns clipped to 1..ncols.
    for (Grid* grid : {&tr.qd, &tr.qi, &tr.base_flow}) {
      *grid = AllocateGrid(log, rows.first, rows.last, g.ncols, g.nrows, columns);
      const GridView values = grid->view();
      for (int r = rows.first; r <= rows.last; ++r) {
        const ColumnRange stored = values.stored_columns(r);
        for (int c = std::max(stored.first, 1); c <= std::min(stored.last, g.ncols); ++c) {
          values(r, c) = cells.own(r, c) ? 0.0 : g.nodata_value;
        }
      }
    }
    const std::string qd = "_CONC_QD_" + k + "_";
    const std::string qi = "_CONC_QI_" + k + "_";
    model.RegisterGrid(tr.index + 1, qd, tr.qd.view(), {}, 0, qd, 0, rows.first, rows.last);
    model.RegisterGrid(tr.index + 2, qi, tr.qi.view(), {}, 0, qi, 0, rows.first, rows.last);

    if (set_up.groundwater) {
      // With groundwater coupling the groundwater model's tracer storage is required. Its owed
      // grid is optional and stays empty when absent.
      tr.groundwater = table[model.RequireGrid("concstor_tracer_" + k + "_layer_1_groundwater_flow")].values;
      const int owed = model.FindGrid("owed_tracer_" + k + "_layer_1_groundwater_flow", true);
      tr.groundwater_owed = owed > 0 ? table[owed].values : GridView();
    }
  }
}

double SoilTracers::concentration_at(const SoilTracerCells& cells, std::size_t t, int r, int c) const {
  // A cell without a water-table layer takes layer 1.
  const int G = std::clamp(static_cast<int>(cells.groundwater_level(r, c)), 1, cells.n_layers);
  const double value = tracers_[t].storage(r, c, G);
  if (settings_[t].evaporating == 1) return value;
  // Non-evaporating tracers divide the amount by that layer's water [mm]. A layer without water
  // gives 0.
  const double water = cells.theta(r, c, G) * 1000 * LayerThickness(cells.soil(r, c), G);
  return water > 0 ? value / water : 0.0;
}

void SoilTracers::first_concentrations(const SoilTracerCells& cells, bool keep_aquifer) {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    const TracerSettingsRecord& s = settings_[t];
    SoilTracerGrids& tr = tracers_[t];
    for (int r = cells.rows.first; r <= cells.rows.last; ++r) {
      for (int c = 1; c <= cells.ncols; ++c) {
        if (!cells.own(r, c)) continue;
        double conc = concentration_at(cells, t, r, c);
        // The cap applies only to non-evaporating tracers with a positive max_conc.
        if (s.evaporating != 1 && s.max_conc > 0 && conc > s.max_conc) conc = s.max_conc;
        tr.values(r, c) = conc;
        // Unless keep_aquifer is set, the groundwater tracer storage takes the soil's water-table
        // concentration cell by cell.
        if (!tr.groundwater.empty() && !keep_aquifer) tr.groundwater(r, c) = conc;
      }
    }
  }
}

const SoilColumnTracerSet* SoilTracers::bind_column(ConstGridView aquifer_thickness, bool groundwater,
                                                    bool silting_to_surface) {
  // Rebuilt from scratch on each call. The returned pointer is to a member of this object, which
  // set_up and release clear again.
  column_ = SoilColumnTracerSet{};
  if (count() <= 0) return nullptr;
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    const TracerSettingsRecord& s = settings_[t];
    SoilTracerGrids& tr = tracers_[t];
    // Entries follow tracer order, so column_.tracers[0] belongs to tracer 1.
    column_.tracers.push_back({.tracer = {.evaporating = s.evaporating == 1, .max_conc = s.max_conc, .decay = tr.decay},
                               .storage = tr.storage.view(),
                               .direct_runoff = tr.qd.view(),
                               .interflow = tr.qi.view(),
                               .input = tr.input,
                               .silting = tr.silting,
                               .groundwater = tr.groundwater,
                               .other_exports = {},
                               .base_flow = tr.base_flow.view(),
                               .groundwater_owed = tr.groundwater_owed});
  }
  column_.aquifer_thickness = aquifer_thickness;
  // The set takes the current pending_hand_back_ value at binding time.
  column_.pending_hand_back = pending_hand_back_;
  column_.groundwater = groundwater;
  column_.silting_to_surface = silting_to_surface;
  // silting_direct is always the opposite of silting_to_surface.
  column_.silting_direct = !silting_to_surface;
  return &column_;
}

void SoilTracers::update_values(const SoilTracerCells& cells) {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    SoilTracerGrids& tr = tracers_[t];
    const bool evaporating = settings_[t].evaporating == 1;
    for (int r = cells.rows.first; r <= cells.rows.last; ++r) {
      for (int c = 1; c <= cells.ncols; ++c) {
        if (!cells.own(r, c)) continue;
        const double top = tr.storage(r, c, 1);
        if (evaporating) {
          tr.values(r, c) = top;
          continue;
        }
        // A top layer without water gives a concentration that marks it.
        const double theta = cells.theta(r, c, 1);
        const std::vector<double>& d = cells.soil(r, c).thickness;
        // With theta of 1e-4 or less, or a thickness list too short to hold layer 1, the cell gets
        // 99999.
        tr.values(r, c) = theta > 1e-4 && d.size() > 1 ? top / (theta * 1000 * d[1]) : 99999.0;
      }
    }
  }
}

void SoilTracers::add_to_zones(SoilRunoffConcentration& runoff, int r, int c, int s, int z, double weight,
                               double direct, double inter) const {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    const SoilTracerGrids& tr = tracers_[t];
    const bool evaporating = settings_[t].evaporating == 1;
    // An evaporating tracer's grids hold concentrations, any other tracer's the amounts
    // [c · mm] of the sub-step.
    const double qd = evaporating ? tr.qd(r, c) * direct : tr.qd(r, c);
    const double qi = evaporating ? tr.qi(r, c) * inter : tr.qi(r, c);
    // Kind 0 is direct runoff and kind 1 interflow, with the weighted water passed twice around
    // the weighted tracer amount. Example: evaporating, concentration 2, direct 5 mm and weight
    // 0.5 give 2.5 mm of water and 5 tracer units.
    runoff.add_to_zone(0, t, s, z, direct * weight, qd * weight, direct * weight);
    runoff.add_to_zone(1, t, s, z, inter * weight, qi * weight, inter * weight);
  }
}

void SoilTracers::add_to_base_flow(SoilRunoffConcentration& runoff, int r, int c, int s, double base_mm,
                                   double weight) const {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    // Each tracer's base-flow amount is weighted like the water it travels with.
    runoff.add_base_flow(t, s, tracers_[t].base_flow(r, c) * weight, base_mm * weight);
  }
}

void SoilTracers::keep_over_glacier_area(int r, int c, std::span<const double> theta_before,
                                         std::span<const double> theta_after, double f_old, double f_new) {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    // Each tracer's levels for the cell are adjusted from the water content before and after and
    // the old and new fractions, in concentration or amount form.
    KeepSoilTracerOverGlacierArea(tracers_[t].storage.view().levels(r, c), settings_[t].evaporating == 1, theta_before,
                                  theta_after, f_old, f_new);
  }
}

void SoilTracers::begin_step() {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    if (tracers_[t].statistic) tracers_[t].statistic->BeginStep();
  }
}

void SoilTracers::flush_rows() {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    if (tracers_[t].statistic) tracers_[t].statistic->FlushRows();
  }
}

void SoilTracers::end_step(std::size_t t, SoilRunoffConcentration& runoff, int rank, const ModelDate& d) {
  SoilTracerGrids& tr = tracers_[t];
  // Only rank 0 sets sub-basin sums from the mixed tracer runoff, while every rank calls EndStep.
  if (rank == 0) {
    for (int s = 1; s <= n_subbasins_; ++s) {
      tr.statistic->SetZoneSums(s, 1, runoff.mix_tracer_runoff(t, static_cast<std::size_t>(s)), 1);
    }
  }
  tr.statistic->EndStep(d.year, d.month, d.day, d.hour, 0);
}

void SoilTracers::append_point_records(const SoilTracerCells& cells, int r, int c, const std::array<long long, 4>& date,
                                       const std::function<void(PointSeries&)>& write_out) {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    SoilTracerGrids& tr = tracers_[t];
    if (tr.point_file.empty()) continue;
    const bool evaporating = settings_[t].evaporating == 1;
    const SoilRecord& soil = cells.soil(r, c);
    const std::span<double> v = tr.points.append(date);
    for (int l = 1; l <= cells.n_layers; ++l) {
      const auto k = static_cast<std::size_t>(l);
      const double value = tr.storage(r, c, l);
      const double theta = cells.theta(r, c, l);
      const double d = k < soil.thickness.size() ? soil.thickness[k] : 0.0;
      // Layers with theta of 1e-5 or less, or without thickness, record 1e9. This threshold and
      // marker differ from update_values' 1e-4 and 99999.
      v[k] = evaporating ? value : (theta > 1e-5 && d > 0 ? value / (theta * d * 1000) : 1e9);
    }
    // A full buffer is handed to the callback for writing.
    if (tr.points.count() >= tr.points.capacity()) write_out(tr.points);
  }
}

void SoilTracers::write_out_point_series(const std::function<void(PointSeries&)>& write_out) {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    if (!tracers_[t].point_file.empty()) write_out(tracers_[t].points);
  }
}

void SoilTracers::release(const std::function<void(int)>& free_entry) {
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    SoilTracerGrids& tr = tracers_[t];
    for (int index : {tr.index, tr.index + 1, tr.index + 2}) {
      // An index of 0 or below means no entries were taken, so none are freed.
      if (tr.index > 0) free_entry(index);
    }
    if (tr.statistic) tr.statistic->Release();
  }
  // The column set is cleared too, so a pointer from bind_column no longer sees any tracer.
  column_ = SoilColumnTracerSet{};
  tracers_.clear();
}

}  // namespace tolvo
