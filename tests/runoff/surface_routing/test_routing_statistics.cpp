// The statistics tables of surface routing for two sub-basins: the headers of the five
// tables and their rows over two steps, the runoff tables weighted by the sub-basins'
// area shares, the storage table by the relative cell areas. Expected values are
// computed by hand in the comments.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "framework/statistics_registry.h"
#include "runoff/surface_routing/routing_statistics.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::ReadFile;

// Sub-basins 3 and 7 with the area shares 0.25 and 0.75, on a 2 x 2 grid whose cell (1, 2)
// has half the area of the others.
class RoutingStatisticsTest : public test::LogFixture {
 protected:
  RoutingStatisticsTest() {
    subbasins_.zone_count = 2;
    subbasins_.largest_code = 7;
    subbasins_.zones.resize(3);
    subbasins_.zones[1].zonenwert = 3;
    subbasins_.zones[1].rel = 0.25;
    subbasins_.zones[2].zonenwert = 7;
    subbasins_.zones[2].rel = 0.75;
    weights_.fill(1);
    weights_(1, 2) = 0.5;
  }

  ZoneRanking subbasins_;
  Grid weights_{1, 2, 2, 2};
  StatisticsRegistry registry_;
};

TEST_F(RoutingStatisticsTest, FiveTablesWithTheirQuantitiesAndOneRowPerStep) {
  const std::array<StatisticFile, SurfaceRoutingStatistics::kTables> files{
      {{"qd.txt", 2001}, {"qi.txt", 2001}, {"qb.txt", 2001}, {"qg.txt", 2001}, {"stor.txt", 2001}}};
  const StatisticsPlace place{.weights = std::as_const(weights_).view(),
                              .nrows = 2,
                              .ncols = 2,
                              .output_directory = dir_.path().string() + "/",
                              .output_list = {},
                              .section = "SurfaceRoutingModel"};
  SurfaceRoutingStatistics tables;
  tables.Make(log_, subbasins_, files, place, registry_);
  // The registry refers to the tables' captions, which live as long as the tables.
  std::array<std::string, SurfaceRoutingStatistics::kTables> captions;
  for (int k = 0; k < SurfaceRoutingStatistics::kTables; ++k) captions[k] = *registry_[k].caption;
  // Step f: sub-basin 3 gives f x (1, 2, 3, 6) mm, sub-basin 7 f x (2, 4, 6, 12) mm; the
  // storage is f x 4 mm on cell (1, 1) of sub-basin 3, f x 6 and f x 12 mm on the cells
  // (1, 2) and (2, 2) of sub-basin 7.
  for (const double f : {1.0, 2.0}) {
    tables.BeginStep();
    tables.AddRunoff(1, 0.25, f * 1, f * 2, f * 3, f * 6);
    tables.AddRunoff(2, 0.75, f * 2, f * 4, f * 6, f * 12);
    tables.storage().AddValue(1, 1, 1, f * 4, 1);
    tables.storage().AddValue(1, 2, 2, f * 6, 1);
    tables.storage().AddValue(2, 2, 2, f * 12, 1);
    tables.ListStepEnds().EndSteps(2001, 5, 12, static_cast<long long>(f));
  }
  tables.Release();

  // A runoff table's total weighs the sub-basins by their shares: 0.25 x 1 + 0.75 x 2 =
  // 1.75 in the direct runoff of step 1. The storage of sub-basin 7 is (0.5 x 6 + 12) / 1.5
  // = 10 mm, the total (4 + 0.5 x 6 + 12) / 2.5 = 7.6 mm.
  const struct {
    const char* file;
    const char* quantity;
    const char* rows;
  } cases[] = {
      {"qd.txt", "Direct_Discharge_Surface_Routing",
       "2001\t 5\t12\t 1\t1.00000\t2.00000\t1.75000\n2001\t 5\t12\t 2\t2.00000\t4.00000\t3.50000\n"},
      {"qi.txt", "Interflow_Surface_Routing",
       "2001\t 5\t12\t 1\t2.00000\t4.00000\t3.50000\n2001\t 5\t12\t 2\t4.00000\t8.00000\t7.00000\n"},
      {"qb.txt", "Baseflow_Surface_Routing",
       "2001\t 5\t12\t 1\t3.00000\t6.00000\t5.25000\n2001\t 5\t12\t 2\t6.00000\t12.00000\t10.50000\n"},
      {"qg.txt", "Total_Runoff_Surface_Routing",
       "2001\t 5\t12\t 1\t6.000000\t12.000000\t10.500000\n2001\t 5\t12\t 2\t12.000000\t24.000000\t21.000000\n"},
      {"stor.txt", "Surface_Storage_in_SurfaceRouting_Module",
       "2001\t 5\t12\t 1\t4.000000\t10.000000\t7.600000\n2001\t 5\t12\t 2\t8.000000\t20.000000\t15.200000\n"},
  };
  for (int k = 0; k < SurfaceRoutingStatistics::kTables; ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.file);
    const std::string caption = std::string(c.quantity) + "_submodel:SurfaceRoutingModel";
    EXPECT_EQ(ReadFile(dir_.file(c.file)), "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\ttot_average\n" + caption +
                                               "\n--\t--\t--\t--\t0.2500000\t0.7500000\t1.0000\n" + c.rows);
    EXPECT_EQ(captions[k], caption) << "the tables register in their order";
  }
}

}  // namespace
}  // namespace tolvo
