#pragma once
// Writing stacks (grids with levels 0..L in every cell, such as soil or snow layers).
//
// - netCDF: level l becomes time step l of one variable; writing the same stack again
//   under the same name appends further steps. WriteStackFile writes it on process 0 from
//   a whole stack; WriteDistributedStackFile has every process write its own cells.
// - ASCII stack (process 0, from a whole stack): twelve header lines, then one value a
//   line, cell after cell in row order, levels 0..L of a cell together.
// - binary stack (every process together, through MPI file access): the twelve-number
//   header (value 12 = L), then the values in the order of the ASCII form. Each process
//   writes its own cells straight into the shared file, a piece at a time (below), so the
//   stack is never gathered nor packed whole:
//   the decomposition gives every process one contiguous run of domain cells in row-major
//   order (the highest rank the first), and each process writes the cells from its first
//   own cell up to the first cell of another process, the cells outside the domain in
//   that stretch included; the highest rank starts at the first cell of the grid, process
//   0 goes on to the last. Without a decomposition, process 0 writes every cell.
//
// Every process calls WriteStackFile with the same name and switches. Failures write
// their "FATAL: " entry and raise on every process alike: 26 the file cannot be opened
// (or the netCDF library fails), 18 a write or the sizing of the file fails, 27 the file
// cannot be closed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/matrix.h"
#include "framework/netcdf_grid.h"

namespace tolvo {

class modelobject;
struct OutputFormats;

// Values of a grid or stack travel to process 0, and are packed, formatted and written, in
// pieces of at most this many numbers (and of one cell at least): 1 MiB of doubles, so
// that the buffers of the writers do not grow with the grid or with a band.
inline constexpr std::size_t kValuesPerOutputPiece = std::size_t{1} << 17;

// The work of modelobject::WriteStackFile; `name` is relative to the output directory
// unless it begins with "/" or "~".
void WriteStackFile(modelobject& object, std::string_view name, ConstStackView stack, int highest_level,
                    const OutputFormats& switches, std::size_t values_per_piece = kValuesPerOutputPiece);

// Collective, as WriteStackFile, for a stack that every process holds over its own rows
// only. In a decomposed run the ASCII form is written by process 0 while the others send
// their cells to it in file order, a stretch when process 0 asks for it, in pieces of at
// most `values_per_piece` values: no process ever holds the whole stack, nor process 0
// more than a piece of it. The cells outside the domain are nodata. The binary forms are
// written as by WriteStackFile. The netCDF form is written by all processes together, each
// a run of whole rows (SharedRowWrite), so that the file holds the values of the stack
// gathered to process 0.
void WriteDistributedStackFile(modelobject& object, std::string_view name, ConstStackView stack, int highest_level,
                               const OutputFormats& switches, std::size_t values_per_piece = kValuesPerOutputPiece);

// A stretch of consecutive cells of the file that one process writes: the index of its
// first cell in row-major order (0 for row 1, column 1) and its number of cells.
struct CellStretch {
  long long first_cell = 0;
  long long cell_count = 0;
};

// The cells a process writes into a binary stack, in file order. Rows `rows` are scanned
// column by column. In a row of `held` (the rows whose values and region values the
// process holds) a cell whose region value is `rank` is written and sets the flag, a cell
// outside the domain (region value nodata) is written while the flag is set, and a cell
// of another process clears the flag and is skipped; with an empty region grid every cell
// is the process's own. A row outside `held` is missing: all of it is written (as nodata)
// while the flag is set, and it leaves the flag as it is. The flag starts set on the
// process of the highest rank.
std::vector<CellStretch> StackCellsOfProcess(ConstGridView regions, RowRange held, RowRange rows, int ncols, int rank,
                                             bool highest_rank, double nodata);

// How the processes write one netCDF grid or stack together, each from its stretches,
// with one collective write a time step: every process writes whole rows, those whose
// first cell lies in one of its stretches, and a row whose first cell no stretch holds with
// the row before it (the first rows with the first row written). The cells of a process's
// stretches in rows another process writes go to that process; the cells of its rows that
// no stretch holds are nodata. Made by every process together.
class SharedRowWrite {
 public:
  SharedRowWrite(std::span<const CellStretch> own, int nrows, int ncols, int rank, int process_count);

  // The rows this process writes, whole rows of the grid.
  const SharedPart& part() const { return part_; }
  // Collective: level `level` of the rows this process writes, block after block, each in
  // column order: the cells of its stretches from value(r, c, level), those of other
  // processes as they give them, nodata elsewhere.
  void Fill(int level, const std::function<double(int, int, int)>& value, double nodata,
            std::span<double> values) const;

 private:
  std::optional<std::size_t> BlockOf(int r) const;

  std::vector<CellStretch> own_;
  int ncols_ = 0;
  SharedPart part_;
  std::vector<std::size_t> block_offsets_;
  std::size_t cell_count_ = 0;
  // Pieces of stretches (within one row each) sent to and received from every process,
  // by process and then in file order, with their cell counts and offsets by process.
  std::vector<CellStretch> send_pieces_;
  std::vector<int> send_counts_;
  std::vector<int> send_offsets_;
  std::vector<CellStretch> receive_pieces_;
  std::vector<int> receive_counts_;
  std::vector<int> receive_offsets_;
};

// A stretch of the file and the process that writes it.
struct RankedStretch {
  CellStretch cells;
  int rank = 0;
};

// Point to point: the stretches of every process, in file order, on process 0 (empty
// elsewhere). Each other process sends its list in one message, so that writing a file
// adds no collective call.
std::vector<RankedStretch> StretchesInFileOrder(std::span<const CellStretch> own, int rank, int process_count);

// The cells a piece of `values_per_piece` values holds, with `values_per_cell` values a
// cell: one at least.
long long CellsPerPiece(std::size_t values_per_piece, std::size_t values_per_cell);

// Calls visit(piece) for the pieces of at most `cells_per_piece` cells of a stretch, in file
// order; both ends of a transfer cut a stretch alike.
template <typename Visit>
void ForEachPiece(const CellStretch& stretch, long long cells_per_piece, Visit visit) {
  for (long long k = 0; k < stretch.cell_count; k += cells_per_piece) {
    visit(CellStretch{stretch.first_cell + k, std::min(cells_per_piece, stretch.cell_count - k)});
  }
}

// Point to point, so that process 0 takes the stretches of a file in file order without
// the others sending ahead of it: process 0 asks process `q` for its next stretch, and the
// other process waits for that request before it sends the stretch.
void AskForStretch(int q);
void AwaitStretchRequest();

}  // namespace tolvo
