#pragma once
// The statistics tables of surface routing, one column per sub-basin: direct runoff,
// interflow, baseflow and total runoff that leave the sub-basin's storages [mm per step]
// ("QDSR", "QISR", "QBSR", "QGSR"), and the surface storage left on its cells [mm].
// The runoff tables are filled on process 0, which alone holds the storages; the storage
// table from every process's own cells. The step's tables close together with one
// exchange of their sums (StatisticsStepEnds), which the tracer tables join.

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/matrix.h"
#include "framework/zonal_statistic.h"
#include "framework/zone_ranking.h"
#include "framework/zone_record.h"

namespace tolvo {

class StatisticsRegistry;

// A statistics table of the section: its file and write code.
struct StatisticFile {
  std::string file;
  int code = 0;
};

// Where the tables go and what they weigh the cells by.
struct StatisticsPlace {
  ConstGridView weights;  // "RelCellArea"; empty: 1
  int nrows = 0;
  int ncols = 0;
  std::string output_directory;
  std::span<const int> output_list;
  std::string section;
};

class SurfaceRoutingStatistics {
 public:
  enum Table { kDirect = 0, kInterflow = 1, kBaseflow = 2, kTotal = 3, kStorage = 4 };
  static constexpr int kTables = 5;

  // The tables in the order of Table, with their headers written.
  void Make(DiagnosticsLog& log, const ZoneRanking& subbasins, std::span<const StatisticFile, kTables> files,
            const StatisticsPlace& place, StatisticsRegistry& registry);
  void BeginStep();
  // The outflows of sub-basin s of weight rel; process 0 only.
  void AddRunoff(int s, double rel, double direct, double interflow, double baseflow, double total);
  zonalstatistic& storage() { return *tables_[kStorage]; }
  // Lists the five tables for the step's end; the caller adds its tracer tables and ends them.
  StatisticsStepEnds& ListStepEnds();
  void FlushRows();
  void Release();

 private:
  std::array<std::vector<ZoneRecord>, kTables> records_;
  std::array<std::unique_ptr<zonalstatistic>, kTables> tables_;
  StatisticsStepEnds step_ends_;
};

}  // namespace tolvo
