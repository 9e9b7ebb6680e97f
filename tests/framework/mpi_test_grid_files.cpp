// Grid files of a decomposed run under 1, 2 and 3 processes, written by every process from
// its own rows with no process holding the whole grid: each is byte for byte the file that
// the one-process writer makes from the whole grid (built here by hand), the header's
// statistics included, also where a process computes no cell; a folder that cannot be
// written ends on every process in the one-process writer's code. netCDF grids written by
// all processes together hold the header and values of the one-process file. A whole grid
// that process 0 writes alone weighs its statistics with the areas of every row, also when
// the rows are handed to it one at a time from the bands that hold them.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_writer.h"
#include "framework/modelobject.h"
#include "framework/netcdf_grid.h"
#include "support/cell_layout.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::TextOfProcess0;
using test::WorldRank;
using test::WorldSize;

constexpr int kCols = 10;
constexpr int kRows = 7;
constexpr double N = kNodata;
// Values a piece of a stretch carries to process 0 and into the file.
constexpr std::size_t kPieceSizes[] = {1, 4, kValuesPerOutputPiece};

// Values whose sum depends on the order in which they are added, so that header statistics
// summed in another order than the file's show.
double Value(int r, int c) { return 0.1 * r + 0.7 / c; }
// The relative cell areas that weight the statistics.
double Weight(int r, int c) { return 0.5 + 0.125 * ((r + c) % 4); }

struct Domain {
  const char* what;
  test::CellLayout::InDomain in_domain;
};

const std::vector<Domain>& Domains() {
  static const std::vector<Domain> domains{
      // Rows 1 and 2 lie outside, and so do cells at the edges of other rows; bands share rows.
      {"irregular domain",
       [](int r, int c) {
         return r > 2 && !((r == 3 && c == 1) || (r == 4 && c == 10) || (r == 5 && c == 1) || (r == 7 && c >= 9));
       }},
      // Under 3 processes process 0 computes no cell, and the rows after the last cell are
      // written by no process.
      {"two cells", [](int r, int c) { return r == 4 && (c == 3 || c == 8); }},
  };
  return domains;
}

struct Form {
  const char* what;
  const char* name;
  OutputFormats switches;
};

const std::vector<Form>& Forms() {
  static const std::vector<Form> forms{
      {"ASCII", "g.asc", {.ascii = true}},
      {"double values", "g.dbl", {.doubles = true}},
      {"float values", "g.flt", {}},
  };
  return forms;
}

class GridFilesMpiTest : public ::testing::Test {
 protected:
  GridFilesMpiTest() : rank_(WorldRank()), size_(WorldSize()) {}
  ~GridFilesMpiTest() override { MPI_Barrier(MPI_COMM_WORLD); }

  // A model object decomposed as `cells` says, with relative cell areas over its rows.
  void Decompose(const test::CellLayout& cells) {
    object_.set_name("mpi_grids");
    object_.set_geometry({kCols, kRows, 1000, 2000, 50, N});
    object_.set_strip(cells.band());
    object_.set_domain_layout(&cells.layout());
    const RowRange held = cells.held();
    weights_ = Grid(held.first, held.last, kCols, kRows);
    for (int r = held.first; r <= held.last; ++r) {
      for (int c = 1; c <= kCols; ++c) weights_(r, c) = Weight(r, c);
    }
    object_.set_rel_cell_area(std::as_const(weights_).view());
  }

  // The grid a process computes, over the rows it holds: its own cells hold v, cells
  // outside the domain nodata, and the cells of other processes a value no file may show.
  Grid ComputedGrid(const test::CellLayout& cells) const {
    const RowRange held = cells.held();
    Grid grid(held.first, held.last, kCols, kRows);
    for (int r = held.first; r <= held.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        grid(r, c) = !cells.InDomainCell(r, c) ? N : cells.Owner(r, c) == rank_ ? Value(r, c) : -1.0;
      }
    }
    return grid;
  }

  // On process 0: the one-process file, written from the whole grid made by hand.
  std::string OneProcessFile(const test::CellLayout& cells, const Form& form, bool in_range) {
    Grid whole(1, kRows, kCols, kRows);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) whole(r, c) = cells.InDomainCell(r, c) ? Value(r, c) : N;
    }
    const std::string name = std::string("one_") + form.name;
    if (in_range) {
      WriteGridFileInRange(object_, name, whole.view(), form.switches);
    } else {
      WriteGridFile(object_, name, std::as_const(whole).view(), form.switches);
    }
    return test::ReadFile(path_ + name);
  }

  // On process 0: the one-process file of a whole grid made by hand, with the object's weights.
  std::string OneProcessFile(const Grid& whole, const Form& form) {
    const std::string name = std::string("one_") + form.name;
    WriteGridFile(object_, name, whole.view(), form.switches);
    return test::ReadFile(path_ + name);
  }

  static std::string SharedFolder(int rank, std::unique_ptr<test::TempDir>& folder) {
    if (rank == 0) folder = std::make_unique<test::TempDir>();
    return TextOfProcess0(rank == 0 ? folder->path().string() : std::string()) + "/";
  }

  int Write(const std::string& name, ConstGridView grid, const OutputFormats& switches, bool in_range,
            std::size_t values_per_piece = kValuesPerOutputPiece) {
    try {
      WriteGridFileOfProcesses(object_, name, grid, switches, in_range, values_per_piece);
    } catch (const ErrorCode& error) {
      return error.code;
    }
    return 0;
  }

  int rank_;
  int size_;
  Grid weights_;
  std::unique_ptr<test::TempDir> folder_;
  std::string path_ = SharedFolder(rank_, folder_);
  test::TempDir diagnostics_;
  std::ostringstream console_;
  DiagnosticsLog log_{diagnostics_.file("diag.xml"), 0, console_};
  modelobject object_{log_, "control.txt", {}, path_, path_};
};

TEST_F(GridFilesMpiTest, GridWrittenFromOwnRowsIsTheOneProcessFile) {
  for (const Domain& domain : Domains()) {
    const test::CellLayout cells(rank_, size_, kRows, kCols, domain.in_domain);
    Decompose(cells);
    const Grid grid = ComputedGrid(cells);
    for (const Form& form : Forms()) {
      for (const bool in_range : {false, true}) {
        // Stretches sent and written a cell at a time, in pieces that end within rows, and whole.
        for (const std::size_t piece : kPieceSizes) {
          SCOPED_TRACE(std::string(domain.what) + ", " + form.what + (in_range ? ", in range" : "") + ", pieces of " +
                       std::to_string(piece));
          ASSERT_EQ(Write(form.name, grid.view(), form.switches, in_range, piece), 0);
          if (rank_ == 0) {
            EXPECT_TRUE(test::ReadFile(path_ + form.name) == OneProcessFile(cells, form, in_range));
          }
        }
      }
    }
    if (rank_ != 0) continue;
    // The header statistics by hand: the weights and extremes of the domain cells.
    double weight_sum = 0;
    double minimum = 1e300;
    double maximum = -1e300;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!cells.InDomainCell(r, c)) continue;
        weight_sum += Weight(r, c);
        minimum = std::min(minimum, Value(r, c));
        maximum = std::max(maximum, Value(r, c));
      }
    }
    const std::string bytes = test::ReadFile(path_ + "g.dbl");
    ASSERT_GE(bytes.size(), 12 * sizeof(double));
    double header[12];
    std::memcpy(header, bytes.data(), sizeof header);
    EXPECT_DOUBLE_EQ(header[6], weight_sum);
    EXPECT_EQ(header[7], minimum);
    EXPECT_EQ(header[8], maximum);
  }
}

// Each process writes its own cells into one netCDF file; two writes make two time steps.
// The file shows what one process writes from the whole grid made by hand: the domain
// cells' values, nodata elsewhere (also outside the zone columns, which the netCDF form
// does not cut).
TEST_F(GridFilesMpiTest, NetCDFGridWrittenByAllProcessesIsTheOneProcessFile) {
  int n = 0;
  for (const Domain& domain : Domains()) {
    const test::CellLayout cells(rank_, size_, kRows, kCols, domain.in_domain);
    Decompose(cells);
    const Grid grid = ComputedGrid(cells);
    Grid whole(1, kRows, kCols, kRows);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) whole(r, c) = cells.InDomainCell(r, c) ? Value(r, c) : N;
    }
    for (const bool doubles : {true, false}) {
      SCOPED_TRACE(std::string(domain.what) + (doubles ? ", doubles" : ", floats"));
      const std::string name = "nc" + std::to_string(n++) + ".asc";
      const OutputFormats switches{.doubles = doubles, .netcdf = true};
      for (const bool in_range : {false, true}) ASSERT_EQ(Write(name, grid.view(), switches, in_range), 0);
      if (rank_ != 0) continue;
      NetCDFGridWriter one(log_);
      // The same name in another folder: the name gives the variable.
      std::filesystem::create_directories(path_ + "one");
      const std::string one_path = path_ + "one/" + name;
      for (int step = 0; step < 2; ++step) one.WriteGrid(std::as_const(whole).view(), object_.geometry(), doubles, one_path);
      const std::string dump = test::NetCDFDump(path_ + name + ".nc");
      EXPECT_NE(dump.find("t = UNLIMITED ; // (2 currently)"), std::string::npos) << dump;
      EXPECT_EQ(dump, test::NetCDFDump(one_path + ".nc"));
    }
  }
  // A folder that cannot be written ends on every process in 26.
  const test::CellLayout cells(rank_, size_, kRows, kCols, Domains().front().in_domain);
  Decompose(cells);
  console_.str("");
  EXPECT_EQ(Write("missing/g.asc", ComputedGrid(cells).view(), {.netcdf = true}, false), kOutputOrNetCDFError);
  // The other processes keep their entries for the end of the run.
  if (rank_ == 0) {
    EXPECT_NE(console_.str().find("error creating " + path_ + "missing/g.asc.nc for writing in netCDF: "),
              std::string::npos)
        << console_.str();
  }
}

// A whole grid that process 0 writes alone (gathered to it, or held whole) while it holds
// the relative cell areas, as every process, over its own rows and halo only: the header
// statistics weigh every row's cells with their areas, as with the areas held whole.
TEST_F(GridFilesMpiTest, WholeGridOfProcess0WeighsEveryRowWithTheAreasOfTheirOwners) {
  for (const Domain& domain : Domains()) {
    const test::CellLayout cells(rank_, size_, kRows, kCols, domain.in_domain);
    Decompose(cells);
    Grid whole(1, kRows, kCols, kRows);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) whole(r, c) = cells.InDomainCell(r, c) ? Value(r, c) : N;
    }
    // Process 0 keeps its band and halo (its first row when it computes no cell).
    const RowRange kept = rank_ != 0 ? cells.held() : cells.band().count() > 0 ? WithHaloRows(cells.band(), kRows)
                                                                                : RowRange{1, 1};
    Grid own_weights(kept.first, kept.last, kCols, kRows);
    for (int r = kept.first; r <= kept.last; ++r) {
      for (int c = 1; c <= kCols; ++c) own_weights(r, c) = Weight(r, c);
    }
    object_.set_rel_cell_area(std::as_const(own_weights).view());
    for (const Form& form : Forms()) {
      if (form.switches.ascii) continue;
      SCOPED_TRACE(std::string(domain.what) + ", " + form.what);
      {
        const WholeGridWeights weights(object_);
        if (rank_ == 0) WriteGridFile(object_, form.name, std::as_const(whole).view(), form.switches);
      }
      EXPECT_EQ(object_.rel_cell_area().rows().first, kept.first);
      if (rank_ != 0) continue;
      const std::string written = test::ReadFile(path_ + form.name);
      object_.set_rel_cell_area(std::as_const(weights_).view());
      EXPECT_TRUE(written == OneProcessFile(cells, form, false));
      object_.set_rel_cell_area(std::as_const(own_weights).view());
    }
  }
}

// A grid every process holds over the rows of its band, all columns (as the response units
// are numbered), written whole by process 0 from the rows handed to it: the file that one
// process writes from the whole grid, with each cell's statistics weight that of the
// process computing it (nodata outside the domain, as the gathered weights have it). In
// the file a domain cell shows its owner's value, another cell of a band row the value all
// holders of the row share, and a row of no band what process 0 makes of it; every other
// value a process holds must not show. A folder that cannot be written ends on every
// process in 26, also when the others have rows to hand over.
TEST_F(GridFilesMpiTest, GridOfBandsIsTheOneProcessFileOfTheWholeGrid) {
  const auto shared = [](int r, int c) { return 1000.0 + 10 * r + c; };
  const auto outside = [](int r, std::span<double> row) {
    for (int c = 1; c <= kCols; ++c) row[static_cast<std::size_t>(c)] = 2000.0 + 10 * r + c;
  };
  int n = 0;
  for (const Domain& domain : Domains()) {
    const test::CellLayout cells(rank_, size_, kRows, kCols, domain.in_domain);
    Decompose(cells);
    // The rows of some band: they follow each other without a gap.
    const RowRange band = cells.band();
    std::array<int, 2> bounds = {band.count() > 0 ? band.first : kRows + 1, band.count() > 0 ? -band.last : 0};
    MPI_Allreduce(MPI_IN_PLACE, bounds.data(), 2, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    const RowRange band_rows{bounds[0], -bounds[1]};
    const RowRange held = cells.held();
    Grid grid(held.first, held.last, kCols, kRows);
    for (int r = held.first; r <= held.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const double computed = cells.Owner(r, c) == rank_ ? Value(r, c) : -1.0;
        grid(r, c) = !cells.band().contains(r) ? -2.0 : cells.InDomainCell(r, c) ? computed : shared(r, c);
      }
    }
    // Process 0 keeps the areas of its band and halo (its first row when it computes no
    // cell), as every process. Alone it weighs the rows it holds with their areas and the
    // others with 1, as before any decomposition; in a decomposed run a cell weighs with
    // the area of its owner, nodata outside the domain.
    const RowRange kept = rank_ != 0 ? cells.held() : band.count() > 0 ? WithHaloRows(band, kRows) : RowRange{1, 1};
    Grid own_weights(kept.first, kept.last, kCols, kRows);
    for (int r = kept.first; r <= kept.last; ++r) {
      for (int c = 1; c <= kCols; ++c) own_weights(r, c) = Weight(r, c);
    }
    Grid whole(1, kRows, kCols, kRows);
    Grid whole_weights(1, kRows, kCols, kRows);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        whole(r, c) = cells.InDomainCell(r, c) ? Value(r, c) : shared(r, c);
        whole_weights(r, c) = size_ == 1 ? (kept.contains(r) ? Weight(r, c) : 1.0)
                              : cells.InDomainCell(r, c) ? Weight(r, c)
                                                         : N;
      }
      if (!band_rows.contains(r)) outside(r, whole.view().row(r));
    }
    for (const Form& form : Forms()) {
      SCOPED_TRACE(std::string(domain.what) + ", " + form.what);
      object_.set_rel_cell_area(std::as_const(own_weights).view());
      WriteGridFileOfBands(object_, form.name, std::as_const(grid).view(), form.switches, outside);
      if (rank_ != 0) continue;
      object_.set_rel_cell_area(std::as_const(whole_weights).view());
      EXPECT_TRUE(test::ReadFile(path_ + form.name) == OneProcessFile(whole, form));
    }
    for (const bool doubles : {true, false}) {
      SCOPED_TRACE(std::string(domain.what) + (doubles ? ", netCDF doubles" : ", netCDF floats"));
      const std::string name = "bands" + std::to_string(n++) + ".asc";
      WriteGridFileOfBands(object_, name, std::as_const(grid).view(), {.doubles = doubles, .netcdf = true}, outside);
      if (rank_ != 0) continue;
      std::filesystem::create_directories(path_ + "one");
      NetCDFGridWriter one(log_);
      one.WriteGrid(std::as_const(whole).view(), object_.geometry(), doubles, path_ + "one/" + name);
      EXPECT_EQ(test::NetCDFDump(path_ + name + ".nc"), test::NetCDFDump(path_ + "one/" + name + ".nc"));
    }
  }
  const test::CellLayout cells(rank_, size_, kRows, kCols, Domains().front().in_domain);
  Decompose(cells);
  const Grid grid = ComputedGrid(cells);
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.what);
    int code = 0;
    try {
      WriteGridFileOfBands(object_, std::string("missing/") + form.name, grid.view(), form.switches, outside);
    } catch (const ErrorCode& error) {
      code = error.code;
    }
    EXPECT_EQ(code, kOutputOrNetCDFError);
  }
}

TEST_F(GridFilesMpiTest, FolderThatCannotBeWrittenFailsOnEveryProcess) {
  const test::CellLayout cells(rank_, size_, kRows, kCols, Domains().front().in_domain);
  Decompose(cells);
  const Grid grid = ComputedGrid(cells);
  // In pieces of one cell process 0 must still take every piece after the failure, or the
  // others wait for ever.
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.what);
    console_.str("");
    const std::string name = std::string("missing/") + form.name;
    EXPECT_EQ(Write(name, grid.view(), form.switches, false, 1), kOutputOrNetCDFError);
    if (rank_ == 0) {
      const std::string entry = "error creating " + path_ + name + " for writing in " +
                                (form.switches.ascii ? "text" : "binary") + " mode. (No such file or directory)";
      EXPECT_NE(console_.str().find(entry), std::string::npos) << console_.str();
    }
  }
}

}  // namespace
}  // namespace tolvo
