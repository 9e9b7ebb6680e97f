/*
 * Wraps the Grid and Stack constructors, which throw MatrixAllocationFailure when memory runs out,
 * so that a failure becomes a FATAL entry in the diagnostics log followed by RaiseError. The
 * log-holding AllocateGrid and AllocateStack functions do the catching, and the memory_handling
 * members delegate to them. Every failure goes through MatrixError, whose message depends on
 * whether one row was too long for a block, or else on which allocation stage failed and whether a
 * grid or a stack was being made.
 */
#include "framework/memory_handling.h"

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {
namespace {

// The catch branches of the Allocate functions end in this call and return no value, so they rely
// on it never returning, as [[noreturn]] declares.
[[noreturn]] void MatrixError(DiagnosticsLog& log, const MatrixAllocationFailure& failure, bool stack) {
  if (failure.too_long_rows) {
    log << "FATAL: too long matrix rows"
        << "[end-entry]";
  } else if (stack) {
    log << "FATAL: memory allocation error (" << failure.stage << ") in 3_d_matrix()"
        << "[end-entry]";
  } else {
    log << "FATAL: memory allocation error " << failure.stage << " in matrix()"
        << "[end-entry]";
  }
  RaiseError(kGeneralError);
}

}  // namespace

Grid AllocateGrid(DiagnosticsLog& log, int first_row, int last_row, int ncols, int total_rows) {
  try {
    return Grid(first_row, last_row, ncols, total_rows);
  } catch (const MatrixAllocationFailure& failure) {
    MatrixError(log, failure, false);
  }
}

Grid AllocateGrid(DiagnosticsLog& log, int first_row, int last_row, int ncols, int total_rows,
                  std::span<const ColumnRange> columns) {
  // An empty span means whole rows: the constructor that takes ranges would store nothing in rows
  // beyond the span's end, which for an empty span is every row.
  if (columns.empty()) return AllocateGrid(log, first_row, last_row, ncols, total_rows);
  try {
    return Grid(first_row, last_row, ncols, total_rows, columns);
  } catch (const MatrixAllocationFailure& failure) {
    MatrixError(log, failure, false);
  }
}

Stack AllocateStack(DiagnosticsLog& log, int first_row, int last_row, int last_col, int levels, int total_rows) {
  try {
    return Stack(first_row, last_row, last_col, levels, total_rows);
  } catch (const MatrixAllocationFailure& failure) {
    MatrixError(log, failure, true);
  }
}

Stack AllocateStack(DiagnosticsLog& log, int first_row, int last_row, int last_col, int levels, int total_rows,
                    std::span<const ColumnRange> columns) {
  if (columns.empty()) return AllocateStack(log, first_row, last_row, last_col, levels, total_rows);
  try {
    return Stack(first_row, last_row, last_col, levels, total_rows, columns);
  } catch (const MatrixAllocationFailure& failure) {
    MatrixError(log, failure, true);
  }
}

void RaiseMemoryError(DiagnosticsLog& log, std::string_view object_name, int code) {
  fatal(log, kMemoryErrorCode, "memory allocation error in ", std::string(object_name), " (", code);
}

Grid memory_handling::matrix(int first_row, int last_row, int /*first_col*/, int ncols, int total_rows) {
  return AllocateGrid(*log_, first_row, last_row, ncols, total_rows);
}

void memory_handling::free_matrix(Grid& grid, int first_row, int last_row, int /*first_col*/, int ncols) {
  // The row length is checked before the empty test, so an ncols too long for one block is
  // reported as stage 1 with too_long_rows even when the grid was never allocated.
  if (!MatrixRowFits(ncols)) MatrixError(*log_, {1, true}, false);
  if (grid.empty()) return;
  // The bounds serve only this debug assert, and the void casts keep release builds free of
  // unused-parameter warnings; assigning an empty grid then releases its blocks through
  // MatrixBlockFree.
  assert(grid.rows().first == first_row && grid.rows().last == last_row && grid.ncols() == ncols);
  (void)first_row;
  (void)last_row;
  grid = Grid();
}

Stack memory_handling::three_d_matrix(int first_row, int last_row, int /*first_col*/, int last_col, int levels,
                                      int total_rows) {
  return AllocateStack(*log_, first_row, last_row, last_col, levels, total_rows);
}

// The row bounds are not checked; moving in an empty stack drops its blocks and row table.
void memory_handling::free_three_d_matrix(Stack& stack, int /*first_row*/, int /*last_row*/) { stack = Stack(); }

}  // namespace tolvo
