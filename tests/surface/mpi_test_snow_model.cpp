// The snow model built by 1, 2 or 3 processes: the storage rows of a slide method, slides
// carrying snow and its tracers across band boundaries, the slide order of the own cells,
// glacier sub-basin records alike on every process, and the end of the glacier year with
// its area change.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/tracer_settings_record.h"
#include "snow_basin_fixture.h"
#include "support/row_bands.h"

namespace tolvo::test {
namespace {

class SnowModelMpiTest : public LogFixture {
 protected:
  SnowBasin basin_{log_, dir_};
};

TEST_F(SnowModelMpiTest, EveryProcessHoldsTheSnowPackOfItsOwnRowsWithSlides) {
  const int rank = WorldRank();
  const RowRange band = RowBand(rank, WorldSize(), kSnowRows);
  basin_.SetStrip(band);
  Grid& fraction = basin_.NewGrid(0);
  fraction(2, 1) = 1.3;
  fraction(3, 1) = -0.2;
  fraction(8, 2) = 0.5;
  basin_.Add("ice_firn", fraction);
  ASSERT_EQ(basin_.Build(SnowSection(6) + SnowBlock() + IceFirnSection(1)), 0);

  // The slides work on the own rows: no process holds the whole pack.
  for (const char* id : {"snowstorage_solid", "deposition"}) {
    SCOPED_TRACE(id);
    const RowRange rows = basin_.Entry(id).values.rows();
    EXPECT_EQ(rows.first, band.first);
    EXPECT_EQ(rows.last, band.last);
  }
  EXPECT_EQ(basin_.Entry("snow_fraction").values.rows().first, band.first);
  // The order and the largest deposition of the slides cover the own cells only.
  EXPECT_EQ(basin_.model().max_deposition().rows().first, band.first);
  EXPECT_EQ(basin_.model().max_deposition().rows().last, band.last);
  for (const SlideCell& cell : basin_.model().slide_order()) EXPECT_TRUE(band.contains(cell.r));

  // Sub-basin 1: 1 + 0.5 glacierised, 0 + 1 + 0.5 + 13 not; the same on every process.
  const auto records = basin_.model().glacier_subbasins();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[1].hasGlacier);
  EXPECT_DOUBLE_EQ(records[1].glacierArea, 1.5);
  EXPECT_DOUBLE_EQ(records[1].nonGlacierArea, 14.5);
  EXPECT_FALSE(records[2].hasGlacier);
  EXPECT_DOUBLE_EQ(records[2].nonGlacierArea, 7);
}

TEST_F(SnowModelMpiTest, EveryProcessStopsOnAGlacierCellWithoutCode) {
  basin_.SetStrip(RowBand(WorldRank(), WorldSize(), kSnowRows));
  basin_.Add("GlacierizedCells", basin_.NewGrid(0.5));
  Grid& codes = basin_.NewGrid(4);
  codes(5, 2) = kNodata;
  basin_.Add("GlacierCodes", codes);
  EXPECT_EQ(basin_.Build(SnowSection(1) + IceFirnSection(11)), 80);
}

TEST_F(SnowModelMpiTest, SlidesGiveTheSameSnowOnEveryNumberOfProcesses) {
  const int rank = WorldRank();
  const int size = WorldSize();
  // Six columns: a process's grid transfers need room for a run pair in every row.
  constexpr int kCols = 6;
  SnowBasin wide(log_, dir_, kCols);
  RowBandLayout layout(rank, size, kSnowRows, kCols);
  wide.SetStrip(RowBand(rank, size, kSnowRows));
  wide.settings().layout = &layout.layout();
  Grid& regions = wide.NewGrid(0);
  for (int r = 1; r <= kSnowRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      regions(r, c) = RowOwner(r, size, kSnowRows);
      wide.dem()(r, c) = 2000 - 10 * (r * kCols + c);  // falling to the south
    }
  }
  wide.Add("MPIRegions", regions);
  const auto fill = [&](const std::string& id, double v) {
    const GridView g = wide.Entry(id).values;
    for (int r = g.rows().first; r <= g.rows().last; ++r) {
      for (int c = 1; c <= kCols; ++c) g(r, c) = v;
    }
  };
  fill("slope_angle", 60);
  fill("slidefraction4", 1);
  Grid& evaporation = wide.NewGrid(0);
  wide.Add("snow_evaporation", evaporation);
  for (int t = 1; t <= 2; ++t) wide.Add("concflux_tracer_" + std::to_string(t) + "_input", wide.NewGrid(0));
  ASSERT_EQ(wide.Build(SnowSection(6) + SnowBlock("55\n1\n30\n0.1\n1\n1\n1\n")), 0);
  wide.model().SetWaterInput(false);
  // A conservative tracer held as a mass and an evaporating one held as a concentration.
  std::vector<TracerSettingsRecord> tracers(3);
  for (int t = 1; t <= 2; ++t) {
    tracers[static_cast<std::size_t>(t)].name = t == 1 ? "cl_" : "o18";
    tracers[static_cast<std::size_t>(t)].evaporating = t - 1;
    tracers[static_cast<std::size_t>(t)].max_conc = 1e9;
  }
  ASSERT_EQ(CodeOf([&] { wide.model().InitTracers(2, tracers, wide.registry(), StatisticsRegistry::kCapacity); }), 0);
  const GridView mass = wide.Entry("concstor_tracer_1_snow_model").values;
  const GridView concentration = wide.Entry("concstor_tracer_2_snow_model").values;
  for (const char* id : {"snowstorage_solid", "snow_storage_total"}) {
    const GridView g = wide.Entry(id).values;
    for (int r = g.rows().first; r <= g.rows().last; ++r) {
      for (int c = 1; c <= 2; ++c) g(r, c) = 20;
    }
  }
  for (int r = mass.rows().first; r <= mass.rows().last; ++r) {
    for (int c = 1; c <= 2; ++c) {
      mass(r, c) = 20 * r;  // concentration r
      concentration(r, c) = c;
    }
  }
  ASSERT_EQ(CodeOf([&] { wide.model().SnowLateralStep({2020, 1, 2, 5}); }), 0) << console_.str();
  // Every cell releases 10 %, and all of it runs south to the last row of its column.
  const GridView total = wide.Entry("snow_storage_total").values;
  const RowRange own = RowBand(rank, size, kSnowRows);
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= 2; ++c) {
      SCOPED_TRACE(std::to_string(r) + " " + std::to_string(c));
      EXPECT_NEAR(total(r, c), r < kSnowRows ? 18 : 18 + 8 * 2, 1e-12);
      EXPECT_NEAR(wide.Entry("snowstorage_solid").values(r, c), total(r, c), 1e-12);
      // The tracer slides with the snow: the last row holds its own pack's mass and all that
      // the rows above released, 2 r from row r (8 · 9 = 72 in all).
      EXPECT_NEAR(mass(r, c), r < kSnowRows ? 18.0 * r : 18.0 * r + 72, 1e-12);
      EXPECT_NEAR(concentration(r, c), c, 1e-12);
    }
  }
}

// A chain of slides down column 1 and back up column 2 crosses every band boundary twice,
// and at its end the lowest cell sends its snow back south into a cell taken before it.
// Each cell's outflow waits for what its higher neighbour passed on, so a process must
// take its cells only after the snow from another band has arrived. Worked by hand:
// every cell of columns 1 and 2 holds 16 mm and releases a quarter, 4 mm; each cell on
// the chain keeps 1 mm (its largest deposition) of what arrives and passes the rest on
// with its own 4 mm, so the k-th cell of the chain passes on F_k = 3 k + 1 mm.
TEST_F(SnowModelMpiTest, SlidesCrossingEveryBandBoundaryWaitForTheSnowOfTheCellsAbove) {
  const int rank = WorldRank();
  const int size = WorldSize();
  constexpr int kCols = 6;
  SnowBasin wide(log_, dir_, kCols);
  RowBandLayout layout(rank, size, kSnowRows, kCols);
  wide.SetStrip(RowBand(rank, size, kSnowRows));
  wide.settings().layout = &layout.layout();
  Grid& regions = wide.NewGrid(0);
  Grid& max_deposition = wide.NewGrid(1);
  for (int r = 1; r <= kSnowRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      regions(r, c) = RowOwner(r, size, kSnowRows);
      // Column 1 falls to the south, column 2 (lower) to the north.
      wide.dem()(r, c) = c == 1 ? 2000 - 10 * r : 1000 + 10 * r;
    }
  }
  wide.Add("MPIRegions", regions);
  wide.Add("max_deposition", max_deposition);
  const auto set = [&](const std::string& id, int r, int c, double v) {
    const GridView g = wide.Entry(id).values;
    if (g.rows().contains(r)) g(r, c) = v;
  };
  for (int r = 1; r <= kSnowRows; ++r) {
    for (int c = 1; c <= kCols; ++c) set("slope_angle", r, c, 60);
    set(r < kSnowRows ? "slidefraction4" : "slidefraction3", r, 1, 1);  // south, at the end east
    if (r > 2) set("slidefraction1", r, 2, 1);                          // north
  }
  set("slidefraction4", 2, 2, 1);  // back south into row 3; row 1 keeps its snow
  wide.Add("concflux_tracer_1_input", wide.NewGrid(0));
  ASSERT_EQ(wide.Build(SnowSection(6) + SnowBlock("55\n1\n30\n0.25\n1\n1\n1\n")), 0);
  wide.model().SetWaterInput(false);
  std::vector<TracerSettingsRecord> tracers(2);
  tracers[1].name = "cl_";
  tracers[1].max_conc = 1e9;
  ASSERT_EQ(CodeOf([&] { wide.model().InitTracers(1, tracers, wide.registry(), StatisticsRegistry::kCapacity); }), 0);
  const GridView tracer = wide.Entry("concstor_tracer_1_snow_model").values;
  const RowRange own = RowBand(rank, size, kSnowRows);
  for (const char* id : {"snowstorage_solid", "snow_storage_total"}) {
    for (int r = own.first; r <= own.last; ++r) {
      for (int c = 1; c <= 2; ++c) wide.Entry(id).values(r, c) = 16;
    }
  }
  // One unit of tracer per mm of snow: it must end where the snow ends.
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= 2; ++c) tracer(r, c) = 16;
  }
  ASSERT_EQ(CodeOf([&] { wide.model().SnowLateralStep({2020, 1, 2, 5}); }), 0) << console_.str();

  // Chain position k of (r, c): column 1 from the top, then column 2 from the bottom.
  const auto chain = [](int r, int c) { return c == 1 ? r : 2 * kSnowRows + 1 - r; };
  const GridView total = wide.Entry("snow_storage_total").values;
  const GridView deposition = wide.Entry("deposition").values;
  const GridView mobile = wide.Entry("mobile_mass").values;
  double own_sum = 0;
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= 2; ++c) {
      SCOPED_TRACE(std::to_string(r) + " " + std::to_string(c));
      const int k = chain(r, c);
      double expected_deposition = k == 1 || k == 16 ? 0 : 1;
      double expected_mobile = 0;
      if (k == 16) expected_mobile = 4;           // (1, 2): no shares, its own release stays
      if (k == 14) expected_mobile = 3 * 15 + 1;  // (3, 2): F_15 of (2, 2), arriving after it was taken
      EXPECT_EQ(deposition(r, c), expected_deposition);
      EXPECT_EQ(mobile(r, c), expected_mobile);
      EXPECT_EQ(total(r, c), 12 + expected_deposition + expected_mobile);
      EXPECT_EQ(wide.Entry("snowstorage_solid").values(r, c), total(r, c));
      EXPECT_NEAR(tracer(r, c), total(r, c), 1e-12);
      own_sum += total(r, c);
    }
    for (int c = 3; c <= kCols; ++c) {
      if (total(r, c) != kNodata) {
        EXPECT_EQ(total(r, c), 0);
      }
    }
  }
  // No snow is made or lost: 16 cells of 16 mm.
  double sum = own_sum;
  MPI_Allreduce(&own_sum, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(sum, 256);
}

TEST_F(SnowModelMpiTest, EveryProcessStopsOnAGlacierInTwoSubbasins) {
  basin_.SetStrip(RowBand(WorldRank(), WorldSize(), kSnowRows));
  basin_.Add("GlacierizedCells", basin_.NewGrid(0.5));
  basin_.Add("GlacierCodes", basin_.NewGrid(4));  // columns 1-2 and 3 are two sub-basins
  EXPECT_EQ(basin_.Build(SnowSection(1) + IceFirnSection(11)), 84);
}

// Process 0's whole grid of `value`, row by row, from the row bands of the `bands`
// processes that compute (collective); empty elsewhere.
std::vector<double> GatherBands(int bands, const std::function<double(int, int)>& value, int ncols) {
  const int size = WorldSize();
  const RowRange band = RowBandAmong(WorldRank(), bands, kSnowRows);
  std::vector<double> mine;
  for (int r = band.first; r <= band.last; ++r) {
    for (int c = 1; c <= ncols; ++c) mine.push_back(value(r, c));
  }
  std::vector<int> counts(static_cast<std::size_t>(size)), offsets(static_cast<std::size_t>(size));
  for (int p = 0; p < size; ++p) {
    const RowRange b = RowBandAmong(p, bands, kSnowRows);
    counts[static_cast<std::size_t>(p)] = std::max(0, b.count()) * ncols;
    offsets[static_cast<std::size_t>(p)] = (b.first - 1) * ncols;
  }
  std::vector<double> whole(WorldRank() == 0 ? static_cast<std::size_t>(kSnowRows * ncols) : 0);
  MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_DOUBLE, whole.data(), counts.data(), offsets.data(),
              MPI_DOUBLE, 0, MPI_COMM_WORLD);
  return whole;
}

constexpr int kYearCols = 6;  // room for a run pair of every process in every row
constexpr double kCellKm2 = 0.01;

// The glacier grids checked and counted by the processes that compute their rows: on one
// process and on every process of the world, the first faulty cell in row order is
// reported once, by process 0, and the glacier list is that of one walk over the grid.
// The 6-column basin has 100 m cells; columns 1-2 are sub-basin 1, the others sub-basin 2;
// the elevation of cell (r, c) is 1000 + 10 (6 r + c) m and no cell has firn, so every
// cell widens its glacier's elevation range.
TEST_F(SnowModelMpiTest, GlacierGridsAreCheckedAndCountedAlikeOnAnyNumberOfProcesses) {
  struct Cell {
    int r, c;
    double fraction, code;
  };
  const struct {
    const char* what;
    std::vector<Cell> cells;
    int code;
    std::string entry;  // process 0's, once
  } cases[] = {
      {"cells without a code: the first in row order is named",
       {{2, 4, 0.5, kNodata}, {7, 1, 1, kNodata}, {8, 2, 1, 3}},
       80,
       "(must be an integer ID for each separate glacier) at row 2 and col 4"},
      {"a glacier in two sub-basins: the first cell outside the first cell's sub-basin is named",
       {{1, 2, 1, 4}, {3, 5, 1, 4}, {6, 4, 1, 4}},
       84,
       "glacier 4 is located in more than one subbasin:\nFirst cell was found in subbasin 1,\nwhereas the cell in row "
       "3 and col 5 belongs to subbasin 2."},
      {"three glaciers, listed as met in row order",
       {{1, 2, kNodata, 7}, {2, 1, 1, 3}, {3, 1, 0.25, 3}, {4, 1, 0.75, 3}, {6, 4, 0.5, 9}, {8, 4, 1, 9}},
       0,
       ""},
  };
  const int rank = WorldRank();
  for (const auto& k : cases) {
    for (const int bands : {1, WorldSize()}) {
      SCOPED_TRACE(std::string(k.what) + ", processes computing: " + std::to_string(bands));
      RowBandLayout layout(rank, WorldSize(), kSnowRows, kYearCols, bands);
      SnowBasin basin(log_, dir_, kYearCols);
      basin.SetStrip(RowBandAmong(rank, bands, kSnowRows));
      basin.settings().layout = &layout.layout();
      Grid& regions = basin.NewGrid(0);
      for (int r = 1; r <= kSnowRows; ++r) {
        for (int c = 1; c <= kYearCols; ++c) regions(r, c) = RowOwner(r, bands, kSnowRows);
      }
      Grid& fraction = basin.NewGrid(0);
      Grid& codes = basin.NewGrid(kNodata);
      for (const Cell& cell : k.cells) {
        fraction(cell.r, cell.c) = cell.fraction;
        codes(cell.r, cell.c) = cell.code;
      }
      basin.Add("MPIRegions", regions);
      basin.Add("GlacierizedCells", fraction);
      basin.Add("GlacierCodes", codes);
      const std::size_t logged_before = console_.str().size();
      EXPECT_EQ(basin.Build(SnowSection(1) + IceFirnSection(11)), k.code);
      if (rank != 0) continue;
      const std::string logged = console_.str().substr(logged_before);
      if (!k.entry.empty()) {
        const std::size_t at = logged.find(k.entry);
        EXPECT_NE(at, std::string::npos) << logged;
        EXPECT_EQ(logged.find(k.entry, at + 1), std::string::npos) << "written twice";
      }
      if (k.code != 0) continue;
      // Areas in km2 (0.01 per whole cell); glacier 7 has a code but no fraction.
      const struct {
        int code, subbasin;
        long cells;
        double area, lowest, highest;
      } expected[] = {{7, 1, 1, 0, 1080, 1080}, {3, 1, 3, 0.02, 1130, 1250}, {9, 2, 2, 0.015, 1400, 1520}};
      const GlacierList& list = basin.model().glacier_list();
      ASSERT_EQ(list.records.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        const GlacierRecord& g = list.records[i];
        EXPECT_EQ(g.code, expected[i].code);
        EXPECT_EQ(g.subbasin, expected[i].subbasin);
        EXPECT_EQ(g.cell_count, expected[i].cells);
        EXPECT_NEAR(g.area, expected[i].area, 1e-15);
        EXPECT_EQ(g.min_elevation, expected[i].lowest);
        EXPECT_EQ(g.max_elevation, expected[i].highest);
        // V = c A^gamma with the section's c = 0.03 and gamma = 1.36; a glacier below
        // 0.01 km2 starts from the volume of 0.01 km2.
        EXPECT_NEAR(g.volume, 0.03 * std::pow(std::max(expected[i].area, 0.01), 1.36), 1e-15);
        EXPECT_EQ(g.bands.size(), 10u);
      }
    }
  }
}

// Glacier 5 (sub-basin 1, columns 1-2) and glacier 8 (sub-basin 2, columns 4-5) cover rows
// 5 to 8 whole, under 60 mm of firn on glacier 5 and none on glacier 8; 300 mm of snow lie
// on every cell of the basin but cell (2, 6), whose 2500 mm make it a new glacier, and
// cell (4, 2), which is bare; the cells around the glaciers have fraction 0. The glacier
// year ended with a mass balance of +2 mm on glacier 5 and -2 mm on glacier 8 and a cold
// last day. Hours 22 to 24 of 30 September run cold and dry, so that the year's balance
// stays as it was set, and at the end of hour 24 the glaciers change; warm hours of
// 1 October follow. `bands` processes compute (1: process 0 alone).
//
// With `melting` the year is another one: glacier 5 lies in column 2, rows 3 to 6 (the
// last half glacierised), glacier 6 on 0.8 of cell (5, 4), the other cells have no
// fraction; 1610 to 2360 mm of snow lie everywhere and snow on the glaciers down to row 4,
// with some firn on cell (4, 2), and the hours from 21 of 30 September on are warm, with
// rain or snow every third hour: melt, precipitation and a new glacier from the deep snow
// of cell (7, 5) all meet the year's end.
struct GlacierYear {
  DiagnosticsLog& log;
  const TempDir& dir;
  int bands;
  bool melting = false;
  RowRange band = RowBandAmong(WorldRank(), bands, kSnowRows);
  RowBandLayout layout{WorldRank(), WorldSize(), kSnowRows, kYearCols, bands};
  SnowBasin basin{log, dir, kYearCols};
  Grid* fraction = nullptr;
  Grid* codes = nullptr;
  std::vector<std::vector<double>> runoff = std::vector<std::vector<double>>(1, std::vector<double>(3, 7.0));

  static bool OnGlacier5(int r, int c) { return r >= 5 && c <= 2; }
  static bool OnGlacier8(int r, int c) { return r >= 5 && (c == 4 || c == 5); }

  int Build() {
    basin.SetStrip(band);
    basin.settings().layout = &layout.layout();
    Grid& regions = basin.NewGrid(0);
    fraction = &basin.NewGrid(melting ? kNodata : 0);
    codes = &basin.NewGrid(kNodata);
    for (int r = 1; r <= kSnowRows; ++r) {
      for (int c = 1; c <= kYearCols; ++c) {
        regions(r, c) = RowOwner(r, bands, kSnowRows);
        if (!melting && (OnGlacier5(r, c) || OnGlacier8(r, c))) {
          (*fraction)(r, c) = 1;
          (*codes)(r, c) = OnGlacier5(r, c) ? 5 : 8;
        }
      }
    }
    if (melting) {
      for (int r = 3; r <= 6; ++r) {
        (*fraction)(r, 2) = r == 6 ? 0.5 : 1;
        (*codes)(r, 2) = 5;
      }
      (*fraction)(5, 4) = 0.8;
      (*codes)(5, 4) = 6;
    }
    basin.Add("MPIRegions", regions);
    basin.Add("GlacierizedCells", *fraction);
    basin.Add("GlacierCodes", *codes);
    std::string ice_firn = IceFirnSection(11);
    for (const char* table : {"qfirn.txt", "qice.txt", "qsg.txt", "qglac.txt", "firn.txt", "gmb1.txt", "gmb2.txt"}) {
      const std::string item = std::string(table) + " 0";
      ice_firn.replace(ice_firn.find(item), item.size(), std::string(table) + " 2001");
    }
    const int code = basin.Build(SnowSection(1) + ice_firn);
    if (code != 0) return code;
    basin.model().SetWaterInput(false);
    basin.model().SetSubbasinRunoffArray(runoff);
    GridView total = Values("snow_storage_total"), solid = Values("snowstorage_solid");
    GridView balance = Values("GlacierMassBalance"), firn_total = Values("firn_WE_stack");
    StackView firn = basin.Entry("firn_WE_stack").stack;
    if (melting) {
      GridView on_glacier = Values("TotalSnowStorage_onGlacier"), solid_g = Values("SolidSnowStorage_onGlacier");
      for (int r = band.first; r <= band.last; ++r) {
        for (int c = 1; c <= kYearCols; ++c) {
          if (basin.zone()(r, c) == kNodata) continue;
          total(r, c) = solid(r, c) = 1500 + 100 * r + 10 * c;
          on_glacier(r, c) = solid_g(r, c) = r < 5 ? 50 * r : 0;
          balance(r, c) = (*fraction)(r, c) > 0 ? -90 + 4 * r : 0;
        }
      }
      if (band.contains(4)) {
        firn(4, 2, 1) = 3;
        firn(4, 2, 2) = 2;
        firn_total(4, 2) = firn(4, 2, 0) = 5;
      }
      return 0;
    }
    for (int r = band.first; r <= band.last; ++r) {
      for (int c = 1; c <= kYearCols; ++c) {
        if (basin.zone()(r, c) == kNodata) continue;
        total(r, c) = solid(r, c) = r == 2 && c == 6 ? 2500 : r == 4 && c == 2 ? 0 : 300;
        if (OnGlacier5(r, c)) balance(r, c) = 2;
        if (OnGlacier8(r, c)) balance(r, c) = -2;
        if (OnGlacier5(r, c)) {
          for (int l = 1; l <= 3; ++l) firn(r, c, l) = 10 * (4 - l);
          firn_total(r, c) = firn(r, c, 0) = 60;
        }
      }
    }
    return 0;
  }
  GridView Values(const char* id) { return basin.Entry(id).values; }

  // Hours of 30 September (cold, dry) or of 1 October (warm, dry); the melting year's
  // weather of its h-th hour.
  int Step(const ModelDate& d, int h = 0) {
    GridView P = Values("precipitation"), T = Values("temperature");
    for (int r = 1; r <= kSnowRows; ++r) {
      for (int c = 1; c <= kYearCols; ++c) {
        if (melting) {
          T(r, c) = 3 + std::sin(0.7 * h + r) - 0.2 * c;
          P(r, c) = h % 3 == 0 ? 0.4 * r : 0;
        } else {
          T(r, c) = d.month == 9 ? -5 : 4 + 0.3 * static_cast<double>(d.hour) - 0.1 * r;
          P(r, c) = 0;
        }
      }
    }
    return CodeOf([&] {
      basin.model().SnowTimeStep(d);
      basin.model().SnowLateralStep(d);
    });
  }
};

// Everything a run of the glacier year leaves, over the whole grid, on process 0.
std::vector<std::pair<std::string, std::vector<double>>> Results(GlacierYear& year, const TempDir& dir) {
  std::vector<std::pair<std::string, std::vector<double>>> out;
  const auto grid = [&](const std::string& name, const std::function<double(int, int)>& value) {
    out.emplace_back(name, GatherBands(year.bands, value, kYearCols));
  };
  for (const char* id :
       {"snow_storage_total", "snowstorage_solid", "snowstorage_liquid", "snowcover_outflow", "melt_from_firn",
        "melt_from_ice", "GlacierizedCells", "GlacierCodes", "GlacierizedCellsOld", "GlacierCodesOld",
        "GlacierMassBalance", "OldGlacierMassBalance", "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier",
        "LiquidSnowStorage_onGlacier", "SnowMelt_onGlacier", "firn_WE_stack"}) {
    const ConstGridView g = year.Values(id);
    grid(id, [g](int r, int c) { return g(r, c); });
  }
  const ConstStackView firn = year.basin.Entry("firn_WE_stack").stack;
  for (int k = 0; k <= firn.level_count(); ++k) {
    grid("firn level " + std::to_string(k), [firn, k](int r, int c) { return firn(r, c, k); });
  }
  if (WorldRank() == 0) {
    schneemodellklasse& model = year.basin.model();
    const auto span = [](std::span<const double> v) { return std::vector<double>(v.begin(), v.end()); };
    out.emplace_back("Qice_slr", span(model.Qice_slr()));
    out.emplace_back("Qfirn_slr", span(model.Qfirn_slr()));
    out.emplace_back("Qsnow_slr", span(model.Qsnow_slr()));
    out.emplace_back("runoff", year.runoff[0]);
    std::vector<double> areas;
    for (const GlacierSubbasinRecord& record : model.glacier_subbasins()) {
      areas.insert(areas.end(), {record.glacierArea, record.nonGlacierArea});
    }
    out.emplace_back("glacier areas", areas);
    for (const char* table : {"qfirn.txt", "qice.txt", "qsg.txt", "qglac.txt", "firn.txt", "gmb1.txt", "gmb2.txt"}) {
      const std::string text = ReadFile(dir.file(table));
      out.emplace_back(table, std::vector<double>(text.begin(), text.end()));
    }
  }
  return out;
}

// The area a glacier of `cells` whole 100 m cells gets from a year's mass balance of `mb`
// mm on each: its volume V = c A^gamma (c = 0.03, gamma = 1.36, the section's relation)
// changes by the balance as ice (/0.85) over the glacier, and the new area is (V / c)^(1/gamma).
double AreaFromBalance(int cells, double mb) {
  const double A = cells * kCellKm2;
  const double V = 0.03 * std::pow(A, 1.36) + cells * (mb / 0.85) / 1000 * kCellKm2;
  return std::pow(V / 0.03, 1 / 1.36);
}

// The end of the glacier year by hand: glacier 5 grows to the area of its balance, taking
// the two cells north of it, which lie on another process's rows and inherit its firn;
// glacier 8 shrinks. The snow of every cell and the water of the sub-basins' glacier melt
// storages are the same before and after the change.
TEST_F(SnowModelMpiTest, TheGlacierYearGivesEachGlacierTheAreaOfItsBalance) {
  GlacierYear year{log_, dir_, WorldSize()};
  ASSERT_EQ(year.Build(), 0) << console_.str();
  for (long long hour : {22, 23}) ASSERT_EQ(year.Step({2001, 9, 30, hour}), 0) << console_.str();
  schneemodellklasse& model = year.basin.model();
  const std::vector<GlacierSubbasinRecord> before(model.glacier_subbasins().begin(), model.glacier_subbasins().end());
  ASSERT_EQ(year.Step({2001, 9, 30, 24}), 0) << console_.str();
  const Grid& f = *year.fraction;
  const GridView total = year.Values("snow_storage_total");
  const GridView on_glacier = year.Values("TotalSnowStorage_onGlacier");
  const ConstStackView firn = year.basin.Entry("firn_WE_stack").stack;
  double area5 = 0, area8 = 0;
  for (int r = year.band.first; r <= year.band.last; ++r) {
    for (int c = 1; c <= kYearCols; ++c) {
      if (year.basin.zone()(r, c) == kNodata || (r == 2 && c == 6)) continue;
      const double g = std::clamp(f(r, c), 0.0, 1.0);
      if ((*year.codes)(r, c) == 5) area5 += g * kCellKm2;
      if ((*year.codes)(r, c) == 8) area8 += g * kCellKm2;
      // The snow beside the glacier, 300 mm over the cell before, is all still there, on
      // the cell's new unglacierised part or on the glacier.
      const bool was_full = GlacierYear::OnGlacier5(r, c) || GlacierYear::OnGlacier8(r, c);
      const double snow_before = was_full || (r == 4 && c == 2) ? 0 : 300;
      EXPECT_NEAR((1 - g) * total(r, c) + g * on_glacier(r, c), snow_before, 1e-9) << r << " " << c;
      // The cells north of glacier 5 joined it with its firn.
      if (r == 4 && c <= 2) {
        EXPECT_GT(g, 0) << c;
        // Glacier 5's firn of 30, 20 and 10 mm moved down a level at the year end: 50 mm.
        EXPECT_EQ(year.Values("firn_WE_stack")(r, c), 50) << c;
        EXPECT_EQ(firn(r, c, 0), 50) << c;
      }
    }
  }
  double areas[2] = {area5, area8};
  MPI_Allreduce(MPI_IN_PLACE, areas, 2, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_NEAR(areas[0], AreaFromBalance(8, 2), 1e-6);
  EXPECT_NEAR(areas[1], AreaFromBalance(8, -2), 1e-6);
  EXPECT_GT(areas[0], 0.09);
  EXPECT_LT(areas[1], 0.07);
  if (WorldRank() == 0) {
    // No melt reached the storages: they receded 3 steps (k = 100, 200, 300 steps) from
    // 0.5, 0.6 and 0.7 mm, then took the new glacier share of their sub-basins.
    const std::vector<GlacierSubbasinRecord> after(model.glacier_subbasins().begin(), model.glacier_subbasins().end());
    const auto share = [](const GlacierSubbasinRecord& s) {
      return s.glacierArea / (s.glacierArea + s.nonGlacierArea);
    };
    for (std::size_t j = 1; j <= 2; ++j) {
      SCOPED_TRACE(j);
      const double keep = share(before[j]) / share(after[j]);
      EXPECT_NEAR(model.Qice_slr()[j], 0.5 * std::exp(-3.0 / 100) * keep, 1e-12);
      EXPECT_NEAR(model.Qfirn_slr()[j], 0.6 * std::exp(-3.0 / 200) * keep, 1e-12);
      EXPECT_NEAR(model.Qsnow_slr()[j], 0.7 * std::exp(-3.0 / 300) * keep, 1e-12);
    }
    EXPECT_NEAR(after[1].glacierArea, AreaFromBalance(8, 2) / kCellKm2, 1e-4);
  }
  // After the year end the bare cell that joined glacier 5 melts its firn, not ice.
  for (long long hour : {1, 2}) ASSERT_EQ(year.Step({2001, 10, 1, hour}), 0) << console_.str();
  if (year.band.contains(4)) {
    EXPECT_GT(year.Values("melt_from_firn")(4, 2), 0);
    EXPECT_EQ(year.Values("melt_from_ice")(4, 2), 0);
  }
}

// Both glacier years run by 2 and 3 processes leave every grid, stack level, linear
// storage, runoff entry and table exactly as process 0 alone leaves them.
TEST_F(SnowModelMpiTest, TheGlacierYearDoesNotDependOnTheProcessCount) {
  const std::vector<ModelDate> steps = {{2001, 9, 30, 21}, {2001, 9, 30, 22}, {2001, 9, 30, 23}, {2001, 9, 30, 24},
                                        {2001, 10, 1, 1},  {2001, 10, 1, 2},  {2001, 10, 1, 3}};
  for (const bool melting : {false, true}) {
    SCOPED_TRACE(melting ? "melting year" : "year of growth and shrinkage");
    std::vector<std::pair<std::string, std::vector<double>>> results[2];
    for (int run = 0; run < 2; ++run) {
      TempDir dir;
      GlacierYear year{log_, dir, run == 0 ? 1 : WorldSize(), melting};
      ASSERT_EQ(year.Build(), 0) << console_.str();
      for (std::size_t h = 0; h < steps.size(); ++h) {
        ASSERT_EQ(year.Step(steps[h], static_cast<int>(h)), 0) << console_.str();
      }
      year.basin.model().FlushStatistics();
      results[run] = Results(year, dir);
      // The melting year's deep snow made glacier cells beyond glaciers 5 and 6.
      if (melting && WorldRank() == 0) {
        int new_cells = 0;
        for (int r = 1; r <= kSnowRows; ++r) {
          for (int c = 3; c <= kYearCols; ++c) new_cells += (*year.fraction)(r, c) > 0 && !(r == 5 && c == 4) ? 1 : 0;
        }
        EXPECT_GT(new_cells, 0);
      }
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i) {
      SCOPED_TRACE(results[0][i].first);
      EXPECT_EQ(results[0][i].second, results[1][i].second);
    }
  }
}

}  // namespace
}  // namespace tolvo::test
