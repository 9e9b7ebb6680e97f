// Scatter, gather and masked-cell transfers of grids and stacks under 1, 2 and 3
// processes: whatever the number of processes, a grid that goes out and comes back is
// the grid that process 0 started with.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/gif_test_image.h"
#include "framework/grid_distribution.h"
#include "framework/grid_reader.h"
#include "framework/halo_exchange.h"
#include "mpi_decomposition_fixture.h"
#include "support/row_bands.h"

namespace tolvo::test {
namespace {

using GridDistribution = DecomposedDomain;

double Value(int r, int c, int l = 0) { return r * 100.0 + c + l / 10.0; }

// On process 0 every row, elsewhere the rows held.
Grid GridForRank(const GridDistribution&, int rank, RowRange held, double fill) {
  const RowRange rows = rank == 0 ? RowRange{1, kRows} : held;
  Grid grid(rows.first, rows.last, kCols, kRows);
  grid.fill(fill);
  return grid;
}

TEST_F(GridDistribution, ScatterThenGatherReturnsTheGrid) {
  Decompose(false);
  Grid grid = GridForRank(*this, rank_, decomposition_.held_rows, -1);
  if (rank_ == 0) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) grid(r, c) = Value(r, c);
    }
  }
  ScatterGrid(reader_.context(), grid.view());
  const RowRange own = decomposition_.own_rows;
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (Mine(r, c)) {
        EXPECT_EQ(grid(r, c), Value(r, c)) << r << "," << c;
      }
    }
  }
  // Process 0 forgets the other processes' cells; the gather brings them back.
  if (rank_ == 0) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (FixtureZoneCell(r, c) && !Mine(r, c)) grid(r, c) = -5;
      }
    }
  }
  GatherGrid(reader_.context(), grid.view());
  const Grid copy = GatherGridCopy(reader_.context(), std::as_const(grid).view());
  if (rank_ != 0) {
    EXPECT_TRUE(copy.empty());
    return;
  }
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      EXPECT_EQ(grid(r, c), Value(r, c)) << r << "," << c;
      if (size_ > 1) {
        EXPECT_EQ(copy(r, c), FixtureZoneCell(r, c) ? Value(r, c) : kNodata) << r << "," << c;
      }
    }
  }
  if (size_ == 1) {
    EXPECT_TRUE(copy.empty());
  }
}

TEST_F(GridDistribution, AGatherIntoProcess0sOwnRowsKeepsTheRunsOfThoseRows) {
  Decompose(false);
  // Every process, process 0 too, holds its band and halo rows; each sets its own cells.
  const RowRange held = WithHaloRows(decomposition_.own_rows, kRows);
  Grid grid(held.first, held.last, kCols, kRows);
  grid.fill(-1);
  for (int r = held.first; r <= held.last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (Mine(r, c)) grid(r, c) = Value(r, c);
    }
  }
  GatherGrid(reader_.context(), grid.view());
  if (rank_ != 0) return;
  // Process 0 gets the other processes' cells of its rows; what it computes stays.
  for (int r = held.first; r <= held.last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const bool set = Mine(r, c) || (size_ > 1 && FixtureZoneCell(r, c));
      EXPECT_EQ(grid(r, c), set ? Value(r, c) : -1) << r << "," << c;
    }
  }
}

// A grid read by own rows holds on every process, in every cell of its rows and halo rows
// that it stores, what process 0 reads from the file for itself: beyond the domain too,
// where one process alone holds the file's values (an elevation model reaching beyond the
// basin decides the slope of its border cells). ASCII grids travel from process 0 as they
// are read, binary grids are read by every process, GIF images are read whole by process 0;
// over whole rows and over the basin's columns, with and without halo rows.
TEST_F(GridDistribution, AGridReadByOwnRowsHoldsTheFilesValuesInEveryCellOfItsRows) {
  Decompose(false);
  reader_.set_strip(decomposition_.own_rows);
  const std::string folder = TextOfProcess0(dir_.path().string()) + "/";
  Grid gif_mask;
  if (rank_ == 0) {
    std::string text = "ncols 10\nnrows 10\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
    std::vector<float> numbers{kCols, kRows, 0, 0, 10, -9999, 0, 0, 0, 0, 0, 0};
    GifImage image{.width = kCols, .height = kRows};
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        text += std::to_string(static_cast<int>(Value(r, c))) + " ";
        numbers.push_back(static_cast<float>(Value(r, c)));
        image.pixels.push_back((r + 2 * c) % 7);
      }
      text += "\n";
    }
    WriteFile(folder + "e.asc", text);
    WriteFile(folder + "e.flt",
              std::string(reinterpret_cast<const char*>(numbers.data()), numbers.size() * sizeof(float)));
    WriteFile(folder + "e.gif", GifHeader(kCols, kRows) + ImageBlock(image) + kGifTrailer);
    // The image's classes map to values in every cell, the zone grid's or not.
    gif_mask = Grid(1, kRows, kCols, kRows);
    gif_mask.fill(1);
    reader_.SetGifGeoreference(std::as_const(gif_mask).view(), 0, 0, 10);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  const std::vector<ColumnRange> basin_columns =
      NeighbourhoodColumns(ranking_.column_ranges, decomposition_.own_rows, kCols);
  const std::vector<ColumnRange> halo_columns =
      NeighbourhoodColumns(ranking_.column_ranges, reader_.context().strip_with_halo(), kCols);
  int beyond_domain = 0;  // cells outside the domain that a process other than 0 holds
  for (const char* name : {"e.asc", "e.flt", "e.gif"}) {
    // Process 0's own whole read of the file, on every process.
    std::vector<double> file(static_cast<std::size_t>(kRows * kCols));
    if (rank_ == 0) {
      Grid whole;
      ReadGrid(reader_.grid_input(), folder + name, whole,
               {.allocate = true, .whole_on_process0 = true, .local = true});
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) file[static_cast<std::size_t>((r - 1) * kCols + c - 1)] = whole(r, c);
      }
    }
    MPI_Bcast(file.data(), kRows * kCols, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    for (const bool halo : {false, true}) {
      for (const bool ranged : {false, true}) {
        SCOPED_TRACE(std::string(name) + (halo ? " with halo rows" : "") + (ranged ? " over the basin's columns" : ""));
        Grid grid;
        const std::vector<ColumnRange>& columns = halo ? halo_columns : basin_columns;
        ReadGrid(reader_.grid_input(), folder + name, grid,
                 {.allocate = true,
                  .halo_rows = halo,
                  .columns = ranged ? std::span<const ColumnRange>(columns) : std::span<const ColumnRange>()});
        const RowRange held = halo ? reader_.context().strip_with_halo() : decomposition_.own_rows;
        ASSERT_EQ(grid.rows().first, held.first);
        ASSERT_EQ(grid.rows().last, held.last);
        for (int r = held.first; r <= held.last; ++r) {
          for (int c = 1; c <= kCols; ++c) {
            if (!grid.view().holds(r, c)) continue;
            EXPECT_EQ(grid(r, c), file[static_cast<std::size_t>((r - 1) * kCols + c - 1)]) << r << "," << c;
            beyond_domain += rank_ != 0 && !FixtureZoneCell(r, c);
          }
        }
      }
    }
  }
  // Under several processes the fixture's domain leaves such cells in the others' rows.
  int any = 0;
  MPI_Allreduce(&beyond_domain, &any, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (size_ > 1) {
    EXPECT_GT(any, 0);
  }
}

TEST_F(GridDistribution, StacksTravelWithAllTheirLevels) {
  Decompose(false);
  const RowRange rows = rank_ == 0 ? RowRange{1, kRows} : decomposition_.held_rows;
  Stack stack(rows.first, rows.last, kCols, 2, kRows);
  stack.fill(-1);
  if (rank_ == 0) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        for (int l = 0; l <= 2; ++l) stack(r, c, l) = Value(r, c, l);
      }
    }
  }
  MPIScatterStack(reader_.context(), stack.view(), "theta");
  for (int r = decomposition_.own_rows.first; r <= decomposition_.own_rows.last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      for (int l = 0; l <= 2 && Mine(r, c); ++l) EXPECT_EQ(stack(r, c, l), Value(r, c, l));
    }
  }
  // Every process doubles its own cells; process 0 gathers them in place and as a copy.
  for (int r = decomposition_.own_rows.first; r <= decomposition_.own_rows.last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      for (int l = 0; l <= 2 && Mine(r, c); ++l) stack(r, c, l) = 2 * Value(r, c, l);
    }
  }
  const Stack copy = GatherStackCopy(reader_.context(), std::as_const(stack).view(), "theta");
  GatherStack(reader_.context(), stack.view(), "theta");
  if (rank_ != 0 || size_ == 1) {
    EXPECT_TRUE(copy.empty());
    return;
  }
  EXPECT_NE(console_.str().find("synchronising stack theta for mpi-rank 0"), std::string::npos);
  EXPECT_NE(console_.str().find("re-distributing stack theta for mpi-rank 0"), std::string::npos);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      for (int l = 0; l <= 2; ++l) {
        const double expected = FixtureZoneCell(r, c) ? 2 * Value(r, c, l) : Value(r, c, l);
        EXPECT_EQ(stack(r, c, l), expected) << r << "," << c << "," << l;
        EXPECT_EQ(copy(r, c, l), FixtureZoneCell(r, c) ? expected : kNodata);
      }
    }
  }
}

TEST_F(GridDistribution, MaskedCellsTravelToProcess0AndBack) {
  Decompose(false);
  // The mask: every third cell, inside the domain or not.
  Grid mask = GridForRank(*this, rank_, decomposition_.held_rows, kNodata);
  const RowRange mask_rows = mask.rows();
  for (int r = mask_rows.first; r <= mask_rows.last; ++r) {
    for (int c = 1; c <= kCols; ++c) mask(r, c) = (r + c) % 3 == 0 ? 1 : kNodata;
  }
  // The counts per process, from process 0's whole "MPIRegions", the same everywhere.
  std::vector<long long> counts(static_cast<std::size_t>(size_) + 1, 0);
  if (rank_ == 0) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (mask(r, c) > kNodata && FixtureZoneCell(r, c)) ++counts[OwnerOf(r, c)];
      }
    }
  }
  MPI_Bcast(counts.data(), size_ + 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);

  Grid values = GridForRank(*this, rank_, decomposition_.held_rows, -1);
  for (int r = mask_rows.first; r <= mask_rows.last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (rank_ == 0 || Mine(r, c)) values(r, c) = Value(r, c);
    }
  }
  if (rank_ == 0) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (FixtureZoneCell(r, c) && !Mine(r, c)) values(r, c) = -5;
      }
    }
  }
  Grid target = GridForRank(*this, rank_, decomposition_.held_rows, -7);
  GatherMaskedCells(reader_.context(), values.view(), std::as_const(mask).view(), counts,
                    rank_ == 0 ? target.view() : GridView{});
  GatherMaskedCells(reader_.context(), values.view(), std::as_const(mask).view(), counts);
  if (rank_ == 0) {
    for (int r = 1; r <= kRows; ++r) {
      const ColumnRange range = ranking_.column_ranges[r];
      for (int c = 1; c <= kCols; ++c) {
        const bool masked = mask(r, c) > kNodata;
        const bool walked = c >= range.first && c <= range.last;
        const bool other = FixtureZoneCell(r, c) && !Mine(r, c);
        // Without a target only the other processes' masked cells change.
        EXPECT_EQ(values(r, c), other && masked ? Value(r, c) : (other ? -5 : Value(r, c))) << r << "," << c;
        if (size_ > 1) {
          EXPECT_EQ(target(r, c), masked && walked ? Value(r, c) : -7) << r << "," << c;
        }
      }
    }
  }

  // Process 0 changes the masked values and sends them back to their owners.
  if (rank_ == 0) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) values(r, c) = -Value(r, c);
    }
  }
  ScatterMaskedCells(reader_.context(), values.view(), std::as_const(mask).view(), counts);
  for (int r = decomposition_.own_rows.first; r <= decomposition_.own_rows.last; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (!Mine(r, c)) continue;
      const bool masked = mask(r, c) > kNodata;
      const double expected = rank_ == 0 || masked ? -Value(r, c) : Value(r, c);
      EXPECT_EQ(values(r, c), expected) << r << "," << c;
    }
  }
}

TEST_F(GridDistribution, ARowHoldsAtMostHalfItsColumnsLessOneRuns) {
  // Process 0 alone walks a hand-made strip grid of 8 columns whose runs all belong to
  // process 0 or lie outside, so nothing travels: 3 runs pass, a fourth fails with 120.
  if (size_ == 1) GTEST_SKIP() << "transfers need several processes";
  Grid regions(1, 2, 8, 2);
  Grid helper(1, 2, 8, 2);
  const std::vector<double> three = {0, 0, 2, kNodata, 1, 0, 5, 0, 0};
  const std::vector<double> four = {0, 0, 2, kNodata, 1, 0, 4, kNodata, 1};
  for (int c = 0; c <= 8; ++c) helper(1, c) = three[c];
  DomainLayout layout;
  layout.own_rows = {1, 1};
  layout.regions = std::as_const(regions).view();
  layout.strip_runs = StripRunsOfGrid(std::as_const(helper).view(), rank_ == 0);
  modelobject object(log_, "control.txt");
  object.set_geometry({.ncols = 8, .nrows = rank_ == 0 ? 1 : 0, .nodata_value = kNodata});
  object.set_domain_layout(&layout);
  Grid grid(1, 2, 8, 2);
  EXPECT_NO_THROW(ScatterGrid(object.context(), grid.view()));
  for (int c = 0; c <= 8; ++c) helper(1, c) = four[c];
  layout.strip_runs = StripRunsOfGrid(std::as_const(helper).view(), rank_ == 0);
  int code = 0;
  try {
    ScatterGrid(object.context(), grid.view());
  } catch (const ErrorCode& error) {
    code = error.code;
  }
  EXPECT_EQ(code, rank_ == 0 ? kTooManyStripsCode : 0);
  if (rank_ == 0) {
    EXPECT_NE(console_.str().find("MPI-Regions: to much strips to be stored in a grid row in row 1"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace tolvo::test
