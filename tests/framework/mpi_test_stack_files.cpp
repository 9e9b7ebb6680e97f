// Stack files under 1, 2 and 3 processes: a binary stack written by all processes
// together is the file one process writes (built here by hand), and reads back the same
// whether every process reads its own rows or process 0 reads and distributes them; a
// netCDF stack written by all processes together holds the header and values of the
// one-process file.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/grid_file_format.h"
#include "framework/modelobject.h"
#include "framework/netcdf_grid.h"
#include "framework/stack_reader.h"
#include "framework/stack_writer.h"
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
constexpr int kLevels = 2;
constexpr double N = kNodata;

// Rows 1 and 2 lie outside the domain, and so do a few cells at the edges of other rows.
bool InDomain(int r, int c) {
  if (r <= 2) return false;
  return !((r == 3 && c == 1) || (r == 4 && c == 10) || (r == 5 && c == 1) || (r == 7 && c >= 9));
}

// v(r, c, l): exact in binary32 and printed exactly by "%g".
double Value(int r, int c, int l) { return 100.0 * r + c + 0.25 * l; }
// What the file holds: the values of domain cells, nodata elsewhere.
double FileValue(int r, int c, int l) { return InDomain(r, c) ? Value(r, c, l) : N; }

class StackFilesMpiTest : public ::testing::Test {
 protected:
  StackFilesMpiTest() : rank_(WorldRank()), size_(WorldSize()), cells_(rank_, size_, kRows, kCols, InDomain) {
    object_.set_name("mpi_stacks");
    object_.set_geometry({kCols, kRows, 1000, 2000, 50, N});
    object_.set_strip(cells_.band());
    object_.set_domain_layout(&cells_.layout());
  }
  ~StackFilesMpiTest() override { MPI_Barrier(MPI_COMM_WORLD); }

  // The stack a process computes: its own cells hold v, cells outside the domain nodata,
  // and the cells of other processes a value no file may show.
  Stack ComputedStack() const {
    const RowRange held = cells_.held();
    Stack stack(held.first, held.last, kCols, kLevels, kRows);
    for (int r = held.first; r <= held.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        for (int l = 0; l <= kLevels; ++l) {
          stack(r, c, l) = !InDomain(r, c) ? N : cells_.Owner(r, c) == rank_ ? Value(r, c, l) : -1.0;
        }
      }
    }
    return stack;
  }

  template <typename T>
  static std::string ExpectedBinaryStack() {
    std::vector<T> numbers{kCols, kRows, 1000, 2000, 50, -9999, 0, 0, 0, 0, 0, kLevels};
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        for (int l = 0; l <= kLevels; ++l) numbers.push_back(static_cast<T>(FileValue(r, c, l)));
      }
    }
    return std::string(reinterpret_cast<const char*>(numbers.data()), numbers.size() * sizeof(T));
  }

  int Read(const std::string& name, Stack& target, bool whole, int* levels = nullptr) {
    try {
      const int n = ReadStack(object_.grid_input(), name, target, {.whole_on_process0 = whole});
      if (levels != nullptr) *levels = n;
    } catch (const ErrorCode& error) {
      return error.code;
    }
    return 0;
  }

  // Every cell of the rows (all cells, or only this process's own ones) holds the file's
  // values; with `others_nodata` the cells of other processes hold nodata.
  void ExpectFileValues(const Stack& stack, RowRange rows, bool own_only, bool others_nodata) {
    ASSERT_LE(stack.rows().first, rows.first);
    ASSERT_GE(stack.rows().last, rows.last);
    for (int r = rows.first; r <= rows.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const bool own = cells_.Owner(r, c) == rank_;
        for (int l = 0; l <= kLevels; ++l) {
          if (!own_only || own) {
            EXPECT_EQ(stack(r, c, l), FileValue(r, c, l)) << "rank " << rank_ << " cell " << r << "/" << c << "/" << l;
          } else if (others_nodata) {
            EXPECT_EQ(stack(r, c, l), N) << "rank " << rank_ << " cell " << r << "/" << c << "/" << l;
          }
        }
      }
    }
  }

  // Process 0 makes the folder of the files; every process learns its name.
  static std::string SharedFolder(int rank, std::unique_ptr<test::TempDir>& folder) {
    if (rank == 0) folder = std::make_unique<test::TempDir>();
    return TextOfProcess0(rank == 0 ? folder->path().string() : std::string()) + "/";
  }

  int rank_;
  int size_;
  test::CellLayout cells_;
  std::unique_ptr<test::TempDir> folder_;
  std::string path_ = SharedFolder(rank_, folder_);
  test::TempDir diagnostics_;  // this process's own folder for the diagnostics file
  std::ostringstream console_;
  DiagnosticsLog log_{diagnostics_.file("diag.xml"), 0, console_};
  modelobject object_{log_, "control.txt", {}, path_, path_};
};

TEST_F(StackFilesMpiTest, BinaryStackWrittenTogetherIsTheOneProcessFile) {
  const Stack stack = ComputedStack();
  // Each process writes its stretch in pieces of two cells, ending within rows.
  WriteStackFile(object_, "s2.dbl", stack.view(), kLevels, {.doubles = true}, 2 * (kLevels + 1));
  object_.WriteStackFile("s.dbl", stack.view(), kLevels, false, true, false);
  object_.WriteStackFile("s.flt", stack.view(), kLevels, false, false, false);
  if (rank_ == 0) {
    EXPECT_TRUE(test::ReadFile(path_ + "s2.dbl") == ExpectedBinaryStack<double>());
    EXPECT_TRUE(test::ReadFile(path_ + "s.dbl") == ExpectedBinaryStack<double>());
    EXPECT_TRUE(test::ReadFile(path_ + "s.flt") == ExpectedBinaryStack<float>());
  }

  // Every process reads its own rows directly.
  Stack direct;
  int levels = -1;
  ASSERT_EQ(Read("s.dbl", direct, false, &levels), 0);
  EXPECT_EQ(levels, kLevels);
  EXPECT_EQ(direct.rows().first, cells_.band().first);
  EXPECT_EQ(direct.rows().last, cells_.band().last);
  ExpectFileValues(direct, cells_.band(), false, false);

  // Process 0 reads the whole stack, keeps every row and sends the others their cells.
  Stack whole;
  ASSERT_EQ(Read("s.flt", whole, true), 0);
  if (rank_ == 0) {
    ExpectFileValues(whole, {1, kRows}, false, false);
  } else {
    ExpectFileValues(whole, cells_.band(), true, true);
  }
}

TEST_F(StackFilesMpiTest, AsciiStackIsWrittenByProcessZeroAndDistributed) {
  // Process 0 writes from a whole stack (gathered before, here made whole).
  Stack gathered;
  if (rank_ == 0) {
    gathered = Stack(1, kRows, kCols, kLevels, kRows);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        for (int l = 0; l <= kLevels; ++l) gathered(r, c, l) = FileValue(r, c, l);
      }
    }
  }
  object_.WriteStackFile("s.stk", gathered.view(), kLevels, true, false, false);
  Stack read;
  ASSERT_EQ(Read("s.stk", read, false), 0);
  EXPECT_EQ(read.rows().first, cells_.band().first);
  EXPECT_EQ(read.rows().last, cells_.band().last);
  ExpectFileValues(read, cells_.band(), true, rank_ != 0);
}

// A model that reaches only the domain's columns of each row reads a stack into them alone:
// each row of the band stores the columns asked for (none in a row outside the domain), the
// own cells hold the file's values, and so do the other cells kept, except where process 0
// sent an ASCII stack's cells to their owners (nodata there, as in whole rows).
TEST_F(StackFilesMpiTest, AStackReadForTheDomainColumnsStoresThoseAlone) {
  const Stack stack = ComputedStack();
  WriteDistributedStackFile(object_, "d.stk", stack.view(), kLevels, {.ascii = true});
  object_.WriteStackFile("d.dbl", stack.view(), kLevels, false, true, false);
  object_.WriteStackFile("d.flt", stack.view(), kLevels, false, false, false);
  // The first and last domain column of every row (InDomain above), by row from row 0.
  const std::vector<ColumnRange> columns{{}, {}, {}, {2, 10}, {1, 9}, {2, 10}, {1, 10}, {1, 8}};
  for (const std::string name : {"d.stk", "d.dbl", "d.flt"}) {
    SCOPED_TRACE(name);
    const bool ascii = name == "d.stk";
    Stack read;
    int levels = -1;
    try {
      levels = ReadStack(object_.grid_input(), name, read, {.columns = columns});
    } catch (const ErrorCode& error) {
      FAIL() << "error " << error.code;
    }
    EXPECT_EQ(levels, kLevels);
    const RowRange band = cells_.band();
    // A process that stopped here would leave the others in the next read.
    const bool rows_match = read.rows().first == band.first && read.rows().last == band.last;
    EXPECT_TRUE(rows_match) << "rows " << read.rows().first << " to " << read.rows().last;
    if (!rows_match) continue;
    const ConstStackView view = std::as_const(read).view();
    for (int r = band.first; r <= band.last; ++r) {
      const ColumnRange kept = columns[static_cast<std::size_t>(r)];
      EXPECT_EQ(view.stored_columns(r), kept) << "row " << r;
      for (int c = kept.first; c <= kept.last; ++c) {
        const bool sent_away = ascii && rank_ != 0 && cells_.Owner(r, c) != rank_;
        for (int l = 0; l <= kLevels; ++l) {
          EXPECT_EQ(view(r, c, l), sent_away ? N : FileValue(r, c, l)) << "rank " << rank_ << " cell " << r << "/" << c;
        }
      }
    }
  }
}

TEST_F(StackFilesMpiTest, AsciiStackFromTheOwnCellsOfEveryProcessIsTheOneProcessFile) {
  // Each process holds only its rows, with its own cells computed: no process gathers the
  // stack, yet the file is the one a single process writes.
  // Process 0 takes each stretch a cell at a time (fewer values than a cell has), two cells
  // at a time (pieces ending within rows) and whole.
  const Stack stack = ComputedStack();
  const std::size_t pieces[] = {1, 2 * (kLevels + 1), kValuesPerOutputPiece};
  for (const std::size_t piece : pieces) {
    WriteDistributedStackFile(object_, "own" + std::to_string(piece) + ".stk", stack.view(), kLevels, {.ascii = true},
                              piece);
  }
  if (rank_ != 0) return;
  // The one-process file, built by hand: twelve header lines, then one value a line ("%g").
  std::string expected;
  const auto line = [&](const char* key, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%s%g\n", key, *key != 0 ? "\t" : "", value);
    expected += text;
  };
  line("stack_ncols", kCols);
  line("nrows", kRows);
  line("xll", 1000);
  line("yll", 2000);
  line("cs", 50);
  line("nodata", N);
  for (const char* key : {"cnt", "min", "max", "sum", "average"}) line(key, 0);
  line("numlevels", kLevels);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      for (int l = 0; l <= kLevels; ++l) line("", FileValue(r, c, l));
    }
  }
  for (const std::size_t piece : pieces) {
    EXPECT_EQ(test::ReadFile(path_ + "own" + std::to_string(piece) + ".stk"), expected) << "pieces of " << piece;
  }
}

// The rows each process writes into a netCDF file that all write together: whole rows,
// every row by exactly one process, in one run of rows (one collective write a time step),
// holding the values of the cells' owners, which other processes send, and nodata where
// no process has a cell.
TEST(SharedRowWriteMpiTest, EveryRowIsWrittenOnceWithTheValuesOfItsOwners) {
  const int rank = WorldRank();
  const int size = WorldSize();
  constexpr int kCells = kRows * kCols;
  // The owner of cell k (row-major from 0), -1 for none.
  struct Case {
    const char* what;
    std::function<int(int)> owner;
  };
  const std::vector<Case> cases{
      {"runs of cells that split rows", [&](int k) { return k * size / kCells; }},
      {"first and last rows held by none",
       [&](int k) { return k < kCols || k >= kCells - kCols ? -1 : size - 1 - (k - kCols) * size / (kCells - 2 * kCols); }},
      {"two cells of one row", [&](int k) { return k == 3 * kCols + 2 ? size - 1 : k == 3 * kCols + 7 ? 0 : -1; }},
  };
  for (const Case& layout : cases) {
    SCOPED_TRACE(layout.what);
    std::vector<CellStretch> own;
    for (int k = 0; k < kCells; ++k) {
      if (layout.owner(k) != rank) continue;
      if (!own.empty() && own.back().first_cell + own.back().cell_count == k) {
        ++own.back().cell_count;
      } else {
        own.push_back({k, 1});
      }
    }
    const SharedRowWrite rows(own, kRows, kCols, rank, size);
    EXPECT_EQ(rows.part().n_calls, 1);
    std::vector<int> writes(kRows + 1, 0);
    std::size_t cells = 0;
    for (const GridBlock& block : rows.part().blocks) {
      EXPECT_EQ(block.first_col, 1);
      EXPECT_EQ(block.col_count, kCols);
      for (int r = block.first_row; r < block.first_row + block.row_count; ++r) ++writes[static_cast<std::size_t>(r)];
      cells += block.cell_count();
    }
    MPI_Allreduce(MPI_IN_PLACE, writes.data(), kRows + 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    for (int r = 1; r <= kRows; ++r) EXPECT_EQ(writes[static_cast<std::size_t>(r)], 1) << "row " << r;

    // Only a process's own cells are asked for.
    const std::function<double(int, int, int)> value = [&](int r, int c, int l) {
      EXPECT_EQ(layout.owner((r - 1) * kCols + (c - 1)), rank) << "cell " << r << "/" << c;
      return Value(r, c, l);
    };
    std::vector<double> values(cells);
    rows.Fill(kLevels, value, N, values);
    std::size_t k = 0;
    for (const GridBlock& block : rows.part().blocks) {
      for (int c = 1; c <= kCols; ++c) {
        for (int r = block.first_row; r < block.first_row + block.row_count; ++r, ++k) {
          const bool owned = layout.owner((r - 1) * kCols + (c - 1)) >= 0;
          EXPECT_EQ(values[k], owned ? Value(r, c, kLevels) : N) << "rank " << rank << " cell " << r << "/" << c;
        }
      }
    }
  }
}

TEST_F(StackFilesMpiTest, NetCDFStackFromTheOwnCellsOfEveryProcessIsTheOneProcessFile) {
  // Two writes of the stack append its levels twice; process 0 writes the same from the
  // whole stack made by hand.
  const Stack stack = ComputedStack();
  for (const bool doubles : {true, false}) {
    SCOPED_TRACE(doubles ? "doubles" : "floats");
    const std::string name = doubles ? "own_d.stk" : "own_f.stk";
    for (int k = 0; k < 2; ++k) {
      WriteDistributedStackFile(object_, name, stack.view(), kLevels, {.doubles = doubles, .netcdf = true});
    }
    if (rank_ != 0) continue;
    Stack whole(1, kRows, kCols, kLevels, kRows);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        for (int l = 0; l <= kLevels; ++l) whole(r, c, l) = FileValue(r, c, l);
      }
    }
    // The same name in another folder: the name gives the variable.
    std::filesystem::create_directories(path_ + "one");
    NetCDFGridWriter one(log_);
    for (int k = 0; k < 2; ++k) {
      one.WriteStack(std::as_const(whole).view(), kLevels, object_.geometry(), doubles, path_ + "one/" + name);
    }
    const std::string dump = test::NetCDFDump(path_ + name + ".nc");
    EXPECT_NE(dump.find("t = UNLIMITED ; // (6 currently)"), std::string::npos) << dump;
    EXPECT_EQ(dump, test::NetCDFDump(path_ + "one/" + name + ".nc"));
  }
}

TEST_F(StackFilesMpiTest, ShortFileFailsOnEveryProcess) {
  // The last value of the southern row is missing: only process 0 reads a short row, and
  // every process fails with it instead of going on with part of the stack.
  if (rank_ == 0) {
    std::string bytes = ExpectedBinaryStack<double>();
    bytes.resize(bytes.size() - sizeof(double));
    test::WriteFile(path_ + "short.dbl", bytes);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  Stack stack;
  EXPECT_EQ(Read("short.dbl", stack, false), kGridReadError);
  if (rank_ == 0) {
    EXPECT_NE(console_.str().find("short.dblat row 7"), std::string::npos) << console_.str();
  }
}

}  // namespace
}  // namespace tolvo
