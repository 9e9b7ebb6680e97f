#include "framework/grid_reader.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/file_handle.h"
#include "framework/gif_grid.h"
#include "framework/grid_distribution.h"
#include "framework/grid_file_rows.h"
#include "framework/grid_table.h"
#include "framework/memory_handling.h"
#include "framework/netcdf_grid.h"
#include "framework/row_block_scatter.h"
#include "framework/signals.h"
#include "framework/zone_cells.h"

namespace tolvo {
namespace {

// What process 0 learns about the file and hands to the others.
struct OpenedGrid {
  FilePtr file;
  std::string path;  // the file as opened; the whole "file<variable>step" name for netCDF
  GridFileFormat format = GridFileFormat::Ascii;
  bool parallel = false;  // every process reads its own rows
  bool streamed = false;  // process 0 reads row by row and sends each block of rows on at once
};

// Runs a step of the reading process and gives every process of a shared read its
// outcome: a failure on process 0 is raised with the same code on every process, so that
// none is left waiting in a collective call that process 0 no longer makes.
template <typename Step>
void OnReaderAgreed(int rank, bool local, Step&& step) {
  if (local) {
    step();
    return;
  }
  decide_on_process_zero(rank, std::forward<Step>(step));
}

// Runs a step on every process of a shared read; a failure on any process is raised on
// all of them. Process 0, which alone writes the log, names the process that failed when
// the failure was not its own.
template <typename Step>
void OnEveryProcessAgreed(DiagnosticsLog& log, const std::string& path, bool local, Step&& step) {
  if (local) {
    step();
    return;
  }
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  struct {
    int code;
    int rank;
  } mine{0, rank}, worst{0, 0};
  try {
    step();
  } catch (const ErrorCode& error) {
    mine.code = error.code;
  }
  MPI_Allreduce(&mine, &worst, 1, MPI_2INT, MPI_MAXLOC, MPI_COMM_WORLD);
  if (worst.code == 0) return;
  if (mine.code == 0) {
    log << "FATAL: error reading grid " << path << ": process " << worst.rank << " failed with code " << worst.code
        << "[end-entry]";
  }
  RaiseError(worst.code);
}

// A matrix for rows of the grid read from `path`, its rows found by their row of the
// grid (storing `columns` of each row where given), or, as scratch, rows 1..n of the
// model's width that hold rows of the grid while it is read. Failing, it names the grid
// and the bytes it asked for, and raises the memory error.
Grid AllocateGridRows(const GridInput& input, RowRange rows, const std::string& path, bool scratch = false,
                      std::span<const ColumnRange> columns = {}) {
  const GridGeometry& model = input.run.geometry;
  try {
    if (!columns.empty()) return Grid(rows.first, rows.last, model.ncols, model.nrows, columns);
    return Grid(rows.first, rows.last, model.ncols, scratch ? rows.last : model.nrows);
  } catch (const MatrixAllocationFailure&) {
    const double bytes = static_cast<double>(std::max(rows.count(), 0)) * (static_cast<double>(model.ncols) + 1) *
                         static_cast<double>(sizeof(double));
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", bytes);
    fatal(input.run.log(), kMemoryErrorCode, "memory allocation error in ", input.reader_name, " (", text,
          " bytes asked for rows ", rows.first, " to ", rows.last, " of ", model.ncols, " columns of grid ", path, ")");
  }
}

// Whether the grid stores a range of columns per row rather than whole rows.
bool StoresColumnRanges(ConstGridView grid) { return grid.stored_table() != nullptr; }

// Row r of the file, read whole (columns 0..ncols), into the cells of row r that the grid
// stores.
void KeepStoredCells(std::span<const double> row, GridView grid, int r) {
  const ColumnRange stored = grid.stored_columns(r);
  if (stored.empty()) return;
  const auto first = static_cast<std::ptrdiff_t>(stored.first);
  std::copy(row.begin() + first, row.begin() + stored.last + 1, grid.row(r).begin() + first);
}

// --- values that no grid may hold ------------------------------------------------------

struct UnusableCell {
  int row;
  int col;
  double value;
};

// The first cell of the rows, in row order, whose value is neither a usable number nor
// the file's nodata value.
std::optional<UnusableCell> FirstUnusableInRow(std::span<const double> row, int r, double file_nodata) {
  for (std::size_t c = 1; c < row.size(); ++c) {
    if (!UsableFileValue(row[c], file_nodata)) return UnusableCell{r, static_cast<int>(c), row[c]};
  }
  return std::nullopt;
}

std::optional<UnusableCell> FirstUnusableCell(ConstGridView grid, RowRange rows, double file_nodata) {
  for (int r = rows.first; r <= rows.last; ++r) {
    if (std::optional<UnusableCell> cell = FirstUnusableInRow(grid.row(r), r, file_nodata)) return cell;
  }
  return std::nullopt;
}

[[noreturn]] void UnusableValueError(DiagnosticsLog& log, const std::string& path, const UnusableCell& cell,
                                     double file_nodata) {
  fatal(log, kGridReadError, "error reading grid ", path, " in row ", cell.row, ", col ", cell.col, ": ", cell.value,
        " is no usable value (expected a finite number of magnitude at most ", kLargestGridValue,
        ", or the nodata value ", file_nodata, " of the file)");
}

// After a parallel read every process has checked the rows it read (`cell`: the first
// unusable cell among them); all of them fail with the first unusable cell of the grid,
// whichever process read it.
void CheckValuesParallel(const RunContext& run, const std::string& path, const std::optional<UnusableCell>& cell,
                         int ncols, double file_nodata) {
  long long mine = LLONG_MAX;
  double value = 0;
  if (cell) {
    mine = (static_cast<long long>(cell->row) - 1) * ncols + (cell->col - 1);
    value = cell->value;
  }
  long long first = LLONG_MAX;
  MPI_Allreduce(&mine, &first, 1, MPI_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
  if (first == LLONG_MAX) return;
  const int holder = mine == first ? run.rank : -1;
  int source = 0;
  MPI_Allreduce(&holder, &source, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Bcast(&value, 1, MPI_DOUBLE, source, MPI_COMM_WORLD);
  UnusableValueError(run.log(), path, {static_cast<int>(first / ncols) + 1, static_cast<int>(first % ncols) + 1, value},
                     file_nodata);
}

// --- opening, recognising, checking (the reading process) ---------------------------

FilePtr OpenWithRetries(DiagnosticsLog& log, const std::string& path) {
  for (int retries_left = kGridOpenTries - 1;; --retries_left) {
    if (FilePtr file{std::fopen(path.c_str(), "rb")}) return file;
    if (retries_left == 0) break;
    log << "FATAL: error opening " << path << ". Will try again in " << kGridRetryPauseMs
        << " ms... (retriesleft = " << retries_left << ")"
        << "[end-entry]";
    std::this_thread::sleep_for(std::chrono::milliseconds(kGridRetryPauseMs));
  }
  fatal(log, kGridOpenError, "still error opening ", path, " - no retry.");
}

GridFileFormat Recognise(DiagnosticsLog& log, std::FILE* file, const std::string& path) {
  std::array<std::byte, kRecognitionBytes> head{};
  const std::size_t got = std::fread(head.data(), 1, head.size(), file);
  const std::optional<GridFileFormat> format = RecogniseGridFile(std::span(head).first(got));
  if (!format) {
    fatal(log, kGridReadError, "could not recognise file format (neither ascii, nor single, double, or GIF) for ", path,
          ": ", UnrecognisedFileStart(std::span(head).first(got)));
  }
  std::rewind(file);
  return *format;
}

void ReadHeader(DiagnosticsLog& log, std::FILE* file, GridFileFormat format, const std::string& path,
                const GridGeometry& model, GridFileHeader& header) {
  switch (format) {
    case GridFileFormat::Ascii: {
      AsciiScanner scanner(file, 4096);
      if (const AsciiHeaderFault fault = ReadAsciiHeader(scanner, header.values); fault.value > 0) {
        fatal(log, kGridReadError, "error reading ascii value #", fault.value, " from ", path, ": ", fault.cause);
      }
      break;
    }
    case GridFileFormat::DoubleBinary:
      if (std::fread(header.values.data(), sizeof(double), kGridHeaderCount, file) !=
          static_cast<std::size_t>(kGridHeaderCount)) {
        fatal(log, kGridReadError, "error reading double value from the header of ", path);
      }
      break;
    case GridFileFormat::FloatBinary:
      for (int j = 1; j <= kGridHeaderCount; ++j) {
        float value = 0;
        if (std::fread(&value, sizeof value, 1, file) != 1) {
          fatal(log, kGridReadError, "error reading double value #", j, " from the header of ", path);
        }
        header.values[static_cast<std::size_t>(j - 1)] = value;
      }
      break;
    case GridFileFormat::Gif:
    case GridFileFormat::NetCdf:
      header.ncols() = model.ncols;
      header.nrows() = model.nrows;
      header.xllcorner() = model.xllcorner;
      header.yllcorner() = model.yllcorner;
      header.cellsize() = model.cellsize;
      header.nodata_value() = model.nodata_value;
      break;
  }
  header.xllcorner() = std::floor(header.xllcorner());
  header.yllcorner() = std::floor(header.yllcorner());
}

bool GeometryMatches(const GridFileHeader& header, const GridGeometry& model) {
  return std::floor(header.ncols()) == model.ncols && std::floor(header.nrows()) == model.nrows &&
         std::floor(model.xllcorner) == header.xllcorner() && std::floor(model.yllcorner) == header.yllcorner() &&
         header.cellsize() == model.cellsize && header.nodata_value() <= model.nodata_value;
}

void CloseChecked(DiagnosticsLog& log, FilePtr& file, const std::string& path) {
  if (!file) return;
  if (std::fclose(file.release()) != 0) {
    fatal(log, kGridCloseError, "error closing grid ", path);
  }
}

[[noreturn]] void GeometryError(const GridInput& input, FilePtr& file, const std::string& path,
                                const GridFileHeader& header) {
  input.run.log() << "FATAL: " << path << " has not the specified grid measures (in " << input.reader_name << ")!\n";
  LogGeometryComparison(input.run, path, header);
  input.run.log() << "[end-entry]";
  CloseChecked(input.run.log(), file, path);
  RaiseError(kGridGeometryError);
}

// A header that declares more cells than the file can hold is refused before memory is
// taken for them: a damaged or foreign header must not make the run ask for gigabytes.
void CheckFileSize(const RunContext& run, const OpenedGrid& opened) {
  const bool ascii = opened.format == GridFileFormat::Ascii;
  if (!ascii && opened.format != GridFileFormat::DoubleBinary && opened.format != GridFileFormat::FloatBinary) return;
  const std::optional<long long> file_bytes = RegularFileBytes(opened.file.get());
  if (!file_bytes) return;
  const GridGeometry& model = run.geometry;
  const double cells = static_cast<double>(model.ncols) * static_cast<double>(model.nrows);
  const RequiredFileBytes need =
      ascii ? RequiredAsciiBytes(cells) : RequiredBinaryBytes(cells, BinaryValueBytes(opened.format));
  if (need.HeldBy(*file_bytes)) return;
  const std::string declared = std::to_string(model.ncols) + " x " + std::to_string(model.nrows) + " cells" +
                               (ascii                                          ? std::string(" as ASCII numbers")
                                : opened.format == GridFileFormat::FloatBinary ? std::string(" of 4 bytes")
                                                                               : std::string(" of 8 bytes"));
  // A binary grid that is too short is refused with the entry of a short row.
  run.log() << (ascii ? "FATAL: error reading ascii grid " : "FATAL: error reading double grid ") << opened.path << ": "
            << FileSizeMismatch(declared, need, *file_bytes) << "[end-entry]";
  RaiseError(kGridReadError);
}

// Steps of process 0 before anything is shared: open, recognise, read and check the header.
OpenedGrid OpenAndCheck(const GridInput& input, std::string_view name, const GridReadOptions& options) {
  GridFileHeader& header = input.header;
  // A netCDF grid is named "file<variable>step": the file proper is opened here, the
  // whole name goes to the netCDF reader.
  const std::size_t angle = name.find('<', 1);
  const std::string_view file_name = angle == std::string_view::npos ? name : name.substr(0, angle);
  OpenedGrid opened;
  opened.path = PrefixPath(input.input_directory, file_name);
  opened.file = OpenWithRetries(input.run.log(), opened.path);
  opened.format = Recognise(input.run.log(), opened.file.get(), opened.path);
  if (options.log) {
    input.run.log() << "reading " << opened.path << " for " << input.reader_name << "..."
                    << "[end-entry]";
  }
  ReadHeader(input.run.log(), opened.file.get(), opened.format, opened.path, input.run.geometry, header);
  if (!GeometryMatches(header, input.run.geometry)) GeometryError(input, opened.file, opened.path, header);
  CheckFileSize(input.run, opened);
  if (angle != std::string_view::npos) opened.path = std::string(name);
  const bool binary = opened.format == GridFileFormat::DoubleBinary || opened.format == GridFileFormat::FloatBinary;
  opened.parallel = binary && options.fill_mode == kNoFill && !options.whole_on_process0 && !options.local;
  opened.streamed = !opened.parallel && !options.local && ReadByRows(opened.format);
  return opened;
}

// Process 0's findings to every process: the path, the format, the reading mode and
// header values 1 to 6. The reading mode is decided once, on process 0, so that every
// process takes the same branch even when a caller passes "whole on process 0" on
// process 0 only.
void ShareOpened(OpenedGrid& opened, GridFileHeader& header, int rank) {
  std::array<int, 4> facts{static_cast<int>(opened.format), opened.parallel ? 1 : 0, opened.streamed ? 1 : 0,
                           static_cast<int>(opened.path.size())};
  MPI_Bcast(facts.data(), static_cast<int>(facts.size()), MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(header.values.data(), 6, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (rank != 0) {
    opened.format = static_cast<GridFileFormat>(facts[0]);
    opened.parallel = facts[1] != 0;
    opened.streamed = facts[2] != 0;
    opened.path.resize(static_cast<std::size_t>(facts[3]));
  }
  MPI_Bcast(opened.path.data(), facts[3], MPI_CHAR, 0, MPI_COMM_WORLD);
}

// --- reading the values -----------------------------------------------------------------

GridFileRows RowsOf(DiagnosticsLog& log, const OpenedGrid& opened, int ncols) {
  return GridRowsOf(log, opened.file.get(), opened.path, opened.format, ncols);
}

// Rows 1..last of the grid, then the check of what follows them.
void ReadRows(DiagnosticsLog& log, const OpenedGrid& opened, GridView grid) {
  GridFileRows rows = RowsOf(log, opened, grid.ncols());
  std::visit(
      [&](auto& source) {
        for (int r = 1; r <= grid.rows().last; ++r) source.Read(r, grid.row(r));
        source.Finish(grid.rows().last);
      },
      rows);
}

[[noreturn]] void GifError(DiagnosticsLog& log, const std::string& path, const std::string& text) {
  fatal(log, kGridReadError, "error reading GIF ", path, " (", text, ")");
}

// A GIF image: its palette indices are decoded into a source raster of the image's
// screen, placed by the object's georeference, resampled onto the model grid and turned
// into values by the object's class mapping. An image without a georeference cannot be
// placed and is refused.
void ReadGifGrid(const GridInput& input, const std::string& path, GridView grid) {
  DiagnosticsLog& log = input.run.log();
  const GifGeoreference& georeference = input.gif.georeference;
  if (georeference.none()) {
    GifError(log, path, "no georeference is set for " + input.reader_name + ": the image cannot be placed");
  }
  if (const std::string fault = GeoreferenceFault(georeference); !fault.empty()) GifError(log, path, fault);
  const GifGridReader reader(path);
  Grid source;
  try {
    const GifScreenSize screen = reader.ReadScreenSize();
    source = AllocateGrid(log, 1, screen.height, screen.width, screen.height);
    source.fill(kNodata);
    reader.Decode(source.view());
  } catch (const GifDecodeError& error) {
    GifError(log, path, error.text);
  }
  GifGridReader::Resample(std::as_const(source).view(), georeference, input.run.geometry, grid);
  GifGridReader::MapPixelClasses(grid, input.gif.mapping);
}

// A netCDF grid: one time step of one variable. Without a georeference it must match the
// model grid cell for cell; with one it is resampled from its own raster, whose origin is
// the centre of its lower-left cell.
void ReadNetCdfGrid(const GridInput& input, const std::string& netcdf_name, GridView grid) {
  const RunContext& run = input.run;
  const GridGeometry& model = run.geometry;
  const GifGeoreference& georeference = input.gif.georeference;
  NetCDFGridReader reader(run.log());
  std::string cut = netcdf_name;
  const NetCDFGrid values = reader.Read(cut);
  if (!georeference.none()) {
    if (const std::string fault = GeoreferenceFault(georeference); !fault.empty()) {
      fatal(run.log(), kGridReadError, "error reading grid ", netcdf_name, " (", fault, ")");
    }
    if (values.nrows < 1 || values.ncols < 1) {
      fatal(run.log(), kGridReadError, "error reading grid ", netcdf_name, " (the variable holds ", values.ncols,
            " columns and ", values.nrows, " rows: no cell to resample from)");
    }
    Grid source = AllocateGrid(run.log(), 1, values.nrows, values.ncols, values.nrows);
    for (int r = 1; r <= values.nrows; ++r) {
      for (int c = 1; c <= values.ncols; ++c) source(r, c) = values.at(r, c);
    }
    GifGeoreference corner = georeference;
    corner.x_origin -= georeference.cell_size / 2;
    corner.y_origin -= georeference.cell_size / 2;
    GifGridReader::Resample(std::as_const(source).view(), corner, model, grid);
    return;
  }
  if (values.nrows != model.nrows || values.ncols != model.ncols) {
    fatal(run.log(), kGridReadError, "error assigning cell values from a netCDF file to Tolvo grids from file ",
          netcdf_name, ". number of columns (", values.ncols, ") and/or rows (", values.nrows,
          ") in nc-file not matching those in Tolvo (", model.ncols, " and ", model.nrows, " resp.).\n",
          " If the error occurs in interpolation method 9, please define xllcorner, yllcorner and "
          "cellsize in the x-, y- and z header rows of the input file for interpolation");
  }
  const ZoneLookup mask(georeference.mask, georeference.mask_beyond, model.nodata_value);
  const RowRange mask_rows = mask.rows();
  const int mask_ncols = georeference.mask.empty() ? model.ncols : georeference.mask.ncols();
  for (int r = 1; r <= model.nrows; ++r) {
    std::span<double> row = grid.row(r);
    const bool masked_row = !mask.empty() && mask_rows.contains(r);
    for (int c = 1; c <= model.ncols; ++c) {
      const bool masked = masked_row && c <= mask_ncols && mask.value(r, c) == model.nodata_value;
      row[static_cast<std::size_t>(c)] = masked ? model.nodata_value : values.at(r, c);
    }
  }
}

void ReadWhole(const GridInput& input, OpenedGrid& opened, GridView grid) {
  DiagnosticsLog& log = input.run.log();
  switch (opened.format) {
    case GridFileFormat::Ascii:
    case GridFileFormat::DoubleBinary:
    case GridFileFormat::FloatBinary: ReadRows(log, opened, grid); break;
    case GridFileFormat::Gif: ReadGifGrid(input, opened.path, grid); break;
    case GridFileFormat::NetCdf: ReadNetCdfGrid(input, opened.path, grid); break;
  }
}

// Every process reads its own rows of a binary grid through MPI file access, each row whole
// (into the room of one row where the grid stores column ranges) and checked; the first
// cell of them with a value that no grid may hold. A process that receives less than its
// rows fails, and so do all the others with it, so that no process goes on with values the
// file did not hold.
std::optional<UnusableCell> ReadRowsParallel(DiagnosticsLog& log, const std::string& path, GridFileFormat format,
                                             RowRange rows, GridView grid, double file_nodata) {
  MPI_File file;
  int failed = MPI_File_open(MPI_COMM_WORLD, path.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &file) != MPI_SUCCESS;
  int any_failed = 0;
  MPI_Allreduce(&failed, &any_failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (any_failed) {
    // The open is collective: a process that opened the file cannot close it alone.
    fatal(log, kGridOpenError, "still error opening ", path, " - no retry.");
  }
  const int ncols = grid.ncols();
  const bool doubles = format == GridFileFormat::DoubleBinary;
  const std::size_t value_bytes = BinaryValueBytes(format);
  std::vector<float> buffer(doubles ? 0 : static_cast<std::size_t>(ncols));
  const bool ranged = StoresColumnRanges(grid);
  std::vector<double> whole_row(ranged ? static_cast<std::size_t>(ncols) + 1 : 0);
  std::optional<UnusableCell> unusable;
  int short_read = 0;
  for (int r = rows.first; r <= rows.last && !short_read; ++r) {
    const std::span<double> file_row = ranged ? std::span<double>(whole_row) : grid.row(r);
    const std::span<double> row = file_row.subspan(1);
    MPI_Status status;
    int count = 0;
    const MPI_Offset offset = GridRowOffset(r, ncols, value_bytes);
    const int result = doubles ? MPI_File_read_at(file, offset, row.data(), ncols, MPI_DOUBLE, &status)
                               : MPI_File_read_at(file, offset, buffer.data(), ncols, MPI_FLOAT, &status);
    if (result == MPI_SUCCESS) MPI_Get_count(&status, doubles ? MPI_DOUBLE : MPI_FLOAT, &count);
    if (result != MPI_SUCCESS || count != ncols) {
      short_read = 1;
      continue;
    }
    if (!doubles) std::copy(buffer.begin(), buffer.end(), row.begin());
    if (!unusable) unusable = FirstUnusableInRow(file_row, r, file_nodata);
    if (ranged) KeepStoredCells(file_row, grid, r);
  }
  MPI_File_close(&file);
  int any_short = 0;
  MPI_Allreduce(&short_read, &any_short, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (any_short) ShortBinaryGrid(log, path);
  return unusable;
}

// --- filling holes (process 0) --------------------------------------------------------

struct ModelLog {
  FilePtr file;
  std::string name;
};

ModelLog OpenModelLog(DiagnosticsLog& log) {
  ModelLog model_log{nullptr, "modell_" + std::to_string(0) + ".log"};
  model_log.file.reset(std::fopen(model_log.name.c_str(), "a"));
  if (!model_log.file) {
    fatal(log, kModelLogOpenError, "error opening log file ", model_log.name);
  }
  return model_log;
}

// Whether a row, with the model's nodata value, holds a hole: a cell of the domain the
// zone grid marks without a value.
bool RowHasHole(const ZoneLookup& zone, int r, std::span<const double> row, double nodata) {
  for (std::size_t c = 1; c < row.size(); ++c) {
    if (row[c] == nodata && zone.valued(r, static_cast<int>(c))) return true;
  }
  return false;
}

// The filling of holes, row by row: a cell of the domain (zone grid) without a value takes
// the value of the ring search around it (fill mode 1 with strict fill) or the default
// value; a cell outside the domain loses its value. Whether the grid has a hole at all
// must be known beforehand: without one, every cell keeps its value. The progress entries
// and the model log's lines follow the holes in row order.
class HoleFiller {
 public:
  HoleFiller(const RunContext& run, const std::string& path, const GridReadOptions& options, bool any_hole)
      : run_(run), path_(path), options_(options), any_hole_(any_hole), zone_(ZoneLookupOf(run)) {
    if (options.log)
      run.log() << "... " << path << " checking nodata values and replace"
                << "[end-entry]";
    model_log_ = OpenModelLog(run.log());
  }

  // Row r of the grid into `out` (columns 1..ncols); `source` holds the rows within the
  // reach of the ring search around it.
  void FillRow(ConstGridView source, int r, std::span<double> out) {
    const double nodata = run_.geometry.nodata_value;
    const std::span<const double> row = source.row(r);
    for (int c = 1; c <= run_.geometry.ncols; ++c) {
      const auto i = static_cast<std::size_t>(c);
      out[i] = row[i];
      if (!any_hole_) continue;
      const bool in_domain = zone_.valued(r, c);
      if (row[i] != nodata && !in_domain) {
        out[i] = nodata;
      } else if (row[i] == nodata && in_domain) {
        out[i] = HoleValue(source, r, c);
      }
    }
  }

  // After the last row: the count of the holes filled.
  void Finish() {
    if (holes_ == 0) return;
    run_.log() << "DEBUG: In " << path_ << ": " << holes_ << " nodata values replaced!"
               << "[end-entry]";
    std::fprintf(model_log_.file.get(), "in %s: %ld nodata values replaced!\n\n", path_.c_str(), holes_);
  }

 private:
  double HoleValue(ConstGridView source, int r, int c) {
    ++holes_;
    if (!(options_.fill_mode == kFillFromNeighbours && options_.strict_fill)) return options_.default_value;
    const GridGeometry& model = run_.geometry;
    const double value = source(r, c);
    const std::optional<RingValue> found = RingSearch(source, r, c, model.nrows, model.ncols, model.nodata_value);
    if (!found) {
      run_.log() << "FATAL: In " << path_ << " is a too big hole at x/y = " << c << "/" << r << "!"
                 << "[end-entry]";
      std::fprintf(model_log_.file.get(), "In %s is a too big hole at x/y = %d/%d\n!\n", path_.c_str(), c, r);
      RaiseError(kGridHoleError);
    }
    run_.log() << "DEBUG: "
               << "y: " << r << " x: " << c << "in " << path_ << ": " << value << " replaced by " << found->value
               << "[end-entry]";
    std::fprintf(model_log_.file.get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, path_.c_str(), value,
                 found->value);
    return found->value;
  }

  const RunContext& run_;
  const std::string& path_;
  const GridReadOptions& options_;
  bool any_hole_;
  ZoneLookup zone_;
  ModelLog model_log_;
  long holes_ = 0;
};

// The file's nodata value becomes the model's in the row.
void ToModelNodata(std::span<double> row, double file_nodata, double nodata) {
  for (std::size_t c = 1; c < row.size(); ++c) {
    if (row[c] == file_nodata) row[c] = nodata;
  }
}

// Fills the holes of a grid held whole.
void FillHoles(const RunContext& run, const std::string& path, Grid& whole, double file_nodata,
               const GridReadOptions& options) {
  const GridView grid = whole.view();
  const GridGeometry& model = run.geometry;
  for (int r = 1; r <= model.nrows; ++r) ToModelNodata(grid.row(r), file_nodata, model.nodata_value);
  const ConstGridView source = std::as_const(whole).view();
  bool any_hole = false;
  for (int r = 1; r <= model.nrows && !any_hole; ++r) {
    any_hole = RowHasHole(ZoneLookupOf(run), r, source.row(r), model.nodata_value);
  }
  HoleFiller filler(run, path, options, any_hole);
  if (any_hole) {
    Grid copy = AllocateGrid(run.log(), 1, model.nrows, model.ncols, model.nrows);
    for (int r = 1; r <= model.nrows; ++r) filler.FillRow(source, r, copy.view().row(r));
    for (int r = 1; r <= model.nrows; ++r) std::ranges::copy(copy.view().row(r).subspan(1), grid.row(r).begin() + 1);
  }
  filler.Finish();
}

// --- rows and targets -------------------------------------------------------------------

// The process's own rows, with one more row on each side where the grid has one.
RowRange OwnRows(const RunContext& run, bool halo_rows) { return halo_rows ? run.strip_with_halo() : run.strip; }

bool Covers(const Grid& grid, RowRange rows, int ncols) {
  return !grid.empty() && grid.ncols() >= ncols && grid.rows().first <= rows.first && grid.rows().last >= rows.last;
}

// The rows of a grid held whole into the cells of them that `to` stores.
void CopyRows(ConstGridView from, GridView to, RowRange rows) {
  for (int r = rows.first; r <= rows.last; ++r) KeepStoredCells(from.row(r), to, r);
}

void PrepareTarget(const GridInput& input, Grid& target, RowRange rows, const std::string& path,
                   const GridReadOptions& options, std::span<const ColumnRange> columns) {
  const GridGeometry& model = input.run.geometry;
  if (options.allocate) {
    target = AllocateGridRows(input, rows, path, false, columns);
    target.fill(model.nodata_value);
  } else if (target.empty()) {
    fatal(input.run.log(), kGridReadError, "error reading grid ", path,
          " no memory allocated (pointer given to function is NULL)");
  }
}

// The whole read on the reading process, up to the filling of holes: the grid is read
// into the target when the target holds every row, else into `work`. A target that the
// call did not allocate is never replaced, since the caller may have published it in the
// grid table.
Grid& ReadWholeOnReader(const GridInput& input, OpenedGrid& opened, Grid& target, Grid& work, double file_nodata,
                        const GridReadOptions& options) {
  const RunContext& run = input.run;
  const GridGeometry& model = run.geometry;
  const RowRange all{1, model.nrows};
  const bool into_target = Covers(target, all, model.ncols) && !StoresColumnRanges(std::as_const(target).view());
  if (!into_target) {
    work = AllocateGridRows(input, all, opened.path);
    work.fill(model.nodata_value);
  }
  Grid& whole = into_target ? target : work;
  ReadWhole(input, opened, whole.view());
  CloseChecked(run.log(), opened.file, opened.path);
  // A GIF grid's values come from its class mapping, whose parameters may overflow.
  if (opened.format != GridFileFormat::NetCdf) {
    if (const std::optional<UnusableCell> cell = FirstUnusableCell(std::as_const(whole).view(), all, file_nodata)) {
      UnusableValueError(run.log(), opened.path, *cell, file_nodata);
    }
  }
  if (options.fill_mode == kFillFromNeighbours || options.fill_mode == kFillWithDefault) {
    FillHoles(run, opened.path, whole, file_nodata, options);
  }
  return whole;
}

// After the whole read: every other process receives its rows, and the reading process
// keeps what the options ask for.
void DistributeWhole(const RunContext& run, Grid& whole, Grid& target, const GridReadOptions& options,
                     RowBlockScatter* scatter) {
  const GridGeometry& model = run.geometry;
  if (scatter != nullptr) {
    for (int first = 1; first <= model.nrows;) {
      const RowRange block = scatter->BlockOf(first);
      scatter->Send(block, [&](int r) { return std::span<const double>(std::as_const(whole).view().row(r)); });
      first = block.last + 1;
    }
  }
  const RowRange own = OwnRows(run, options.halo_rows);
  if (&whole != &target) {
    const RowRange held{std::max(1, target.rows().first), std::min(model.nrows, target.rows().last)};
    CopyRows(std::as_const(whole).view(), target.view(), held);
  } else if (!options.whole_on_process0 && options.allocate && own.count() > 0) {
    Grid own_grid = AllocateGrid(run.log(), own.first, own.last, model.ncols, model.nrows, options.columns);
    CopyRows(std::as_const(whole).view(), own_grid.view(), own);
    target = std::move(own_grid);
  }
}

// --- reading row by row, sending each block of rows on at once --------------------------

// The rows process 0 makes the target of when it reads a grid row by row: its own, or
// every row when it is to keep them or computes none.
RowRange StreamedTargetRows(const RunContext& run, const GridReadOptions& options) {
  const RowRange own = OwnRows(run, options.halo_rows);
  return options.whole_on_process0 || own.count() <= 0 ? RowRange{1, run.geometry.nrows} : own;
}

// Where process 0 holds the rows of a grid it reads row by row: the rows the target keeps
// in the target, the others in a block of rows (row r of a block at row r - first + 1),
// which goes to the processes that compute them once it is complete. A target that stores
// column ranges takes its rows whole in the block as well, and keeps its stored cells of
// them once the block is complete.
class StreamedRows {
 public:
  StreamedRows(const GridInput& input, const std::string& path, Grid& target, int rows_per_block)
      : target_(target.view()), ranged_(StoresColumnRanges(std::as_const(target).view())) {
    const int nrows = input.run.geometry.nrows;
    kept_ = {std::max(1, target.rows().first), std::min(nrows, target.rows().last)};
    if (ranged_ || kept_.first > 1 || kept_.last < nrows) {
      others_ = AllocateGridRows(input, {1, rows_per_block}, path, true);
      others_.fill(input.run.geometry.nodata_value);
    }
  }
  std::span<double> row(int r, RowRange block) {
    return kept_.contains(r) && !ranged_ ? target_.row(r) : others_.view().row(r - block.first + 1);
  }
  // Once the rows of `block` are complete: the target's stored cells of them.
  void Keep(RowRange block) {
    if (!ranged_) return;
    for (int r = std::max(block.first, kept_.first); r <= std::min(block.last, kept_.last); ++r) {
      KeepStoredCells(row(r, block), target_, r);
    }
  }

 private:
  GridView target_;
  bool ranged_;
  RowRange kept_;
  Grid others_;
};

// A grid without holes to fill: process 0 reads it once, in file order, sending each block
// on once read. A value that no grid may hold is refused once the whole file has been read,
// as when the grid is read whole.
void StreamValues(const GridInput& input, OpenedGrid& opened, StreamedRows& held, double file_nodata,
                  RowBlockScatter& scatter) {
  const RunContext& run = input.run;
  const int nrows = run.geometry.nrows;
  std::optional<UnusableCell> unusable;
  GridFileRows rows = RowsOf(run.log(), opened, run.geometry.ncols);
  std::visit(
      [&](auto& source) {
        for (int first = 1; first <= nrows;) {
          const RowRange block = scatter.BlockOf(first);
          for (int r = block.first; r <= block.last; ++r) {
            const std::span<double> values = held.row(r, block);
            source.Read(r, values);
            if (!unusable) unusable = FirstUnusableInRow(values, r, file_nodata);
          }
          scatter.Send(block, [&](int r) { return std::span<const double>(held.row(r, block)); });
          held.Keep(block);
          first = block.last + 1;
        }
        source.Finish(nrows);
      },
      rows);
  CloseChecked(run.log(), opened.file, opened.path);
  if (unusable) UnusableValueError(run.log(), opened.path, *unusable, file_nodata);
}

// Reads a file read by rows one row at a time into the room of one row, checking every
// value as the whole read does, and hands each row to `take`; a value that no grid may
// hold is refused once the whole file has been read.
template <typename TakeRow>
void ReadCheckedRows(const GridInput& input, OpenedGrid& opened, double file_nodata, TakeRow&& take) {
  const RunContext& run = input.run;
  const GridGeometry& model = run.geometry;
  Grid row_grid = AllocateGridRows(input, {1, 1}, opened.path, true);
  const std::span<double> values = row_grid.view().row(1);
  std::optional<UnusableCell> unusable;
  GridFileRows rows = RowsOf(run.log(), opened, model.ncols);
  std::visit(
      [&](auto& source) {
        for (int r = 1; r <= model.nrows; ++r) {
          source.Read(r, values);
          if (!unusable) unusable = FirstUnusableInRow(values, r, file_nodata);
          take(r, values);
        }
        source.Finish(model.nrows);
      },
      rows);
  CloseChecked(run.log(), opened.file, opened.path);
  if (unusable) UnusableValueError(run.log(), opened.path, *unusable, file_nodata);
}

// The first reading of a grid with holes to fill: every value is read and checked, as the
// whole read checks them, before anything is filled or sent; the result is whether the
// grid has a hole at all, which decides how every other cell is kept.
bool CheckAndFindHole(const GridInput& input, OpenedGrid& opened, double file_nodata) {
  const RunContext& run = input.run;
  const GridGeometry& model = run.geometry;
  bool any_hole = false;
  ReadCheckedRows(input, opened, file_nodata, [&](int r, std::span<double> values) {
    ToModelNodata(values, file_nodata, model.nodata_value);
    any_hole = any_hole || RowHasHole(ZoneLookupOf(run), r, values, model.nodata_value);
  });
  return any_hole;
}

// A grid with holes to fill: once checked, process 0 reads it a second time, holding the
// rows within reach of the ring search (kRingSearchRadius above and below the row filled),
// and sends each block on once its rows are filled.
void StreamFilled(const GridInput& input, OpenedGrid& opened, StreamedRows& held, double file_nodata,
                  const GridReadOptions& options, RowBlockScatter& scatter) {
  const RunContext& run = input.run;
  const GridGeometry& model = run.geometry;
  const bool any_hole = CheckAndFindHole(input, opened, file_nodata);
  HoleFiller filler(run, opened.path, options, any_hole);
  opened.file.reset(std::fopen(opened.path.c_str(), "rb"));
  if (!opened.file) fatal(run.log(), kGridOpenError, "still error opening ", opened.path, " - no retry.");

  // The source rows in reach, in a ring of rows, found through a table over every row.
  constexpr int kReach = kRingSearchRadius;
  constexpr int kRing = 2 * kReach + 1;
  Grid ring = AllocateGridRows(input, {1, kRing}, opened.path, true);
  std::vector<const double*> table(static_cast<std::size_t>(model.nrows) + 1, nullptr);
  const ConstGridView source(table.data(), {1, model.nrows}, model.ncols);
  int read_through = 0;
  GridFileRows rows = RowsOf(run.log(), opened, model.ncols);
  std::visit(
      [&](auto& file_rows) {
        const auto read_up_to = [&](int last) {
          while (read_through < last) {
            const int r = ++read_through;
            const std::span<double> values = ring.view().row((r - 1) % kRing + 1);
            file_rows.Read(r, values);
            ToModelNodata(values, file_nodata, model.nodata_value);
            table[static_cast<std::size_t>(r)] = values.data();
            if (r > kRing) table[static_cast<std::size_t>(r - kRing)] = nullptr;
          }
        };
        for (int first = 1; first <= model.nrows;) {
          const RowRange block = scatter.BlockOf(first);
          for (int r = block.first; r <= block.last; ++r) {
            read_up_to(std::min(model.nrows, r + kReach));
            filler.FillRow(source, r, held.row(r, block));
          }
          scatter.Send(block, [&](int r) { return std::span<const double>(held.row(r, block)); });
          held.Keep(block);
          first = block.last + 1;
        }
        file_rows.Finish(model.nrows);
      },
      rows);
  filler.Finish();
  CloseChecked(run.log(), opened.file, opened.path);
}

// Process 0 reads the grid in file order into the target's rows and sends the others
// theirs a block of rows at a time. It holds no more of the grid than the target's rows,
// one block and, filling holes, the rows within reach of the ring search.
void StreamOnReader(const GridInput& input, OpenedGrid& opened, Grid& target, double file_nodata,
                    const GridReadOptions& options, RowBlockScatter& scatter) {
  StreamedRows held(input, opened.path, target, scatter.rows_per_block());
  if (options.fill_mode == kFillFromNeighbours || options.fill_mode == kFillWithDefault) {
    StreamFilled(input, opened, held, file_nodata, options, scatter);
  } else {
    StreamValues(input, opened, held, file_nodata, scatter);
  }
}

// The read row by row on every process of a shared read: process 0 reads and sends, the
// others receive their rows; a failure on process 0, which releases the others, is raised
// on all of them together.
void ReadStreamed(const GridInput& input, OpenedGrid& opened, Grid& target, double file_nodata,
                  const GridReadOptions& options) {
  const RunContext& run = input.run;
  RowBlockScatter scatter(run, target.rows());
  int code = 0;
  if (run.rank == 0) {
    try {
      StreamOnReader(input, opened, target, file_nodata, options, scatter);
    } catch (const ErrorCode& error) {
      code = error.code;
      scatter.Release();
    }
  } else {
    assert(Covers(target, run.strip, run.geometry.ncols));
    scatter.Receive(target.view());
  }
  code = broadcast_from_process_zero(code);
  if (code != 0) RaiseError(code);
}

}  // namespace

std::optional<RingValue> RingSearch(ConstGridView grid, int row, int col, int nrows, int ncols, double nodata) {
  for (int k = 1; k <= kRingSearchRadius; ++k) {
    for (int m = 0; m <= 2 * k; ++m) {
      const int r = row - k + m;
      if (r < 1 || r > nrows) continue;
      const std::span<const double> values = grid.row(r);
      for (int c = std::max(1, col - m); c <= std::min(ncols, col + m); ++c) {
        const double value = values[static_cast<std::size_t>(c)];
        if (value != nodata) return RingValue{value, k};
      }
    }
  }
  return std::nullopt;
}

void VisitGridRows(const GridInput& input, std::string_view name, const GridReadOptions& options,
                   const std::function<void(int, std::span<const double>)>& visit) {
  const RunContext& run = input.run;
  ShieldFileWorkFromCtrlC();
  const GridGeometry& model = run.geometry;
  GridReadOptions local = options;
  local.local = true;
  local.fill_mode = kNoFill;
  OpenedGrid opened = OpenAndCheck(input, name, local);
  const double file_nodata = input.header.nodata_value();
  if (ReadByRows(opened.format)) {
    ReadCheckedRows(input, opened, file_nodata, [&](int r, std::span<const double> values) { visit(r, values); });
  } else {
    Grid target;
    Grid work;
    const Grid& whole = ReadWholeOnReader(input, opened, target, work, file_nodata, local);
    for (int r = 1; r <= model.nrows; ++r) visit(r, whole.view().row(r));
  }
  DisarmCtrlCHandler();
}

void ReadGrid(const GridInput& input, std::string_view name, Grid& target, const GridReadOptions& options) {
  const RunContext& run = input.run;
  ShieldFileWorkFromCtrlC();
  const GridGeometry& model = run.geometry;
  const bool reader = options.local || run.rank == 0;
  GridFileHeader& header = input.header;
  OpenedGrid opened;
  OnReaderAgreed(run.rank, options.local, [&] { opened = OpenAndCheck(input, name, options); });
  if (!options.local) {
    ShareOpened(opened, header, run.rank);
    MPI_Barrier(MPI_COMM_WORLD);
  }

  const RowRange own = OwnRows(run, options.halo_rows);
  RowRange rows = own;
  if (reader && opened.streamed) {
    rows = StreamedTargetRows(run, options);
  } else if (reader && !opened.parallel) {
    rows = {1, model.nrows};
  }
  // Only a target of the own rows stores column ranges.
  const bool own_target = rows.first == own.first && rows.last == own.last;
  const std::span<const ColumnRange> columns = own_target ? options.columns : std::span<const ColumnRange>();
  if (!options.local) MPI_Barrier(MPI_COMM_WORLD);
  OnEveryProcessAgreed(run.log(), opened.path, options.local,
                       [&] { PrepareTarget(input, target, rows, opened.path, options, columns); });

  if (opened.parallel) {
    CloseChecked(run.log(), opened.file, opened.path);
    assert(Covers(target, own, model.ncols));
    const std::optional<UnusableCell> unusable =
        ReadRowsParallel(run.log(), opened.path, opened.format, own, target.view(), header.nodata_value());
    CheckValuesParallel(run, opened.path, unusable, model.ncols, header.nodata_value());
  } else if (opened.streamed) {
    ReadStreamed(input, opened, target, header.nodata_value(), options);
  } else {
    Grid work;
    Grid* whole = &target;
    OnReaderAgreed(run.rank, options.local,
                   [&] { whole = &ReadWholeOnReader(input, opened, target, work, header.nodata_value(), options); });
    std::optional<RowBlockScatter> scatter;
    if (!options.local) scatter.emplace(run, target.rows());
    if (reader) {
      DistributeWhole(run, *whole, target, options, scatter ? &*scatter : nullptr);
    } else {
      assert(Covers(target, run.strip, model.ncols));
      scatter->Receive(target.view());
    }
  }
  // Every process holds the file's values in every cell of its rows and halo rows: nothing
  // to exchange.
  DisarmCtrlCHandler();
}

}  // namespace tolvo
