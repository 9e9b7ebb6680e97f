// The code grids of a small basin converted to table indices, under any number of
// processes: every process reads the tables itself and holds the grids in its band and
// halo rows only, and afterwards every process holds the converted values there and the
// same multilayer layer codes. A bad code is reported as the first bad cell of the whole
// grid in row order, whichever process computes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/modelobject.h"
#include "support/row_bands.h"
#include "support/test_support.h"
#include "tables/code_grids.h"

namespace tolvo {
namespace {

using test::RowBand;
using test::RowBandLayout;
using test::WorldRank;
using test::WorldSize;

constexpr int kCols = 5;
constexpr int kRows = 6;
constexpr double N = kNodata;
constexpr std::array<int, 12> kMonthLengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

using Rows = std::array<std::array<double, kCols>, kRows>;

const Rows kZone{
    {{N, 1, 1, 1, N}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, N}, {N, 1, 1, N, N}}};

// Soil codes 10, 20, 30 of entries 1, 2, 3; 20.7 counts as 20; outside the domain the
// code 10 (row 5) is converted as well.
const Rows kSoil{{{N, 10, 10, 20, N},
                  {10, 10, 20, 20, 30},
                  {10, 20, 20.7, 30, 30},
                  {20, 20, 30, 30, 30},
                  {20, 30, 30, 10, 10},
                  {N, 30, 30, N, N}}};
const Rows kSoilIndices{
    {{N, 1, 1, 2, N}, {1, 1, 2, 2, 3}, {1, 2, 2, 3, 3}, {2, 2, 3, 3, 3}, {2, 3, 3, 1, 1}, {N, 3, 3, N, N}}};
// Multilayer codes 7, 8 of entries 1, 2.
const Rows kLanduse{
    {{N, 7, 7, 8, N}, {7, 7, 8, 8, 8}, {8, 8, 7, 7, 7}, {7, 8, 7, 8, 7}, {8, 8, 8, 8, N}, {N, 7, 7, N, N}}};
const Rows kLanduseIndices{
    {{N, 1, 1, 2, N}, {1, 1, 2, 2, 2}, {2, 2, 1, 1, 1}, {1, 2, 1, 2, 1}, {2, 2, 2, 2, N}, {N, 1, 1, N, N}}};
// Irrigation codes 2, 1 of entries 1, 2 swap; 0 and -1 (no irrigation) stay.
const Rows kIrrigation{
    {{N, 0, 0, 1, N}, {2, 2, 1, 0, -1}, {0, 1, 1, 2, 2}, {-1, -1, 0, 2, 1}, {1, 1, 2, 2, N}, {N, 0, 0, N, N}}};
const Rows kIrrigationIndices{
    {{N, 0, 0, 2, N}, {1, 1, 2, 0, -1}, {0, 2, 2, 1, 1}, {-1, -1, 0, 1, 2}, {2, 2, 1, 1, N}, {N, 0, 0, N, N}}};

// Every process holds the given values in its band and halo rows, as a grid read by own
// rows leaves them.
Grid HeldGrid(const Rows& values, int rank, int size) {
  const RowRange held = WithHaloRows(RowBand(rank, size, kRows), kRows);
  Grid grid(held.first, held.last, kCols, kRows);
  for (int r = held.first; r <= held.last; ++r) {
    for (int c = 1; c <= kCols; ++c) grid(r, c) = values[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
  }
  return grid;
}

void ExpectRows(const Grid& grid, const Rows& expected) {
  for (int r = grid.rows().first; r <= grid.rows().last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      EXPECT_EQ(grid(r, c), expected[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)])
          << "row " << r << " column " << c << " on process " << WorldRank();
    }
  }
}

TEST(CodeGridsMpi, ExampleBasinCodesBecomeIndicesOnEveryProcess) {
  const int rank = WorldRank();
  const int size = WorldSize();
  const RowBandLayout bands(rank, size, kRows, kCols);
  std::ostringstream console;
  test::TempDir dir;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  modelobject reader(log, "example_basin.ctl");
  reader.set_name("defaultini");
  reader.set_geometry({kCols, kRows, 0, 0, 100, kNodata});
  reader.set_strip(RowBand(rank, size, kRows));
  reader.set_domain_layout(&bands.layout());
  ASSERT_TRUE(reader.OpenControlFile(std::string(TOLVO_TEST_DATA) + "/tables/data/example_basin.ctl"));

  std::optional<MultilayerLanduseTable> multilayer = ReadMultilayerLanduse(reader);
  const LanduseTable landuse = ReadLanduseTable(reader);
  const SoilTable soil = ReadSoilTable(reader);
  const IrrigationSettings irrigation = ReadIrrigationTable(reader, kMonthLengths);
  ASSERT_TRUE(multilayer);
  ASSERT_TRUE(irrigation.table);

  Grid zone = HeldGrid(kZone, rank, size);
  Grid landuse_grid = HeldGrid(kLanduse, rank, size);
  Grid irrigation_grid = HeldGrid(kIrrigation, rank, size);
  Grid soil_grid = HeldGrid(kSoil, rank, size);
  check_landuse_Codes(reader, {landuse_grid.view(), "landuse.asc", "landuse"}, zone.view(), landuse, &*multilayer);
  check_irrig_Codes(reader, {irrigation_grid.view(), "irrigation.asc", "irrigation_codes"}, zone.view(),
                    *irrigation.table);
  check_SOIL_Codes(reader, {soil_grid.view(), "soil.asc", "soil_types"}, zone.view(), soil);

  ExpectRows(landuse_grid, kLanduseIndices);
  ExpectRows(irrigation_grid, kIrrigationIndices);
  ExpectRows(soil_grid, kSoilIndices);
  // Land-use entries 11 and 3 are indices 1 and 2 of the land-use table.
  const auto codes = [&](int l) {
    const std::span<const int> span = (*multilayer)[l].GetLayerCodes();
    return std::vector<int>(span.begin(), span.end());
  };
  EXPECT_EQ(codes(1), (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(codes(2), (std::vector<int>{2, 2, -9999}));
  if (rank == 0) {
    EXPECT_NE(console.str().find("30 replaced by 3 ..."), std::string::npos);
    EXPECT_NE(console.str().find("Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 3 to 2"),
              std::string::npos);
  }
}

TEST(CodeGridsMpi, ABadCodeStopsEveryProcessWithTheFirstBadCellInRowOrder) {
  // Soil codes 10 and 20 are in the table, 30 and 40 are not. Under 2 and 3 processes the
  // northern rows belong to the highest rank and rows 5 and 6 to process 0, so the first
  // bad cell in row order is not the first of process 0 nor of the lowest rank.
  struct Case {
    const char* name;
    Rows soil;
    const char* reported;
  };
  const Case cases[] = {
      {"the kSoil grid: its first 30 in row 2", kSoil, "soil type 30 in grid soil.asc (soil_types)"},
      {"40 outside the domain in row 1 is not checked; 30 in row 3 comes before 40 in row 6",
       Rows{{{40, 10, 10, 20, N},
             {10, 10, 20, 20, 10},
             {10, 20, 30, 10, 20},
             {20, 20, 10, 10, 10},
             {20, 10, 10, 10, 10},
             {N, 40, 10, N, N}}},
       "soil type 30 in grid soil.asc (soil_types)"},
      {"the only bad cell in the last row",
       Rows{{{N, 10, 10, 20, N},
             {10, 10, 20, 20, 10},
             {10, 20, 20, 10, 20},
             {20, 20, 10, 10, 10},
             {20, 10, 10, 10, 10},
             {N, 20, 40, N, N}}},
       "soil type 40 in grid soil.asc (soil_types)"},
  };
  const int rank = WorldRank();
  const int size = WorldSize();
  const RowBandLayout bands(rank, size, kRows, kCols);
  SoilTable soil;
  soil.emplace_back(2);
  soil.emplace_back(10);
  soil.emplace_back(20);
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::ostringstream console;
    test::TempDir dir;
    DiagnosticsLog log(dir.file("d.xml"), 4, console);
    modelobject reader(log, "example_basin.ctl");
    reader.set_strip(RowBand(rank, size, kRows));
    reader.set_domain_layout(&bands.layout());
    Grid zone = HeldGrid(kZone, rank, size);
    Grid soil_grid = HeldGrid(test_case.soil, rank, size);
    int code = 0;
    try {
      check_SOIL_Codes(reader, {soil_grid.view(), "soil.asc", "soil_types"}, zone.view(), soil);
    } catch (const ErrorCode& error) {
      code = error.code;
    }
    EXPECT_EQ(code, 32);
    if (rank == 0) {
      EXPECT_NE(console.str().find(test_case.reported), std::string::npos) << console.str();
      EXPECT_EQ(console.str().find("FATAL"), console.str().rfind("FATAL")) << "one FATAL entry";
    }
  }
}

}  // namespace
}  // namespace tolvo
