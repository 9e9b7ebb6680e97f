// Grid files of a decomposed run under 1, 2 and 3 processes, written by every process from
// its own rows with no process holding the whole grid: each is byte for byte the file that
// the one-process writer makes from the whole grid (built here by hand), the header's
// statistics included, also where a process computes no cell; a folder that cannot be
// written ends on every process in the one-process writer's code. netCDF grids written by
// all processes together hold the header and values of the one-process file. A whole grid
// that process 0 writes alone weighs its statistics with the areas of every row.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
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
