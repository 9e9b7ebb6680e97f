// Derived grids under 1, 2 and 3 processes. Process 0 holds every row of the zone grid
// and the elevation model; every process, process 0 included, holds given cell sizes and
// relative cell areas over its own rows and their halo rows, as the grid lists read them.
// The coordinates must be those of a one-process run on every process's rows. Made cell
// sizes and relative cell areas are held by every process over its own rows and their
// halo rows only. Slope and aspect are held by every
// process over its own rows and their halo rows only, and must be those of the whole
// elevation model computed row by row. The files written through the gather must be the
// bytes that a one-process run writes from the whole grid (its values inside the domain,
// nodata outside).
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "framework/halo_exchange.h"
#include "framework/zone_cells.h"
#include "setup/derived_grids.h"
#include "setup/landuse_layer_grids.h"
#include "setup/mpi_decomposition_fixture.h"
#include "setup/terrain_reference.h"
#include "support/test_support.h"
#include "tables/multilayer_landuse.h"

namespace tolvo::test {
namespace {

double Elevation(int r, int c) { return 3.0 * r * r + 7.0 * c + (r * c) % 5; }
// Cells without elevation: their neighbours are filled from cells filled before them, in
// chains that cross the bands of 2 and 3 processes.
bool DemHole(int r, int c) {
  return (r == 5 && c == 4) || (r == 3 && c == 7) || (r == 4 && c == 7) || (r == 6 && c == 2) || (r == 7 && c == 2) ||
         (r == 8 && c == 8);
}
double DemCell(int r, int c) { return DemHole(r, c) ? kNodata : Elevation(r, c); }

class DerivedGridsOverProcesses : public DecomposedDomain {
 protected:
  void SetUp() override {
    DecomposedDomain::SetUp();
    Decompose(false);
    reader_.set_strip(decomposition_.own_rows);
    reader_.set_grid_table(table_.get());
    // Every process names process 0's folder: only process 0 writes grid files.
    const std::string folder = TextOfProcess0(dir_.path().string() + "/");
    reader_.set_directories(folder, folder);
    reader_.set_output_formats({.doubles = true});

    zone_grid_ = Distributed([](int r, int c) { return FixtureZoneCell(r, c) ? 1.0 + (c > 5) : kNodata; });
    dem_ = Distributed(DemCell);
    size_x_ = Given([](int, int c) { return 80.0 + 5 * c; });
    size_y_ = Given([](int r, int) { return 90.0 + 3 * r; });
    const RowRange held = zone_grid_.rows();
    reader_.RegisterGrid(1, "zones.asc", zone_grid_.view(), {}, 0, "[zone_grid]", 0, held.first, held.last);
    reader_.RegisterGrid(2, "dem.asc", dem_.view(), {}, 0, "[elevation_model]", 0, held.first, held.last);
    RegisterGiven(3, "sx.asc", "CellSizeX", size_x_);
    RegisterGiven(4, "sy.asc", "CellSizeY", size_y_);
  }

  // A grid of the lists as every process reads it from its file: every cell of its own
  // rows and their halo rows.
  template <typename Value>
  Grid Given(Value value) {
    const RowRange rows = reader_.context().strip_with_halo();
    Grid grid(rows.first, rows.last, kCols, kRows);
    for (int r = rows.first; r <= rows.last; ++r) {
      for (int c = 1; c <= kCols; ++c) grid(r, c) = value(r, c);
    }
    return grid;
  }
  void RegisterGiven(int position, const char* file, const char* identifier, Grid& grid) {
    reader_.RegisterGrid(position, file, grid.view(), {}, 0, identifier, 0, grid.rows().first, grid.rows().last);
  }

  // A grid as the set-up holds it: every cell on process 0; elsewhere the process's own
  // cells and, after the halo exchange, its halo cells, with nodata everywhere else.
  template <typename Value>
  Grid Distributed(Value value) {
    Grid grid = HeldGrid(kNodata);
    const RowRange held = grid.rows();
    for (int r = held.first; r <= held.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (rank_ == 0 || Mine(r, c)) grid(r, c) = value(r, c);
      }
    }
    ExchangeHalo(reader_.context(), grid.view());
    return grid;
  }

  // Process 0's grid, rows 1..nrows, on every process.
  Grid FromProcess0(ConstGridView grid) {
    Grid whole(1, kRows, kCols, kRows);
    for (int r = 1; r <= kRows; ++r) {
      if (rank_ == 0) std::copy_n(grid.row(r).data(), kCols + 1, whole[r]);
      MPI_Bcast(whole[r], kCols + 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    }
    return whole;
  }

  bool HaloCell(int r, int c) const {
    return std::ranges::any_of(decomposition_.receive_list, [&](const StripRecord& s) {
      return s.row == r && c >= s.first_col && c < s.first_col + s.cell_count;
    });
  }

  // Process 0: the file a one-process run writes from `grid`.
  std::string OneProcessFile(ConstGridView grid, const std::string& name) {
    Grid masked(1, kRows, kCols, kRows);
    masked.fill(kNodata);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (FixtureZoneCell(r, c)) masked(r, c) = grid(r, c);
      }
    }
    reader_.WriteGridFile(name, std::as_const(masked).view(), false, true, false);
    return ReadFile(dir_.file(name));
  }

  // The lower-left corners by hand from the sizes of the zone cells: x sums the cell sizes
  // of the row left of the cell (the model's 10 outside the domain), y those below it, from
  // the bottom row, whose cells left of its first zone column and the first column keep the
  // model's cell size; nodata outside the domain.
  struct Corners {
    Grid x{1, kRows, kCols, kRows};
    Grid y{1, kRows, kCols, kRows};
  };
  template <typename SizeX, typename SizeY>
  static Corners CornersByHand(SizeX size_x, SizeY size_y) {
    Corners corners;
    int bottom_first = 1;
    while (!FixtureZoneCell(kRows, bottom_first)) ++bottom_first;
    for (int r = 1; r <= kRows; ++r) {
      double x = 0;
      for (int c = 1; c <= kCols; ++c) {
        if (r == kRows && c <= bottom_first) x = (c - 1) * 10.0;
        double y = 0;
        for (int below = kRows; below > r; --below) y += FixtureZoneCell(below, c) ? size_y(below, c) : 10.0;
        if (c == 1) y = (kRows - r) * 10.0;
        corners.x(r, c) = FixtureZoneCell(r, c) ? x : kNodata;
        corners.y(r, c) = FixtureZoneCell(r, c) ? y : kNodata;
        x += FixtureZoneCell(r, c) ? size_x(r, c) : 10.0;
      }
    }
    return corners;
  }

  std::unique_ptr<grid_table> table_ = std::make_unique<grid_table>();
  Grid zone_grid_;
  Grid dem_;
  Grid size_x_;
  Grid size_y_;
  DerivedGrids derived_;
  int grid_count_ = 0;
};

TEST_F(DerivedGridsOverProcesses, EveryProcessHoldsTheOneProcessGridsAndTheFilesAreTheSame) {
  derived_.MakeCellSizeGrids(reader_, grid_count_);
  derived_.MakeCoordinateGrids(reader_, grid_count_);
  // Process 0 finds the maximum as the rows of the elevation model pass by.
  double found = reader_.geometry().nodata_value;
  if (rank_ == 0) {
    const ZoneCells zone(std::as_const(zone_grid_).view(), kNodata);
    for (int r = 1; r <= kRows; ++r) found = ZoneColumnsMaximum(zone, r, std::as_const(dem_).view().row(r), found);
  }
  derived_.FindMaxElevation(found);
  derived_.make_Slope_and_Aspect(reader_, grid_count_, RowsOf(dem_.view()));
  EXPECT_EQ(grid_count_, 5);

  // The maximum of the elevation model within the zone columns of the rows.
  double maximum = kNodata;
  for (int r = 1; r <= kRows; ++r) {
    int first = 0;
    int last = -1;
    for (int c = 1; c <= kCols; ++c) {
      if (!FixtureZoneCell(r, c)) continue;
      if (first == 0) first = c;
      last = c;
    }
    for (int c = std::max(first, 1); c <= last; ++c) {
      if (!DemHole(r, c)) maximum = std::max(maximum, Elevation(r, c));
    }
  }
  EXPECT_EQ(derived_.GetMaxElevation(), maximum);

  // Slope and aspect of the elevation model as process 0 holds it: its halo exchange may
  // have set cells outside the domain between two halo cells of a row to nodata.
  const Grid whole_dem = FromProcess0(dem_.view());
  const WholeTerrain terrain = WholeGridTerrain(whole_dem.view(), reader_.geometry());
  const Corners corners =
      CornersByHand([](int, int c) { return 80.0 + 5 * c; }, [](int r, int) { return 90.0 + 3 * r; });
  const Grid& corner_x = corners.x;
  const Grid& corner_y = corners.y;
  // The relative area of the given sizes, x * y / (10 m)^2.
  Grid area(1, kRows, kCols, kRows);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      area(r, c) = FixtureZoneCell(r, c) ? (80.0 + 5 * c) * (90.0 + 3 * r) / (10.0 * 10.0) : kNodata;
    }
  }

  struct Made {
    const char* file;
    const DerivedGrids::Member* member;
    bool all_cells;               // the process holds every cell of its rows (else own and halo cells)
    const Grid* whole = nullptr;  // the whole grid it must match; process 0's grid when none
    bool own_rows_only = false;   // held over the own rows (else with their halo rows)
  };
  const Made made[] = {{"zones.$rca", &derived_.rel_cell_area(), false, &area},
                       {"zones.$cx", &derived_.coord_x(), true, &corner_x, true},
                       {"zones.$cy", &derived_.coord_y(), true, &corner_y, true},
                       {"dem.$sl", &derived_.slope_angle(), true, &terrain.slope},
                       {"dem.$ex", &derived_.slope_aspect(), true, &terrain.aspect}};
  // A one-process run weighs the statistics of its files with the areas of every row.
  reader_.set_rel_cell_area(area.view());
  for (const Made& m : made) {
    SCOPED_TRACE(m.file);
    const ConstGridView mine = m.member->values;
    const Grid of_process0 = m.whole == nullptr ? FromProcess0(mine) : Grid();
    const ConstGridView reference = m.whole == nullptr ? of_process0.view() : m.whole->view();
    const RowRange held = mine.rows();
    if (m.whole != nullptr) {
      const RowRange expected = m.own_rows_only ? reader_.strip() : reader_.context().strip_with_halo();
      ASSERT_EQ(held.first, expected.first);
      ASSERT_EQ(held.last, expected.last);
    }
    for (int r = held.first; r <= held.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!m.all_cells && !Mine(r, c) && !HaloCell(r, c)) continue;
        ASSERT_EQ(mine(r, c), reference(r, c)) << "row " << r << ", column " << c << " on process " << rank_;
      }
    }
    if (rank_ == 0) {
      const std::string written = ReadFile(dir_.file(m.file));
      EXPECT_EQ(written, OneProcessFile(reference, std::string(m.file) + ".one"));
    }
  }
}

// A relative cell area that changes from row to row and a given x size: the y size is
// made (cs * area * cs / x, 10 m model cells), held by every process, process 0 included,
// over its own rows and their halo rows only; the coordinates still sum the made sizes of
// every row below a cell, and the files are those of a one-process run.
TEST_F(DerivedGridsOverProcesses, MadeCellSizesFollowTheOwnRowsAndTheCoordinatesSumThemAll) {
  const auto area_of = [](int r, int) { return 0.5 + 0.05 * r; };
  const auto size_x_of = [](int, int c) { return 80.0 + 5 * c; };
  const auto size_y_of = [&](int r, int c) { return 10.0 * area_of(r, c) * 10.0 / size_x_of(r, c); };
  Grid area = Given(area_of);
  reader_.FreeGridEntry(4);  // no given "CellSizeY"
  RegisterGiven(4, "area.asc", "RelCellArea", area);
  reader_.set_rel_cell_area(area.view());

  derived_.MakeCellSizeGrids(reader_, grid_count_);
  derived_.MakeCoordinateGrids(reader_, grid_count_);
  EXPECT_EQ(grid_count_, 3);
  ASSERT_FALSE(derived_.cell_size_y().given);
  // A one-process run weighs the statistics of its files with the areas of every row.
  Grid whole_area(1, kRows, kCols, kRows);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) whole_area(r, c) = area_of(r, c);
  }
  reader_.set_rel_cell_area(whole_area.view());

  Grid size_y(1, kRows, kCols, kRows);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) size_y(r, c) = FixtureZoneCell(r, c) ? size_y_of(r, c) : kNodata;
  }
  const Corners corners = CornersByHand(size_x_of, size_y_of);
  struct Made {
    const char* file;
    const DerivedGrids::Member* member;
    const Grid* whole;
    RowRange rows;   // the rows every process holds
    bool all_cells;  // every cell of the rows is known (else own and halo cells)
  };
  const Made made[] = {{"zones.$csy", &derived_.cell_size_y(), &size_y, reader_.context().strip_with_halo(), false},
                       {"zones.$cx", &derived_.coord_x(), &corners.x, reader_.strip(), true},
                       {"zones.$cy", &derived_.coord_y(), &corners.y, reader_.strip(), true}};
  for (const Made& m : made) {
    SCOPED_TRACE(m.file);
    const ConstGridView mine = m.member->values;
    ASSERT_EQ(mine.rows().first, m.rows.first);
    ASSERT_EQ(mine.rows().last, m.rows.last);
    for (int r = m.rows.first; r <= m.rows.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!m.all_cells && !Mine(r, c) && !HaloCell(r, c)) continue;
        ASSERT_EQ(mine(r, c), (*m.whole)(r, c)) << "row " << r << ", column " << c << " on process " << rank_;
      }
    }
    if (rank_ == 0) {
      const std::string written = ReadFile(dir_.file(m.file));
      EXPECT_EQ(written, OneProcessFile(m.whole->view(), std::string(m.file) + ".one"));
    }
  }
}

// Faulty given sizes in the rows of two processes: every process fails with 66 and the
// entry names the first faulty cell of the grid in row order, whichever process holds it,
// with the values of that cell.
TEST_F(DerivedGridsOverProcesses, TheFirstFaultyCellSizeOfTheGridIsReportedByEveryProcess) {
  struct Cell {
    int r;
    int c;
  };
  struct Case {
    const char* name;
    Cell first;       // a faulty cell in the top rows, those of the highest rank
    bool area_given;  // the fault at `first` is an area that differs from the sizes
    const char* entry;
  };
  const Case cases[] = {
      {"x zero", {2, 3}, false, "cell size in x direction is zero at row 2, column 3,\nread from file sx.asc"},
      {"area mismatch",
       {3, 5},
       true,
       "cell sizes and relative cell area do not match at row 3, column 5:\nCellSizeX 105 (read from file "
       "sx.asc) times CellSizeY 99 (read from file sy.asc) divided by cellsize^2 is 103.95,\nbut RelCellArea is "
       "0.25 (read from file area.asc)"},
  };
  constexpr Cell kLater{9, 6};  // an x size of 0 in the bottom rows, process 0's
  ASSERT_TRUE(FixtureZoneCell(kLater.r, kLater.c));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(FixtureZoneCell(c.first.r, c.first.c));
    table_ = std::make_unique<grid_table>();
    reader_.set_grid_table(table_.get());
    const RowRange held = zone_grid_.rows();
    reader_.RegisterGrid(1, "zones.asc", zone_grid_.view(), {}, 0, "[zone_grid]", 0, held.first, held.last);
    reader_.RegisterGrid(2, "dem.asc", dem_.view(), {}, 0, "[elevation_model]", 0, held.first, held.last);
    Grid size_x = Given([&](int r, int col) {
      const bool zero = (r == kLater.r && col == kLater.c) || (!c.area_given && r == c.first.r && col == c.first.c);
      return zero ? 0.0 : 80.0 + 5 * col;
    });
    RegisterGiven(3, "sx.asc", "CellSizeX", size_x);
    RegisterGiven(4, "sy.asc", "CellSizeY", size_y_);
    Grid area = Given([&](int r, int col) {
      return r == c.first.r && col == c.first.c ? 0.25 : (80.0 + 5 * col) * (90.0 + 3 * r) / 100.0;
    });
    if (c.area_given) RegisterGiven(5, "area.asc", "RelCellArea", area);
    reader_.set_rel_cell_area(c.area_given ? area.view() : GridView{});
    console_.str("");
    DerivedGrids derived;
    int count = 0;
    EXPECT_EQ(CodeOf([&] { derived.MakeCellSizeGrids(reader_, count); }), kCellSizeErrorCode);
    if (rank_ == 0) {
      EXPECT_NE(console_.str().find(c.entry), std::string::npos) << console_.str();
      EXPECT_EQ(console_.str().find("at row 9"), std::string::npos) << console_.str();
    }
  }
}

// A reading of the elevation model that fails on process 0, before its first row, halfway
// or after its last, fails every process with its code, none left waiting for a row.
TEST_F(DerivedGridsOverProcesses, AReadingOfTheElevationsThatFailsFailsEveryProcess) {
  for (const int rows_before : {0, kRows / 2, kRows}) {
    SCOPED_TRACE(testing::Message() << rows_before << " rows before the failure");
    const ElevationRowSource failing = [&](const GridRowVisitor& visit) {
      for (int r = 1; r <= rows_before; ++r) visit(r, std::as_const(dem_).view().row(r));
      RaiseError(kGridReadError);
    };
    DerivedGrids derived;
    int count = 0;
    EXPECT_EQ(CodeOf([&] { derived.make_Slope_and_Aspect(reader_, count, failing); }), kGridReadError);
    // The grids were registered before the failure: the next case makes them anew.
    reader_.FreeGridEntry(derived.slope_angle().position);
    reader_.FreeGridEntry(derived.slope_aspect().position);
  }
}

TEST_F(DerivedGridsOverProcesses, LayerGridsHoldTheOwnersCodesInTheHaloRows) {
  MultilayerLanduseTable types(2);
  types[1].ParseBlock(log_, "1 forest_grass { Landuse_Layers = 4, 1; }");
  types[2].ParseBlock(log_, "2 crop_soil { Landuse_Layers = 2, 3; }");
  const auto type_of = [](int r, int c) { return (r + c) % 2 + 1; };
  // The land-use grid as it is read: every process, process 0 too, holds its own rows and
  // their halo rows, and so do the layer grids.
  const RowRange held = reader_.context().strip_with_halo();
  Grid landuse(held.first, held.last, kCols, kRows);
  for (int r = held.first; r <= held.last; ++r) {
    for (int c = 1; c <= kCols; ++c) landuse(r, c) = FixtureZoneCell(r, c) ? type_of(r, c) : kNodata;
  }
  reader_.RegisterGrid(5, "landuse.asc", landuse.view(), {}, 0, "landuse", 0, held.first, held.last);
  LanduseCodeLayers layers;
  layers.MakeLanduseLayerGrids(reader_, types, grid_count_);
  ASSERT_EQ(layers.layer_count(), 2);
  // Every reader touches a layer grid in the zone's cells and their neighbours only: a row
  // stores those columns and no others.
  const std::vector<ColumnRange> reached = NeighbourhoodColumns(ranking_.column_ranges, held, kCols);
  for (int j = 1; j <= 2; ++j) {
    const ConstGridView layer = layers.layers()[static_cast<std::size_t>(j)];
    ASSERT_EQ(layer.rows().first, held.first);
    ASSERT_EQ(layer.rows().last, held.last);
    for (int r = held.first; r <= held.last; ++r) {
      ASSERT_EQ(layer.stored_columns(r), reached[static_cast<std::size_t>(r)]) << "layer " << j << ", row " << r;
      for (int c = 1; c <= kCols; ++c) {
        SCOPED_TRACE(testing::Message() << "layer " << j << ", row " << r << ", column " << c);
        const bool known = FixtureZoneCell(r, c) && (Mine(r, c) || HaloCell(r, c));
        if (!known && !layer.holds(r, c)) continue;
        ASSERT_TRUE(layer.holds(r, c));
        const double expected = known ? types[type_of(r, c)].GetLayerCodes()[static_cast<std::size_t>(j)] : kNodata;
        ASSERT_EQ(layer(r, c), expected);
      }
    }
  }
}

}  // namespace
}  // namespace tolvo::test
