#pragma once
// The values of an ASCII or binary grid file, read row after row in file order after its
// header, so that a reader needs no more of the grid at once than the rows it keeps.
//
// Failures write their "FATAL: " entry and raise 22: a value that is no number or is
// missing (the entry names the row and column), more values than the header declares
// (the line with a value too many, or the first word beyond the last row), a binary row
// that the file does not hold whole.

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/grid_file_format.h"

namespace tolvo {

// The entry and error of a binary grid shorter than its header declares.
[[noreturn]] void ShortBinaryGrid(DiagnosticsLog& log, const std::string& path);

// A line of an ASCII grid's values: where it is, the grid row of its first value and the
// count of values on it.
struct ValueLine {
  long long line = 0;
  int row = 0;
  int values = 0;
};

// The values of an ASCII grid after its header, read row after row in file order.
class AsciiGridRows {
 public:
  AsciiGridRows(DiagnosticsLog& log, std::FILE* file, const std::string& path, int ncols);
  // Row r (columns 1..ncols of `row`, which spans columns 0..ncols); rows come in order.
  void Read(int r, std::span<double> row);
  // After the last row: anything more in the file is refused. A row with a value too many
  // has shifted every later value by one cell, and an extra row would be passed over.
  void Finish(int nrows);

 private:
  void CountValue(long long line, int r);

  DiagnosticsLog& log_;
  const std::string& path_;
  int ncols_;
  AsciiScanner scanner_;
  ValueLine long_line_;
  ValueLine current_;
};

// The values of a binary grid of numbers of type T, read row after row in file order.
template <typename T>
class BinaryGridRows {
 public:
  BinaryGridRows(DiagnosticsLog& log, std::FILE* file, const std::string& path, int ncols)
      : log_(log), file_(file), path_(path), ncols_(static_cast<std::size_t>(ncols)),
        buffer_(std::is_same_v<T, double> ? 0 : ncols_) {
    if (std::fseek(file, GridRowOffset(1, ncols, sizeof(T)), SEEK_SET) != 0) ShortBinaryGrid(log, path);
  }

  // The next row (columns 1..ncols of `row`).
  void Read(int, std::span<double> row) {
    const std::span<double> values = row.subspan(1);
    if constexpr (std::is_same_v<T, double>) {
      if (std::fread(values.data(), sizeof(double), ncols_, file_) != ncols_) ShortBinaryGrid(log_, path_);
    } else {
      if (std::fread(buffer_.data(), sizeof(T), ncols_, file_) != ncols_) ShortBinaryGrid(log_, path_);
      std::copy(buffer_.begin(), buffer_.end(), values.begin());
    }
  }

  // Nothing to check after the last row: the file's size was checked against its header.
  void Finish(int) {}

 private:
  DiagnosticsLog& log_;
  std::FILE* file_;
  const std::string& path_;
  std::size_t ncols_;
  std::vector<T> buffer_;
};

// The rows of a grid file that is read row by row: ASCII and binary grids.
using GridFileRows = std::variant<AsciiGridRows, BinaryGridRows<double>, BinaryGridRows<float>>;

// Whether a grid file of the format is read row by row (ASCII and binary grids), rather
// than decoded and resampled whole (GIF and netCDF).
bool ReadByRows(GridFileFormat format);

// The rows of an open ASCII or binary grid file whose header has been read, from the first.
GridFileRows GridRowsOf(DiagnosticsLog& log, std::FILE* file, const std::string& path, GridFileFormat format,
                        int ncols);

}  // namespace tolvo
