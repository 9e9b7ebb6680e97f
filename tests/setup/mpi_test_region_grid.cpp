// The region weights under 1, 2 and 3 processes: the tables are the same on every process,
// every process, process 0 included, holds the weights over its own rows and their halo
// rows only, and its cells (own and halo) hold what one process computes for the whole
// domain. As in a run, every process, process 0 included, holds the region grid over its
// own rows and halo (process 0 the zone grid whole): the disc searches across band
// borders must see the regions of rows other processes hold. The ranking is that of one
// scan of the whole grid, faults included.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "mpi_decomposition_fixture.h"
#include "setup/region_grid.h"
#include "support/test_support.h"

namespace tolvo::test {
namespace {

// Four regions: codes 1 to 4 by quarter of the fixture's domain.
double RegionCode(int r, int c) { return 1 + (c > 5) + 2 * (r > 6); }
double ZoneValue(int r, int c) { return FixtureZoneCell(r, c) ? 1 + (c > 5) : kNodata; }

class RegionGridsMpi : public DecomposedDomain {
 protected:
  void Prepare() { Prepare(RegionCode); }
  template <typename Code>
  void Prepare(Code code) {
    Decompose(false);
    reader_.set_strip(decomposition_.own_rows);
    reader_.set_grid_table(&table_);
    reader_.set_output_formats({.ascii = true});
    reader_.set_directories("", dir_.path().string() + "/");
    held_ = reader_.context().strip_with_halo();
    const RowRange zone_rows = rank_ == 0 ? RowRange{1, kRows} : held_;
    zone_grid_ = Grid(zone_rows.first, zone_rows.last, kCols, kRows);
    regions_ = Grid(held_.first, held_.last, kCols, kRows);
    for (int r = zone_rows.first; r <= zone_rows.last; ++r) {
      for (int c = 1; c <= kCols; ++c) zone_grid_(r, c) = ZoneValue(r, c);
    }
    for (int r = held_.first; r <= held_.last; ++r) {
      for (int c = 1; c <= kCols; ++c) regions_(r, c) = FixtureZoneCell(r, c) ? code(r, c) : kNodata;
    }
    reader_.RegisterGrid(1, "zones.asc", zone_grid_.view(), {}, 0, "[zone_grid]", 0, zone_rows.first, zone_rows.last);
    reader_.RegisterGrid(2, "regions.asc", regions_.view(), {}, 0, "regression_regions", 0, held_.first, held_.last);
    WriteFile(dir_.file("control.txt"), "[region_transition_distance]\n30 three cells of 10 m\n");
  }

  grid_table table_;
  RowRange held_;
  Grid zone_grid_;
  Grid regions_;
};

TEST_F(RegionGridsMpi, EveryProcessHoldsTheWholeDomainResult) {
  Prepare();
  RegionGrids grids;
  int registered = 0;
  grids.MakeRegionWeightGrids(reader_, [&] { ++registered; });
  EXPECT_EQ(registered, 5);

  // The tables equal process 0's on every process.
  const RegionTables& tables = grids.tables();
  ASSERT_EQ(tables.region_count, 4);
  ASSERT_EQ(tables.largest_code, 4);
  EXPECT_EQ(tables.code_index, (std::vector<int>{0, 1, 2, 3, 4}));
  std::vector<double> centroids;
  for (const RegionCentroidRecord& record : tables.centroids) {
    centroids.insert(centroids.end(),
                     {double(record.row), double(record.col), record.mean_row, record.mean_col, record.cell_count});
  }
  std::vector<double> first = centroids;
  MPI_Bcast(first.data(), static_cast<int>(first.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  EXPECT_EQ(centroids, first);
  EXPECT_EQ(tables.centroids[0].cell_count, 0);
  // The centroids of one walk over the whole grid.
  for (int k = 1; k <= 4; ++k) {
    double rows = 0;
    double cols = 0;
    double n = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!FixtureZoneCell(r, c) || RegionCode(r, c) != k) continue;
        rows += r;
        cols += c;
        n += 1;
      }
    }
    SCOPED_TRACE(k);
    EXPECT_EQ(tables.centroids[k].cell_count, n);
    EXPECT_EQ(tables.centroids[k].mean_row, rows / n);
    EXPECT_EQ(tables.centroids[k].mean_col, cols / n);
  }

  // The whole-domain computation of one process.
  Grid zone(1, kRows, kCols, kRows);
  Grid whole_regions(1, kRows, kCols, kRows);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      zone(r, c) = ZoneValue(r, c);
      whole_regions(r, c) = FixtureZoneCell(r, c) ? RegionCode(r, c) : kNodata;
    }
  }
  std::vector<Grid> expected;
  for (int k = 0; k < 5; ++k) expected.emplace_back(1, kRows, kCols, kRows);
  const std::vector<ColumnRange> all_columns(kRows + 1, ColumnRange{1, kCols});
  ComputeRegionWeights({zone.view(), whole_regions.view(), expected[0].view(), expected[1].view(), expected[2].view(),
                        expected[3].view(), expected[4].view()},
                       all_columns, 4, 3.0, kNodata);

  const char* identifiers[] = {"regression_weights1", "regression_regions2", "regression_weights2",
                               "regression_regions3", "regression_weights3"};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(identifiers[k]);
    const int index = reader_.FindGrid(identifiers[k], true);
    ASSERT_GT(index, 0);
    const ConstGridView values = table_[index].values;
    const RowRange rows = reader_.context().strip_with_halo();
    ASSERT_EQ(values.rows().first, rows.first);
    ASSERT_EQ(values.rows().last, rows.last);
    for (int r = rows.first; r <= rows.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (FixtureZoneCell(r, c) && Mine(r, c)) {
          EXPECT_EQ(values(r, c), expected[static_cast<std::size_t>(k)](r, c)) << r << "," << c;
        }
      }
    }
    // Halo cells of the zone come from their owners.
    for (const StripRecord& strip : decomposition_.receive_list) {
      for (int c = strip.first_col; c < strip.first_col + strip.cell_count; ++c) {
        if (FixtureZoneCell(strip.row, c)) {
          EXPECT_EQ(values(strip.row, c), expected[static_cast<std::size_t>(k)](strip.row, c)) << strip.row << "," << c;
        }
      }
    }
  }

  // Process 0 writes each grid once, whole.
  if (rank_ == 0) {
    std::ifstream file(dir_.file("regions.$w3"));
    std::string line;
    for (int i = 0; i < 6; ++i) std::getline(file, line);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        double v = 0;
        ASSERT_TRUE(file >> v);
        if (FixtureZoneCell(r, c)) {
          EXPECT_NEAR(v, expected[4](r, c), 1e-5) << r << "," << c;
        } else {
          EXPECT_EQ(v, kNodata) << r << "," << c;
        }
      }
    }
  }
}

// The position of a domain cell in the scan of the whole grid, counting domain cells only.
int DomainCellNumber(int r, int c) {
  int n = 0;
  for (int rr = 1; rr <= kRows; ++rr) {
    for (int cc = 1; cc <= kCols && (rr < r || (rr == r && cc <= c)); ++cc) n += FixtureZoneCell(rr, cc);
  }
  return n;
}

TEST_F(RegionGridsMpi, TheFaultMetFirstInTheScanOfTheWholeGridFailsOnEveryProcess) {
  // The domain cells carry the codes 1, 2, 3, ... in scan order, up to `regions`; the
  // cells from `invalid_from` on carry the invalid code 0. The 31st region begins at the
  // 31st domain cell; the bands of several processes each hold fewer than 31 regions.
  struct Case {
    int regions;
    int invalid_from;
    int code;
  };
  const Case cases[] = {
      {40, 32, kTooManyZones},     // the 31st region before the first invalid cell
      {40, 31, kInvalidZoneCode},  // the invalid cell first
      {30, 60, kInvalidZoneCode},  // 30 regions, then invalid cells in the last rows
      {30, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.invalid_from);
    Prepare([&c](int r, int col) {
      const int n = DomainCellNumber(r, col);
      return n >= c.invalid_from ? 0.0 : 1.0 + (n - 1) % c.regions;
    });
    EXPECT_EQ(CodeOf([&] { RankRegionGrid(reader_, 2); }), c.code);
  }
}

}  // namespace
}  // namespace tolvo::test
