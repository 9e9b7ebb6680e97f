#pragma once
// Tracers of the soil model: dissolved substances that enter the soil with its water
// input, move with the water through the columns (soil_column_tracers.h) and leave the
// sub-basins with the direct runoff, interflow and base flow.
//
// Owns, per tracer t = 1..T: its concentration statistic (of the total runoff at the
// sub-basin outlets) and the control cell's point series; the storage stack (levels 0..L:
// surface store and layers; an evaporating tracer's values are concentrations [c], any
// other's amounts [c · mm]; one not read from a file stores the columns the water content
// stores) with its values grid "concstor_tracer_<t>_unsatzon_model" (the top layer's
// concentration), registered with the grids "_CONC_QD_<t>_" and "_CONC_QI_<t>_" (the
// sub-step's direct runoff and interflow loads) in three consecutive entries of the grid
// table; the base-flow load grid of the sub-step; and the column
// solver's view of them all.
// Reads: the water input's concentration "concflux_tracer_<t>_*", the silting-up water's
// "concflux_tracer_<t>_SiltingUpModel" (or none), with the groundwater model its layer-1
// concentration "concstor_tracer_<t>_layer_1_groundwater_flow" (written with the first
// concentrations), and the soil water the soil model hands in (SoilTracerCells).

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/date.h"
#include "framework/matrix.h"
#include "framework/modelobject.h"
#include "framework/statistics_registry.h"
#include "framework/tracer_settings_record.h"
#include "framework/zonal_statistic.h"
#include "framework/zone_record.h"
#include "subsurface/soil/outputs/soil_point_series.h"
#include "subsurface/soil/runoff_concentration/soil_runoff_concentration.h"
#include "subsurface/soil/soil_column_tracers.h"
#include "tables/soil_table.h"

namespace tolvo {

// One tracer's statistic, files and grids in the soil model.
struct SoilTracerGrids {
  std::vector<ZoneRecord> zones;
  std::unique_ptr<zonalstatistic> statistic;
  std::string statistic_file, storage_file, point_file;
  Stack storage;
  Grid values, qd, qi;
  Grid base_flow;      // tracer amount of the sub-step leaving with the base flow [c · mm]
  PointSeries points;  // concentrations of the layers at the control cell (its process only)
  int index = 0;       // storage; "_CONC_QD_" and "_CONC_QI_" follow
  ConstGridView input, silting;
  GridView groundwater;  // the groundwater model's layer-1 concentration (or none)
  // The tracer the groundwater model's top layer owes beyond its concentration over the
  // column's water (or none): what the saturated zone cannot hold when the column holds
  // less water than it has yet to hand back.
  GridView groundwater_owed;
  double decay = 1;  // per soil sub-step
};

// The soil model's cells and water as the tracer passes see them.
struct SoilTracerCells {
  RowRange rows;  // the process's own rows
  int ncols = 0;
  int n_layers = 0;
  double nodata = 0;
  std::function<bool(int, int)> own;                // whether a cell is the process's own
  std::function<const SoilRecord&(int, int)> soil;  // the soil type of an own cell
  ConstStackView theta;                             // water content of the layers 1..L [-]
  ConstGridView groundwater_level;                  // layer of the water table
};

// What the set-up of the tracers needs besides the model's grid services.
struct SoilTracerSetUp {
  ConstGridView rel_cell_area;
  std::span<const ZoneRecord> subbasin_zones;  // 0..N
  double sub_step_min = 0;                     // length of a soil sub-step
  int storage_read_code = 0;
  int control_row = 0, control_col = 0;  // the control cell (row 0: none)
  bool groundwater = false;              // with the groundwater model
  std::span<const int> output_list;
};

class SoilTracers {
 public:
  // The tracers of the run: statistics, point files, storages (read from their stack files
  // with storage read code 1, else their start amounts from the start concentrations of
  // the unsaturated and the saturated layers), the grids they register and the grids they
  // read. Fails with the model's codes for a missing grid, a point file that cannot be
  // written and a stored stack of the wrong number of levels.
  void set_up(modelobject& model, int n_tracers, std::span<TracerSettingsRecord> settings,
              const SoilTracerSetUp& set_up, const SoilTracerCells& cells, StatisticsRegistry& registry, int capacity);
  int count() const { return tracers_.empty() ? 0 : static_cast<int>(tracers_.size()) - 1; }
  SoilTracerGrids& operator[](std::size_t t) { return tracers_[t]; }

  // The first concentration of every own cell: the water-table layer's, within the
  // tracer's largest concentration; also the groundwater model's layer 1 unless
  // `keep_aquifer`.
  void first_concentrations(const SoilTracerCells& cells, bool keep_aquifer);
  // The column solver's view of the tracers, built anew from their grids; none without
  // tracers.
  const SoilColumnTracerSet* bind_column(ConstGridView aquifer_thickness, bool groundwater, bool silting_to_surface);
  // The groundwater model's pending hand-back [m] (see SoilColumnTracerSet).
  void set_pending_hand_back(ConstGridView pending) {
    pending_hand_back_ = pending;
    column_.pending_hand_back = pending;
  }
  // The values grid of every tracer: the top layer's concentration (an evaporating
  // tracer's level 1, else level 1 over the layer's water; 99999 for a top layer without
  // water), which irrigation and discharge routing read.
  void update_values(const SoilTracerCells& cells);

  // The tracers of a cell's soil part (weight A · D) in the queues of zone z of sub-basin
  // s: loads of the sub-step's direct runoff and interflow [mm], weighted by the water, so
  // that a record's sx / RelCellSum is the flow-weighted concentration.
  void add_to_zones(SoilRunoffConcentration& runoff, int r, int c, int s, int z, double weight, double direct,
                    double inter) const;
  // The tracer loads leaving the cells with the base flow of `base_mm` (of the sub-step).
  void add_to_base_flow(SoilRunoffConcentration& runoff, int r, int c, int s, double base_mm, double weight) const;

  // Every tracer of cell (r, c) when its glacier share changes from `f_old` to `f_new` and
  // its layers' water content from `theta_before` to `theta_after` (levels 0..L)
  // (glacier_area_soil_water.h).
  void keep_over_glacier_area(int r, int c, std::span<const double> theta_before, std::span<const double> theta_after,
                              double f_old, double f_new);

  void begin_step();
  void flush_rows();
  // End of step of tracer t (after its stack outputs): process 0 sets the total runoff's
  // concentration of every sub-basin into its statistic; every process ends its step.
  void end_step(std::size_t t, SoilRunoffConcentration& runoff, int rank, const ModelDate& d);

  // The control cell's concentrations per layer into the point series (an amount becomes
  // a concentration; a layer without water gives 1e9); `write_out` takes a full series.
  void append_point_records(const SoilTracerCells& cells, int r, int c, const std::array<long long, 4>& date,
                            const std::function<void(PointSeries&)>& write_out);
  // Every series that holds records, to `write_out`.
  void write_out_point_series(const std::function<void(PointSeries&)>& write_out);
  // Frees the grid entries (through `free_entry`) and the statistics, and the tracers.
  void release(const std::function<void(int)>& free_entry);

 private:
  // Concentration of tracer t in the water-table layer of cell (r, c).
  double concentration_at(const SoilTracerCells& cells, std::size_t t, int r, int c) const;

  std::span<const TracerSettingsRecord> settings_;  // 1..T
  std::vector<SoilTracerGrids> tracers_;            // entries 1..T
  SoilColumnTracerSet column_;
  ConstGridView pending_hand_back_;
  int n_subbasins_ = 0;
};

}  // namespace tolvo
