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

// A grid read by own rows and halo, as the set-up reads the elevation model: process 0
// holds every cell of its rows; a halo strip it receives brings nodata for the cells
// outside the domain between two halo cells, unless process 0 keeps the file's values.
TEST_F(GridDistribution, AGridReadByOwnRowsLeavesProcess0TheFilesValuesWhenAsked) {
  Decompose(false);
  reader_.set_strip(decomposition_.own_rows);
  const std::string path = TextOfProcess0(dir_.file("e.asc"));
  if (rank_ == 0) {
    std::string text = "ncols 10\nnrows 10\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) text += std::to_string(static_cast<int>(Value(r, c))) + " ";
      text += "\n";
    }
    WriteFile(path, text);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  const auto received = [&](int r, int c) {
    return std::ranges::any_of(decomposition_.receive_list, [&](const StripRecord& s) {
      return s.row == r && c >= s.first_col && c < s.first_col + s.cell_count;
    });
  };
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "exchanged");
    Grid grid;
    ReadGrid(reader_.grid_input(), path, grid,
             {.allocate = true, .halo_rows = true, .scattered = true, .keep_rows_on_process0 = keep});
    const RowRange held = reader_.context().strip_with_halo();
    ASSERT_EQ(grid.rows().first, held.first);
    ASSERT_EQ(grid.rows().last, held.last);
    int lost = 0;  // cells of process 0 left without the file's value
    for (int r = held.first; r <= held.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (rank_ != 0) {
          if (Mine(r, c)) {
            EXPECT_EQ(grid(r, c), Value(r, c)) << r << "," << c;
          }
          continue;
        }
        const bool nodata = !keep && received(r, c) && !FixtureZoneCell(r, c);
        EXPECT_EQ(grid(r, c), nodata ? kNodata : Value(r, c)) << r << "," << c;
        lost += nodata;
      }
    }
    // Under three processes the fixture's domain has such cells in process 0's halo row.
    if (rank_ == 0 && size_ == 3 && !keep) {
      EXPECT_GT(lost, 0);
    }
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
