#pragma once
// Writing result grids to files: netCDF, ASCII, or binary with 32-bit or 64-bit values.
//
// A grid is written by the process that holds it (process 0 after a gather); rows the
// view does not hold are written as nodata. Binary files carry in values 7 to 12 of their
// header the count, minimum, maximum, sum, mean and standard deviation of the values,
// gathered with the model object's running statistic while the rows are written:
// - in a row with zone cells, the columns between its first and last zone column count,
//   each with its "RelCellArea" weight when the object has that grid, else with weight 1;
// - in a row without zone cells (or when no zone ranking is known) every column counts
//   with weight 1;
// - only values above nodata + 1 count.
//
// Every failure writes its "FATAL: " entry and raises: 26 the file cannot be created (or
// the netCDF library fails), 18 a write falls short (`WriteError`), 27 the file cannot be
// closed. No failed write ever returns as if the file were complete.
//
// The file and buffered-text helpers below are shared with the stack writer.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "framework/file_handle.h"
#include "framework/grid_distribution.h"
#include "framework/matrix.h"
#include "framework/netcdf_grid.h"
#include "framework/stack_writer.h"

namespace tolvo {

class KeptOutputFiles;
class modelobject;
struct OutputFormats;
struct RunContext;

// The form of an output file, chosen from the object's switches: netCDF decides alone,
// else ASCII, else binary with 64-bit values when doubles is set, else 32-bit.
// (The netCDF form stores doubles or floats as the doubles switch says.)
enum class OutputForm { NetCdf, Ascii, DoubleBinary, FloatBinary };
OutputForm ChooseOutputForm(const OutputFormats& switches);

// The work of modelobject::WriteGridFile and WriteGridFileInRange. `name` is relative to
// the object's output directory unless it begins with "/" or "~". The in-range variant
// sets the cells outside each row's zone-column range to nodata in `grid` before the
// ASCII or binary form writes them; its netCDF form writes the grid as it is.
void WriteGridFile(modelobject& object, std::string_view name, ConstGridView grid, const OutputFormats& switches);
void WriteGridFileInRange(modelobject& object, std::string_view name, GridView grid, const OutputFormats& switches);

// Collective, for a decomposed run (a domain layout with its region grid): writes the
// ASCII or binary form of a grid that every process holds over its own rows only, so that
// no process holds the whole grid. A cell takes the value of the process that computes it
// ("MPIRegions"), every other cell is nodata (with `in_range` also the cells outside their
// row's zone columns): the file byte for byte that a single process writes from the grid
// gathered to it, header statistics included. The binary forms are written by all
// processes together at their cells' offsets; the statistics are counted in file order
// by handing them from process to process, and process 0 writes the header. The ASCII
// form is formatted by each process for its own cells and written by process 0 in file
// order, each process sending a stretch when process 0 asks for it. Both forms pack or
// format and send a stretch in pieces of at most `values_per_piece` cells, so that no
// buffer grows with the grid or with a band. The netCDF form is written by all processes
// together, each the cells of its stretches, with the values of the grid gathered to
// process 0 (and, as there, without cutting to the zone columns). Failures end on every
// process with the code of the one-process writer.
void WriteGridFileOfProcesses(modelobject& object, std::string_view name, ConstGridView own_rows,
                              const OutputFormats& switches, bool in_range,
                              std::size_t values_per_piece = kValuesPerOutputPiece);

// One row of a grid that WriteGridFileByRows writes: its values and the weights of its
// cells in the header statistics, both over columns 0..ncols; without weights every cell
// counts with weight 1. A netCDF file stores the latitudes and longitudes of the row
// where the run has coordinate grids (empty: nodata).
struct GridFileRow {
  std::span<const double> values;
  std::span<const double> weights;
  std::span<const double> latitude;
  std::span<const double> longitude;
};

// The calling process alone: writes a grid that `row(r)` hands over a row at a time, rows 1
// to nrows in file order, byte for byte as WriteGridFile writes the grid held whole with
// those weights as the object's "RelCellArea" (every row counts into the statistics). The
// ASCII and binary forms hold no more than a row, the netCDF form the rows of one chunk
// of the file (NetCDFGridWriter::WriteGridByRows).
void WriteGridFileByRows(modelobject& object, std::string_view name, const OutputFormats& switches,
                         const std::function<GridFileRow(int)>& row);

// Collective: process 0 writes a grid that every process holds over the rows of its band
// (`held` holds them at least), the file that WriteGridFile wrote from the grid held whole
// on process 0 after GatherGrid, with WholeGridWeights: a cell that a process computes has
// that process's value, every other cell of a band row the value of the lowest rank whose
// band holds the row, and a row of no band is made by `outside_bands(r, row)` on process 0
// (columns 0..ncols, nodata on entry). The header statistics weigh each cell with the
// "RelCellArea" of the process computing it (nodata elsewhere, which counts as 1), or
// with process 0's weights when it holds them for every row. The band rows travel to
// process 0 one at a time, each process sending its rows in order, and no process holds
// the grid whole. A failure on process 0 still takes every row, and all processes end
// with its error code.
void WriteGridFileOfBands(modelobject& object, std::string_view name, ConstGridView held, const OutputFormats& switches,
                          const std::function<void(int, std::span<double>)>& outside_bands);

// Collective, for the whole grids process 0 writes with WriteGridFile in a decomposed run
// (a grid gathered to it, or one it holds whole): process 0 holds the object's
// "RelCellArea" weights over its own rows and halo only, so while this lives it weighs
// the header statistics with the weights of every cell, those of the other processes'
// cells gathered to it for the time being. The weights are the ones every process holds
// of its own cells, so the statistics equal those of weights held whole. Nothing is
// gathered when process 0 holds every row of the weights, or with one process.
class WholeGridWeights {
 public:
  explicit WholeGridWeights(modelobject& object);
  ~WholeGridWeights();
  WholeGridWeights(const WholeGridWeights&) = delete;
  WholeGridWeights& operator=(const WholeGridWeights&) = delete;

 private:
  modelobject& object_;
  ConstGridView held_;  // the object's weights as this process holds them
  WholeOnProcess0 whole_;
};

// Row r of a grid as a grid file shows it (columns 0..ncols): its values where the grid
// stores them, nodata where a grid made with column ranges stores nothing and in a row it
// does not hold; an empty span for an empty grid. `scratch` holds the row where the grid
// does not store it whole, until the next call with it.
std::span<const double> FileRow(ConstGridView grid, int r, double nodata, std::vector<double>& scratch);

// The latitude and longitude grids of the grid table ("latitude", "longitude") that a new
// netCDF file stores; empty views where the table has none.
NetCDFGridWriter::CoordinateGrids CoordinateGridsOf(const RunContext& run);

// The system's text for an errno value ("No space left on device"); "reason unknown" for 0.
std::string SystemReason(int error);

// A value as printf's "%g" prints it.
std::size_t FormatG(double value, char* out);
inline constexpr std::size_t kFormatGMaxChars = 32;

// A value in "%g"'s form with the fewest significant digits, six at least, that read back
// as the same double: for the corners and the cell size of grid headers, which map
// coordinates (a corner at 3500003 m) need exactly and which a later run compares with its
// zone grid's. Where six digits are enough the text is "%g"'s.
std::size_t FormatGExact(double value, char* out);

// An output file of the writers: every write, flush and close is checked. Text is
// gathered in a buffer and written in large pieces. A file that cannot be created names
// the system's reason (26). A short write (a full disk) logs "FATAL: cannot write <path>:
// <reason>", removes the incomplete file and ends in `WriteError` (18); a failed close in
// "FATAL: error closing <path>" (27). A file the run rewrites at every step stays open
// between its writes (kept_output_files.h): closing it then flushes it and cuts it to the
// length just written.
class OutputFile {
 public:
  // Opens `path` with the fopen mode; on failure logs "FATAL: " + failure_text and raises 26.
  OutputFile(modelobject& object, std::string path, const char* mode, const std::string& failure_text);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, std::size_t size, std::size_t count);
  void Seek(long offset);
  // Buffered text.
  void Text(std::string_view text);
  void Char(char c) {
    if (text_.size() + 1 > kTextFlushBytes) FlushText();
    text_.push_back(c);
  }
  void NumberG(double value);
  // A number that reads back exactly (FormatGExact).
  void NumberGExact(double value);
  // Writes pending text, flushes and closes the file.
  void Close();
  const std::string& path() const { return path_; }

 private:
  static constexpr std::size_t kTextFlushBytes = std::size_t{1} << 20;
  void FlushText();
  [[noreturn]] void WriteFailed();

  modelobject* object_;
  std::string path_;
  // The stream written: the run's kept file of the path (owned by the keeper) or a file
  // of its own.
  KeptOutputFiles* keeper_ = nullptr;
  FilePtr owned_;
  std::FILE* stream_ = nullptr;
  // The write position and the end of what was written, in bytes from the start.
  long position_ = 0;
  long end_ = 0;
  std::string text_;
};

}  // namespace tolvo
