#pragma once
// The glacier runoff of the sub-basins. Every step the glacier cells add their melt of
// ice, firn and snow on glaciers (mm per step) to exact per-sub-basin sums, weighted by
// the glacier share and the relative cell area as the statistics tables weight them; at
// the end of the step the sums are reduced to process 0, whose three linear storages per
// sub-basin (ice, firn, snow on glaciers; outflow in mm per step over the glacier area)
// turn the mean melt into the sub-basin's glacier outflow.
//
// Owns the storages' outflows (the state the storage content file keeps), the melt sums
// and the step's records. Reads the relative cell areas ("RelCellArea"); writes the water
// row of the soil model's runoff array and the sums of the total glacier melt table.

#include <cstdint>
#include <span>
#include <vector>

#include "framework/exact_sum.h"
#include "framework/matrix.h"
#include "framework/zone_record.h"
#include "setup/glacier_subbasins.h"
#include "surface/snow/snow_settings.h"

namespace tolvo {

class zonalstatistic;

class GlacierRunoff {
 public:
  // Sub-basins 0..n_subbasins (0: outside); the storages start at the section's outflows.
  void SetUp(const IceFirnSettings& ice, int n_subbasins, ConstGridView cell_areas);
  bool empty() const { return Qice_slr_.empty(); }

  // Adds a cell's glacier melt (mm) with the weight to the sums of sub-basin k; a nodata
  // relative area, or one the areas do not store, counts the cell with area 1, as in the
  // statistics tables.
  void AddMelt(int r, int c, int k, double weight, double ice, double firn, double snow);

  // Collective: reduces the step's melt sums to process 0, which steps the linear
  // storages; their outflow replaces `water` ([sub-basin], mm per step) in every
  // sub-basin with glaciers, and the total glacier melt table (where there is one) takes
  // the sums of its step. The sums start again empty on every process.
  void Step(bool process0, const IceFirnSettings& ice, std::span<const GlacierSubbasinRecord> subbasins,
            zonalstatistic* total_table, std::span<double> water);

  // The storages' outflows per sub-basin (mm per step), as the storage content file keeps them.
  std::vector<double>& Qice_slr() { return Qice_slr_; }
  std::vector<double>& Qfirn_slr() { return Qfirn_slr_; }
  std::vector<double>& Qsnow_slr() { return Qsnow_slr_; }
  std::span<const double> Qice_slr() const { return Qice_slr_; }
  std::span<const double> Qfirn_slr() const { return Qfirn_slr_; }
  std::span<const double> Qsnow_slr() const { return Qsnow_slr_; }

 private:
  // Per sub-basin: weights, relative cell areas, weighted ice, firn and snow-on-ice melt.
  static constexpr std::size_t kSums = 5;
  std::vector<double> Qice_slr_, Qfirn_slr_, Qsnow_slr_;
  // The step's mean melt over the glacier area of every sub-basin (process 0).
  std::vector<double> ice_input_, firn_input_, snow_on_ice_input_;
  // The step's sums of the sub-basins this process adds to, and their totals (on process 0).
  SparseExactSums sums_;
  std::vector<double> totals_;
  std::vector<std::int64_t> reduce_scratch_;
  // Records of ice, firn, snow on ice and total (n + 1 each), built on process 0.
  std::vector<ZoneRecord> zones_;
  ConstGridView cell_areas_;
};

}  // namespace tolvo
