#pragma once
// The soil model's outputs: its zonal statistics tables (one per sub-basin quantity, each
// with its own copy of the sub-basin records, its header written at creation, one end of
// step for all of them with one exchange of their sums), the series of the control cell
// (kept in memory and appended to their text files when full and at the end), the option
// tag of the step line, and the run's cell dumps.
//
// Reads: the registered grids and stacks of the soil model (grids/soil_model_grids.h) and
// the land-use parameters bound for the control cell, at the control cell only; the
// relative cell areas as the tables' weights. Writes no grid: only the ".stat" tables,
// the control-point files and, with "-dumpmode", the dump files.

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/dump_options.h"
#include "framework/zonal_statistic.h"
#include "subsurface/soil/grids/soil_model_grids.h"
#include "subsurface/soil/outputs/soil_cell_dumps.h"
#include "subsurface/soil/outputs/soil_point_series.h"
#include "subsurface/soil/soil_settings.h"

namespace tolvo {

class StatisticsRegistry;
class teilmodellklasse;
struct ControlCellRecord;
struct ModelDate;

// The soil model's statistics tables, in the order they are created.
enum class SoilOutputTable : int {
  GwStand,
  Gwn,
  Sb1,
  Sb2,
  Root,
  InfEx,
  Qd,
  Qi,
  Qb,
  Qg,
  Macro,
  Infilt,
  Substeps,
  ThawDepth,
  QDrain,
  Pond,
  Immo,
  GwIn,
  GwEx,
};
inline constexpr int kSoilOutputTableCount = 19;

// A statistics table with its own copy of the sub-basin records.
struct SoilStatisticsTable {
  std::vector<ZoneRecord> zones;
  std::string file;
  std::unique_ptr<zonalstatistic> table;
};

// "+ft," "+ir," "+srf1"/"+srf2," "+dr," "+cl," "+po," as the flow times, irrigation,
// surface water interaction, drain tubes, clay layer and ponding apply, in this order.
std::string soil_option_tag(const SoilModelGrids& grids, const SoilSettings& soil);

struct SoilModelOutputs {
  std::array<SoilStatisticsTable, kSoilOutputTableCount> tables;
  // The control cell's series in the order they are made: hhyd, Otherdata, Theta,
  // Qbottom, etr-detail, interflow and, with heat transfer, temperature; none on the
  // processes that do not own the cell.
  std::vector<PointSeries> point_series;
  // The step's statistics tables, closed with one exchange of their sums.
  StatisticsStepEnds step_ends;
  std::string option_tag;
  // Cell dumps (outputs/soil_cell_dumps.h): anomalies counted over the run by all threads.
  std::atomic<long long> dump_count{0};
  CellDumpRun dump_run;

  SoilStatisticsTable& table(SoilOutputTable which) { return tables[static_cast<std::size_t>(which)]; }
  // Makes the table `which` over the sub-basins and writes its header.
  void create_table(teilmodellklasse& model, const SoilSubbasinTable& subbasins, ConstGridView rel_cell_area,
                    SoilOutputTable which, const StatisticsTableSetting& setting, std::string_view title, int precision,
                    StatisticsRegistry& registry);
  // The tables of the set-up: the twelve of every run, the sub-step table of the dynamic
  // step and the thaw-depth table of heat transfer.
  void create_tables(teilmodellklasse& model, const SoilSettings& soil, const SoilSubbasinTable& subbasins,
                     ConstGridView rel_cell_area, StatisticsRegistry& registry);
  // The tables made once the grids are registered: drain tubes and ponding.
  void create_late_tables(teilmodellklasse& model, const SoilSettings& soil, const SoilSubbasinTable& subbasins,
                          ConstGridView rel_cell_area, bool drainage, StatisticsRegistry& registry);
  // Adds the value and weight of cell (r, c) to sub-basin s of the table, when it is made.
  void add(SoilOutputTable which, int r, int c, int s, double value, double weight) {
    SoilStatisticsTable& t = table(which);
    if (t.table) t.table->AddValue(r, c, s, value, weight);
  }
  // A new step in every table.
  void begin_step();
  // The end of step of every table, in a fixed order; the outlet values are process 0's
  // (collective).
  void end_step(const ModelDate& d);
  void flush_tables();
  void release_tables();

  // Creates the control-point files of the control cell (r, c) with their header lines and
  // the series that keep their records (the owner of the cell only); a file that cannot be
  // written is 62.
  void write_control_point_headers(DiagnosticsLog& log, const SoilSettings& soil, int n_layers, int n_landuse_layers);
  // Appends the control cell's records of the sub-step to its series and writes out a
  // full series; `drawn_baseflow` is the base flow the columns drew. False when no series
  // is kept (not the cell's process, or a spin-up run).
  bool append_control_point_records(DiagnosticsLog& log, SoilModelGrids& grids, ConstGridView drawn_baseflow,
                                    const ControlCellRecord& cell, const SoilSettings& soil, int n_layers,
                                    int n_landuse_layers, bool spin_up, double nodata,
                                    const std::array<long long, 4>& date);
  // Appends the records of values first..last of the series to its file and empties it
  // (65 when the file cannot be written).
  void write_point_series(DiagnosticsLog& log, PointSeries& series, int first, int last, int n_layers);
  // Writes out every series that holds records; false when the process keeps no series.
  bool write_out_point_series(DiagnosticsLog& log, int n_layers);

  // The dump settings of the sub-step at the given date, or none without "-dumpmode".
  CellDumpRun* dumps_of_step(const DumpOptions& options, int rank, long long year, long long month, long long day,
                             long long hour);
};

}  // namespace tolvo
