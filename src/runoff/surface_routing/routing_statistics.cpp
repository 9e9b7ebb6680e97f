/*
 * Builds the five statistics tables of surface routing, one zonalstatistic per Table value, each
 * over its own copy of the sub-basin zone records, and writes their headers. Each step, BeginStep
 * opens every table, AddRunoff fills the four runoff tables, and ListStepEnds hands all five to
 * the step's end. FlushRows and Release skip tables that were never made or were already released.
 */
#include "runoff/surface_routing/routing_statistics.h"

#include "framework/statistics_registry.h"

namespace tolvo {
namespace {

// The capacity passed with every header registration.
constexpr int kRegistryCapacity = 200;

// Tables in their order, with the quantity names of their headers.
struct TableSpec {
  const char* quantity;
  int precision;
};
// Indexed by Table, so this order must stay that of the enum; the precision goes to each table.
constexpr TableSpec kTableSpecs[] = {{"Direct_Discharge_Surface_Routing", 5},
                                     {"Interflow_Surface_Routing", 5},
                                     {"Baseflow_Surface_Routing", 5},
                                     {"Total_Runoff_Surface_Routing", 6},
                                     {"Surface_Storage_in_SurfaceRouting_Module", 6}};

}  // namespace

void SurfaceRoutingStatistics::Make(DiagnosticsLog& log, const ZoneRanking& subbasins,
                                    std::span<const StatisticFile, kTables> files, const StatisticsPlace& place,
                                    StatisticsRegistry& registry) {
  for (int i = 0; i < kTables; ++i) {
    const auto k = static_cast<std::size_t>(i);
    std::vector<ZoneRecord>& records = records_[k];
    records.assign(subbasins.zones.begin(), subbasins.zones.end());
    for (ZoneRecord& record : records) {
      // Clearing n and sx starts each table's sums from zero while the zone records' other fields
      // stay as the ranking holds them.
      record.n = 0;
      record.sx = 0;
    }
    std::string file = files[k].file;
    tables_[k] = std::make_unique<zonalstatistic>(log, place.weights, place.nrows, place.ncols, records,
                                                  subbasins.zone_count, files[k].code, kTableSpecs[k].precision, file,
                                                  place.output_directory, place.output_list);
    tables_[k]->WriteHeader(kTableSpecs[k].quantity, place.section, registry, kRegistryCapacity);
  }
}

void SurfaceRoutingStatistics::BeginStep() {
  for (auto& table : tables_) table->BeginStep();
}

void SurfaceRoutingStatistics::AddRunoff(int s, double rel, double direct, double interflow, double baseflow,
                                         double total) {
  tables_[kDirect]->AddValue(0, 0, s, direct, rel);
  tables_[kInterflow]->AddValue(0, 0, s, interflow, rel);
  tables_[kBaseflow]->AddValue(0, 0, s, baseflow, rel);
  tables_[kTotal]->AddValue(0, 0, s, total, rel);
}

StatisticsStepEnds& SurfaceRoutingStatistics::ListStepEnds() {
  // The tables are listed with total before baseflow, an order different from Table's.
  for (const Table t : {kDirect, kInterflow, kTotal, kBaseflow, kStorage}) step_ends_.Add(tables_[t].get(), 1);
  return step_ends_;
}

void SurfaceRoutingStatistics::FlushRows() {
  for (auto& table : tables_) {
    if (table) table->FlushRows();
  }
}

void SurfaceRoutingStatistics::Release() {
  for (auto& table : tables_) {
    if (table) table->Release();
    // Reset after Release, so later calls to FlushRows and Release skip this table.
    table.reset();
  }
}

}  // namespace tolvo
