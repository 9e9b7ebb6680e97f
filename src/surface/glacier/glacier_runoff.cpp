/*
 * Collects each sub-basin's glacier melt and turns it, once per step, into glacier outflow. SetUp
 * sizes every array for sub-basins 0..n and must run before the rest. AddMelt adds each cell's
 * weighted melt to exact sums on its own process. Step reduces those sums to process 0, builds the
 * ice, firn and snow records, lets GlacierOutflowStep advance the storages, and keeps the mean
 * inputs.
 */
#include "surface/glacier/glacier_runoff.h"

#include <utility>

#include "framework/zonal_statistic.h"
#include "surface/glacier/glacier_update.h"

namespace tolvo {

void GlacierRunoff::SetUp(const IceFirnSettings& ice, int n_subbasins, ConstGridView cell_areas) {
  const auto n = static_cast<std::size_t>(n_subbasins) + 1;
  for (auto [array, initial] : {std::pair{&Qice_slr_, ice.Qice_initial},
                                {&Qfirn_slr_, ice.Qfirn_initial},
                                {&Qsnow_slr_, ice.Qsnow_initial},
                                {&ice_input_, 0.0},
                                {&firn_input_, 0.0},
                                {&snow_on_ice_input_, 0.0}}) {
    array->assign(n, initial);
    (*array)[0] = 0;
  }
  sums_ = SparseExactSums(n, kSums);
  zones_.assign(4 * n, ZoneRecord());
  cell_areas_ = cell_areas;
}

void GlacierRunoff::AddMelt(int r, int c, int k, double weight, double ice, double firn, double snow) {
  constexpr double kNodataArea = -9999.0;
  double area = 1;
  if (!cell_areas_.empty() && cell_areas_.holds(r, c) && cell_areas_(r, c) > kNodataArea) {
    area = cell_areas_(r, c);
  }
  ExactSum* sums = sums_.Group(static_cast<std::size_t>(k));
  sums[0].Add(weight);
  // With relative area 0.5, weight 0.4 and 10 mm of ice melt, the group gains 0.4, 0.2 and 2; Step
  // later divides 2 by 0.2, giving a mean of 10 mm.
  sums[1].Add(area * weight);
  sums[2].Add(ice * area * weight);
  sums[3].Add(firn * area * weight);
  sums[4].Add(snow * area * weight);
}

void GlacierRunoff::Step(bool process0, const IceFirnSettings& ice_settings,
                         std::span<const GlacierSubbasinRecord> subbasins, zonalstatistic* total_table,
                         std::span<double> water) {
  const std::size_t n = sums_.groups();
  totals_.resize(n * kSums);
  SparseExactSums* const sums[] = {&sums_};
  const std::span<double> totals[] = {totals_};
  // Every process must reach this reduction, even one that added nothing.
  ReduceSparseExactSums(sums, totals, reduce_scratch_);
  if (process0) {
    const std::span<ZoneRecord> records(zones_);
    const std::span<ZoneRecord> ice = records.subspan(0, n), firn = records.subspan(n, n),
                                snow = records.subspan(2 * n, n), total = records.subspan(3 * n, n);
    for (std::size_t j = 0; j < n; ++j) {
      const double* sum = &totals_[j * kSums];
      const double weights = sum[0];
      const double areas = sum[1];
      ice[j] = {.n = weights, .sx = sum[2], .zonenwert = 0, .rel = 0, .RelCellSum = areas};
      firn[j] = {.n = weights, .sx = sum[3], .zonenwert = 0, .rel = 0, .RelCellSum = areas};
      snow[j] = {.n = weights, .sx = sum[4], .zonenwert = 0, .rel = 0, .RelCellSum = areas};
    }
    GlacierOutflowStep(ice, firn, snow, subbasins,
                       {.ice = Qice_slr_,
                        .firn = Qfirn_slr_,
                        .snow = Qsnow_slr_,
                        .kice = ice_settings.kice_els,
                        .kfirn = ice_settings.kfirn_els,
                        .ksnow = ice_settings.ksnow_els},
                       total, water);
    // A sub-basin no cell added to has no area sum, so its mean is 0 rather than a division by
    // zero.
    const auto mean = [](const ZoneRecord& z) { return z.RelCellSum != 0 ? z.sx / z.RelCellSum : 0; };
    for (std::size_t j = 1; j < n; ++j) {
      ice_input_[j] = mean(ice[j]);
      firn_input_[j] = mean(firn[j]);
      snow_on_ice_input_[j] = mean(snow[j]);
      if (total_table != nullptr) {
        total_table->SetZoneSums(static_cast<int>(j), total[j].n, total[j].sx, total[j].RelCellSum);
      }
    }
  }
  // The sums are cleared on every process so that the next step starts empty.
  sums_.Clear();
}

}  // namespace tolvo
