/*
 * Forwards the snow model's step calls to each statistics table that exists, and closes the step
 * of all tables in a fixed row order with one exchange.
 */
#include "surface/snow/snow_statistics.h"

namespace tolvo {

void SnowStatistics::BeginStep() {
  for (const Table& t : tables_) {
    // A null table stands for an output the configuration did not ask for and is skipped.
    if (t.table) t.table->BeginStep();
  }
}

void SnowStatistics::FlushRows() {
  for (const Table& t : tables_) {
    if (t.table) t.table->FlushRows();
  }
}

void SnowStatistics::EndStep(long long year, long long month, long long day, long long hour) {
  // The order of the rows in the output, not of the enum; the total glacier melt table is left out
  // because the glacier runoff ends its step.
  static constexpr SnowTable kOrder[] = {SnowTable::kStorage,
                                         SnowTable::kOutflow,
                                         SnowTable::kMeltOnly,
                                         SnowTable::kSnowDays,
                                         SnowTable::kSnowAge,
                                         SnowTable::kSnowfall,
                                         SnowTable::kRain,
                                         SnowTable::kAlbedo,
                                         SnowTable::kSnowTemperature,
                                         SnowTable::kSurfaceTemperature,
                                         SnowTable::kInputMass,
                                         SnowTable::kMobileMass,
                                         SnowTable::kDeposition,
                                         SnowTable::kStorageWithoutGlaciers,
                                         SnowTable::kFirnMelt,
                                         SnowTable::kIceMelt,
                                         SnowTable::kSnowOnIceMelt,
                                         SnowTable::kFirnWater,
                                         SnowTable::kMassBalance,
                                         SnowTable::kGlacierPartBalance,
                                         SnowTable::kThawDepth};
  // All tables are collected first so that EndSteps closes them together with a single exchange of
  // their sums.
  for (const SnowTable t : kOrder) step_ends_.Add(table(t), 1);
  step_ends_.EndSteps(year, month, day, hour);
}

void SnowStatistics::Release() {
  for (Table& t : tables_) {
    if (t.table) t.table->Release();
    // Reset after Release, so a later call finds no table and skips it.
    t.table.reset();
    t.zones.clear();
  }
}

}  // namespace tolvo
