// A sub-model's ranking of its own zone grid under 1, 2 and 3 processes: every process
// ends with the table that process 0 made, or with the code of its failure; process 0
// sums the weights of every row, also those it does not hold itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "framework/teilmodellklasse.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::CodeOf;
using test::WorldRank;
using test::WorldSize;

constexpr double N = kNodata;

class RankZonesTest : public test::LogFixture {
 protected:
  RankZonesTest() {
    test::WriteFile(dir_.file("control.txt"), "[soil_model]\n0  off\n60 time step in minutes\n");
    settings_.compiled_control_file = dir_.file("control.txt");
    settings_.grids = &table_;
  }

  // The run's zone grid (entry 1) and the sub-model's "zonegrid_soilmodel" (entry 2)
  // over the same cells of 100 m, with the run's column ranges; optionally a weight grid.
  void SetGrids(const std::vector<std::vector<double>>& zones, const std::vector<ColumnRange>& ranges,
                const std::vector<std::vector<double>>& weights = {}) {
    zones_ = test::GridOf(zones);
    const int nrows = static_cast<int>(zones.size());
    settings_.geometry = {
        .ncols = static_cast<int>(zones.front().size()), .nrows = nrows, .cellsize = 100, .nodata_value = kNodata};
    settings_.strip = {1, nrows};
    ranges_ = ranges;
    settings_.zones.column_ranges = ranges_;
    table_ = grid_table();
    Place(kZoneGridIndex, "zones.asc", "[zone_grid]", zones_.view());
    Place(2, "zones_soil.asc", "zonegrid_soilmodel", zones_.view());
    if (!weights.empty()) {
      weights_ = test::GridOf(weights);
      Place(3, "rca.asc", "RelCellArea", weights_.view());
    }
  }

  RankedZones Rank() {
    teilmodellklasse model(log_, "soil_model", settings_, 1);
    return model.RankZones();
  }

  void Place(int index, const char* file, const char* identifier, GridView values) {
    table_[index].file_name = file;
    table_[index].identifier = identifier;
    table_[index].values = values;
  }

  ModelSettings settings_;
  grid_table table_;
  Grid zones_;
  Grid weights_;
  std::vector<ColumnRange> ranges_;
};

// Hand-counted tables: the codes in ascending order, their cell counts and weight sums,
// each zone's share of the summed weights, and the area of the weights times 0.01 km2.
TEST_F(RankZonesTest, EveryCellOfTheZoneGridIsRanked) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> zones;
    std::vector<ColumnRange> ranges;  // the run's zone-column ranges, rows 0..n
    std::vector<std::vector<double>> weights;
    std::vector<int> codes;
    std::vector<double> cells;
    std::vector<double> weight_sums;
  };
  const Case cases[] = {
      {"a zone code outside the run's zone columns",
       {{1, N, 7}, {2, 2, N}},
       {{0, -1}, {1, 1}, {1, 2}},
       {},
       {1, 2, 7},
       {1, 2, 1},
       {1, 2, 1}},
      {"a row beyond the run's ranges, truncated values",
       {{3.7, 3}, {N, 9.2}},
       {{0, -1}, {1, 2}},
       {},
       {3, 9},
       {2, 1},
       {2, 1}},
      {"cells weighted by their relative area",
       {{5, 5}, {4, N}},
       {{0, -1}, {1, 2}, {1, 1}},
       {{0.5, 1.5}, {1, N}},
       {4, 5},
       {1, 2},
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetGrids(c.zones, c.ranges, c.weights);
    const RankedZones ranked = Rank();
    const int n = static_cast<int>(c.codes.size());
    ASSERT_EQ(ranked.zone_count, n);
    EXPECT_EQ(ranked.largest_code, c.codes.back());
    ASSERT_EQ(ranked.code_index.size(), static_cast<std::size_t>(c.codes.back()) + 1);
    ASSERT_EQ(ranked.zones.size(), static_cast<std::size_t>(n) + 1);
    double total = 0;
    for (const double w : c.weight_sums) total += w;
    for (int k = 1; k <= n; ++k) {
      const auto i = static_cast<std::size_t>(k - 1);
      SCOPED_TRACE(c.codes[i]);
      EXPECT_EQ(ranked.code_index[static_cast<std::size_t>(c.codes[i])], k);
      EXPECT_EQ(static_cast<int>(ranked.zones[static_cast<std::size_t>(k)].zonenwert), c.codes[i]);
      EXPECT_DOUBLE_EQ(ranked.zones[static_cast<std::size_t>(k)].sx, c.cells[i]);
      EXPECT_DOUBLE_EQ(ranked.zones[static_cast<std::size_t>(k)].n, c.weight_sums[i]);
      EXPECT_DOUBLE_EQ(ranked.zones[static_cast<std::size_t>(k)].RelCellSum, c.weight_sums[i]);
      EXPECT_DOUBLE_EQ(ranked.zones[static_cast<std::size_t>(k)].rel, c.weight_sums[i] / total);
    }
    EXPECT_DOUBLE_EQ(ranked.zones[0].rel, total * 0.01);
    EXPECT_EQ(ranked.zones[0].zonenwert, 1);
    if (WorldRank() == 0) {
      EXPECT_TRUE(Logged("ranking zones from zones_soil.asc for soil_model"));
    }
  }
}

// The relative cell areas as the set-up makes them: every process, process 0 included,
// holds them over its band and halo only, while process 0 holds the zone grid whole. The
// weight sums are still those of every row: zone 1 (rows 1-3) 4 x (0.5 + 1 + 1.5) = 12,
// zone 2 (rows 4-6) 4 x (2 + 2.5 + 3) = 30, in all 42, i.e. 0.42 km2 of 100 m cells.
TEST_F(RankZonesTest, WeightsHeldOverTheOwnRowsCountForEveryRow) {
  constexpr int kRows = 6;
  constexpr int kCols = 4;
  const int rank = WorldRank();
  const int size = WorldSize();
  const test::RowBandLayout bands(rank, size, kRows, kCols);
  std::vector<std::vector<double>> zones;
  for (int r = 1; r <= kRows; ++r) zones.emplace_back(kCols, r <= 3 ? 1.0 : 2.0);
  SetGrids(zones, std::vector<ColumnRange>(kRows + 1, ColumnRange{1, kCols}));
  const RowRange band = test::RowBand(rank, size, kRows);
  settings_.strip = band;
  settings_.layout = &bands.layout();
  const RowRange kept = WithHaloRows(band, kRows);
  weights_ = Grid(kept.first, kept.last, kCols, kRows);
  for (int r = kept.first; r <= kept.last; ++r) {
    for (int c = 1; c <= kCols; ++c) weights_(r, c) = 0.5 * r;
  }
  Place(3, "rca.asc", "RelCellArea", weights_.view());

  const RankedZones ranked = Rank();
  ASSERT_EQ(ranked.zone_count, 2);
  const double sums[] = {12, 30};
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ranked.zones[static_cast<std::size_t>(k)].sx, 12);
    EXPECT_EQ(ranked.zones[static_cast<std::size_t>(k)].n, sums[k - 1]);
    EXPECT_EQ(ranked.zones[static_cast<std::size_t>(k)].RelCellSum, sums[k - 1]);
    EXPECT_DOUBLE_EQ(ranked.zones[static_cast<std::size_t>(k)].rel, sums[k - 1] / 42);
  }
  EXPECT_DOUBLE_EQ(ranked.zones[0].rel, 0.42);
}

// "zonegrid_soilmodel" as a run holds it, over each process's band and halo only, ranked
// once by process 0 computing every row and once by every process computing its band: both
// tables are those of one walk over the grid in row order (hand-counted). Zone 5 (columns
// 1-2) starts at (1, 1) with the value 5.25 and the weight 1e16, then eleven cells of
// weight 1 follow in row order: 1e16 + 1 rounds back to 1e16 (ties to even), so its sum
// stays 1e16, where the ones of the lower bands added first would give 1e16 + 8. Zone 2
// (columns 3-4 of rows 3-6 but (6, 4)) starts at (3, 3) with 2.75: 7 cells of 0.5, 3.5.
TEST_F(RankZonesTest, GridHeldOverTheBandsRanksAsOneWalkInRowOrder) {
  constexpr int kRows = 6;
  constexpr int kCols = 4;
  const int rank = WorldRank();
  const auto zone_at = [](int r, int c) {
    if (c <= 2) return r == 1 && c == 1 ? 5.25 : 5.0;
    if (r < 3 || (r == 6 && c == 4)) return N;
    return r == 3 && c == 3 ? 2.75 : 2.0;
  };
  const auto weight_at = [](int r, int c) { return c <= 2 ? (r == 1 && c == 1 ? 1e16 : 1.0) : 0.5; };
  std::vector<std::vector<double>> whole(kRows, std::vector<double>(kCols));
  std::vector<RankedZones> tables;
  for (const int bands : {1, WorldSize()}) {
    SCOPED_TRACE(bands);
    SetGrids(whole, std::vector<ColumnRange>(kRows + 1, ColumnRange{1, kCols}));
    const test::RowBandLayout layout(rank, WorldSize(), kRows, kCols, bands);
    const RowRange band = test::RowBandAmong(rank, bands, kRows);
    settings_.strip = band;
    settings_.layout = &layout.layout();
    // A process without a band still holds a row: an entry without values is not found.
    const RowRange kept = band.count() > 0 ? WithHaloRows(band, kRows) : RowRange{1, 1};
    zones_ = Grid(kept.first, kept.last, kCols, kRows);
    weights_ = Grid(kept.first, kept.last, kCols, kRows);
    for (int r = kept.first; r <= kept.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        zones_(r, c) = zone_at(r, c);
        weights_(r, c) = weight_at(r, c);
      }
    }
    Place(2, "zones_soil.asc", "zonegrid_soilmodel", zones_.view());
    Place(3, "rca.asc", "RelCellArea", weights_.view());
    tables.push_back(Rank());
    const RankedZones& ranked = tables.back();
    ASSERT_EQ(ranked.zone_count, 2);
    EXPECT_EQ(ranked.largest_code, 5);
    EXPECT_EQ(ranked.code_index[2], 1);
    EXPECT_EQ(ranked.code_index[5], 2);
    EXPECT_EQ(ranked.zones[1].zonenwert, 2.75);
    EXPECT_EQ(ranked.zones[2].zonenwert, 5.25);
    EXPECT_EQ(ranked.zones[1].sx, 7);
    EXPECT_EQ(ranked.zones[2].sx, 12);
    EXPECT_EQ(ranked.zones[1].n, 3.5);
    EXPECT_EQ(ranked.zones[2].n, 1e16);
    EXPECT_EQ(ranked.zones[2].RelCellSum, 1e16);
    const double total = 3.5 + 1e16;
    EXPECT_EQ(ranked.zones[1].rel, 3.5 / total);
    EXPECT_EQ(ranked.zones[0].rel, total * 100 * 100 / 1000000.0);
    const std::vector<ColumnRange> ranges = {{0, -1}, {1, 2}, {1, 2}, {1, 4}, {1, 4}, {1, 4}, {1, 3}};
    EXPECT_EQ(ranked.column_ranges, ranges);
  }
  for (int k = 0; k <= 2; ++k) {
    SCOPED_TRACE(k);
    const auto i = static_cast<std::size_t>(k);
    EXPECT_EQ(tables[0].zones[i].n, tables[1].zones[i].n);
    EXPECT_EQ(tables[0].zones[i].rel, tables[1].zones[i].rel);
  }
}

// A zone grid that cannot be ranked fails on every process with the same code; process 0
// writes the sub-model's own text.
TEST_F(RankZonesTest, EveryProcessFailsWithTheCodeOfProcessZero) {
  const struct {
    std::vector<std::vector<double>> zones;
    int code;
    const char* text;
  } cases[] = {
      {{{1, -1}}, 3, "wrong zone index in zones_soil.asc!\n Zones have to range from 0 to 32767!"},
      {{{1, 32768}}, 3, "wrong zone index in zones_soil.asc!"},
      {{{N, N}}, 7, "all cells in zones_soil.asc are NODATA!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    console_.str("");
    SetGrids(c.zones, {{0, -1}, {1, 2}});
    EXPECT_EQ(CodeOf([&] { Rank(); }), c.code);
    if (WorldRank() == 0) {
      EXPECT_TRUE(Logged(c.text)) << console_.str();
    }
  }
}

}  // namespace
}  // namespace tolvo
