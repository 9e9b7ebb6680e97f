#pragma once
// The statistics tables of the snow model and the grids it writes each step. Owns the
// tables (one per SnowTable, null where the configuration asks for none), their zone
// records and the order in which a step closes them, which is the order of their rows in
// the output; and the grid-table entries of the step's grid outputs, looked up once.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "framework/zonal_statistic.h"
#include "framework/zone_record.h"

namespace tolvo {

// The statistics tables of the snow model, in the order they are made.
enum class SnowTable : int {
  kOutflow,
  kMeltOnly,
  kStorage,
  kSnowDays,
  kSnowAge,
  kSnowfall,
  kRain,
  kAlbedo,
  kSnowTemperature,
  kSurfaceTemperature,
  kInputMass,
  kMobileMass,
  kDeposition,
  kFirnMelt,
  kIceMelt,
  kSnowOnIceMelt,
  kGlacierMelt,
  kStorageWithoutGlaciers,
  kFirnWater,
  kMassBalance,
  kGlacierPartBalance,
  kThawDepth,
  kCount
};

class SnowStatistics {
 public:
  struct Table {
    std::vector<ZoneRecord> zones;
    std::unique_ptr<zonalstatistic> table;
    std::string file;
  };
  Table& operator[](SnowTable t) { return tables_[static_cast<std::size_t>(t)]; }
  zonalstatistic* table(SnowTable t) const { return tables_[static_cast<std::size_t>(t)].table.get(); }

  void BeginStep();
  void FlushRows();
  // Collective: closes the step of every table but the total glacier melt, whose step the
  // glacier runoff ends, in the order of their rows.
  void EndStep(long long year, long long month, long long day, long long hour);
  void Release();

  // The grid-table entries written each step: the snow grids, then the dynamic glaciers'
  // firn stack and grids; empty until the first step looks them up.
  std::vector<int> grid_indices;
  int firn_stack_index = 0;
  std::vector<int> glacier_grid_indices;

 private:
  std::array<Table, static_cast<std::size_t>(SnowTable::kCount)> tables_;
  // The step's tables, closed with one exchange of their sums.
  StatisticsStepEnds step_ends_;
};

}  // namespace tolvo
