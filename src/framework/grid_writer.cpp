#include "framework/grid_writer.h"

#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "framework/cell_order_relay.h"
#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/grid_file_format.h"
#include "framework/grid_table.h"
#include "framework/kept_output_files.h"
#include "framework/modelobject.h"
#include "framework/mpi_file_io.h"
#include "framework/netcdf_grid.h"
#include "framework/running_statistic.h"
#include "framework/signals.h"
#include "framework/stack_writer.h"

namespace tolvo {

OutputForm ChooseOutputForm(const OutputFormats& switches) {
  if (switches.netcdf) return OutputForm::NetCdf;
  if (switches.ascii) return OutputForm::Ascii;
  return switches.doubles ? OutputForm::DoubleBinary : OutputForm::FloatBinary;
}

std::size_t FormatG(double value, char* out) {
  // to_chars with the general format and precision 6 is defined as printf's "%g".
  const std::to_chars_result result = std::to_chars(out, out + kFormatGMaxChars, value, std::chars_format::general, 6);
  return static_cast<std::size_t>(result.ptr - out);
}

std::size_t FormatGExact(double value, char* out) {
  if (!std::isfinite(value)) return FormatG(value, out);
  std::size_t length = 0;
  for (int digits = 6; digits <= 17; ++digits) {
    length = static_cast<std::size_t>(
        std::to_chars(out, out + kFormatGMaxChars, value, std::chars_format::general, digits).ptr - out);
    double read = 0;
    std::from_chars(out, out + length, read);
    if (read == value) break;
  }
  return length;
}

NetCDFGridWriter::CoordinateGrids CoordinateGridsOf(const RunContext& run) {
  NetCDFGridWriter::CoordinateGrids coordinates;
  if (const grid_table* table = run.grids) {
    if (table->latitude_present) coordinates.latitude = (*table)[table->latitude_index].values;
    if (table->longitude_present) coordinates.longitude = (*table)[table->longitude_index].values;
  }
  return coordinates;
}

std::string SystemReason(int error) { return error != 0 ? std::strerror(error) : "reason unknown"; }

// --- OutputFile -------------------------------------------------------------------------

OutputFile::OutputFile(modelobject& object, std::string path, const char* mode, const std::string& failure_text)
    : object_(&object), path_(std::move(path)) {
  if (grid_table* table = object.grids()) {
    keeper_ = &table->kept_output_files();
    stream_ = keeper_->reopen_for_rewrite(path_, mode);
  }
  if (stream_ != nullptr) return;
  keeper_ = nullptr;
  owned_.reset(std::fopen(path_.c_str(), mode));
  stream_ = owned_.get();
  if (!stream_) {
    // The system's reason tells a missing or read-only folder from a folder that is a file.
    const std::string reason = SystemReason(errno);
    fatal(object.log(), kOutputOrNetCDFError, failure_text, " (", reason, ")");
  }
}

void OutputFile::WriteFailed() {
  const std::string reason = SystemReason(errno);
  // An incomplete output file must not pass for a result: a regular file is removed (a
  // device such as /dev/full is left alone).
  const bool regular = RegularFileBytes(stream_).has_value();
  if (keeper_ != nullptr) {
    keeper_->forget(path_);
  } else {
    std::fclose(owned_.release());
  }
  stream_ = nullptr;
  const bool removed = regular && std::remove(path_.c_str()) == 0;
  object_->log() << "FATAL: cannot write " << path_ << ": " << reason
                 << (removed ? "; the incomplete file was removed" : "") << "[end-entry]";
  object_->WriteError(path_, kWriteErrorCode);
  RaiseError(kWriteErrorCode);  // should an override of WriteError return
}

void OutputFile::Write(const void* data, std::size_t size, std::size_t count) {
  if (count > 0 && std::fwrite(data, size, count, stream_) != count) WriteFailed();
  position_ += static_cast<long>(size * count);
  end_ = std::max(end_, position_);
}

void OutputFile::Seek(long offset) {
  // Seeking flushes what the stream holds: a failure here is a failed write.
  if (std::fseek(stream_, offset, SEEK_SET) != 0) WriteFailed();
  position_ = offset;
}

void OutputFile::Text(std::string_view text) {
  if (text_.size() + text.size() > kTextFlushBytes) FlushText();
  // A text longer than the buffer goes to the file as it is, not through a larger buffer.
  if (text.size() > kTextFlushBytes) {
    Write(text.data(), 1, text.size());
    return;
  }
  text_.append(text);
}

void OutputFile::NumberG(double value) {
  if (text_.size() + kFormatGMaxChars > kTextFlushBytes) FlushText();
  std::array<char, kFormatGMaxChars> digits;
  text_.append(digits.data(), FormatG(value, digits.data()));
}

void OutputFile::NumberGExact(double value) {
  if (text_.size() + kFormatGMaxChars > kTextFlushBytes) FlushText();
  std::array<char, kFormatGMaxChars> digits;
  text_.append(digits.data(), FormatGExact(value, digits.data()));
}

void OutputFile::FlushText() {
  Write(text_.data(), 1, text_.size());
  text_.clear();
}

void OutputFile::Close() {
  FlushText();
  // A full disk shows at the latest when the stream's buffer is flushed: a write error.
  if (std::fflush(stream_) != 0) WriteFailed();
  if (keeper_ != nullptr) {
    // A kept file stays open: what the last write left beyond the new content goes.
    if (ftruncate(fileno(stream_), static_cast<off_t>(end_)) != 0) WriteFailed();
    stream_ = nullptr;
    return;
  }
  errno = 0;
  stream_ = nullptr;
  if (std::fclose(owned_.release()) != 0) {
    fatal(object_->log(), kOutputCloseError, "error closing ", path_, ": ", SystemReason(errno));
  }
}

// --- grids ------------------------------------------------------------------------------

std::span<const double> FileRow(ConstGridView grid, int r, double nodata, std::vector<double>& scratch) {
  if (grid.empty()) return {};
  if (!grid.rows().contains(r)) {
    scratch.assign(static_cast<std::size_t>(grid.ncols()) + 1, nodata);
    return scratch;
  }
  const ColumnRange stored = grid.stored_columns(r);
  const std::span<const double> row = grid.row(r);
  if (stored.first <= 1 && stored.last >= grid.ncols()) return row;
  scratch.assign(row.size(), nodata);
  for (int c = std::max(1, stored.first); c <= std::min(grid.ncols(), stored.last); ++c) {
    scratch[static_cast<std::size_t>(c)] = row[static_cast<std::size_t>(c)];
  }
  return scratch;
}

namespace {

// The zone-column range of row r, or none when the object knows no zone ranking.
std::optional<ColumnRange> ZoneColumns(const modelobject& object, int r) {
  const DomainLayout* layout = object.domain_layout();
  if (layout == nullptr || layout->column_ranges.empty()) return std::nullopt;
  if (static_cast<std::size_t>(r) >= layout->column_ranges.size()) return ColumnRange{};
  return layout->column_ranges[static_cast<std::size_t>(r)];
}

bool Holds(ConstGridView grid, int r) { return !grid.empty() && grid.rows().contains(r); }

// In-range writing: the cells of a held row outside its zone columns become nodata (those
// the grid stores; a grid made with column ranges has no others to set).
void CutToZoneColumns(const modelobject& object, GridView grid, int r) {
  const std::optional<ColumnRange> range = ZoneColumns(object, r);
  if (!range) return;
  const std::span<double> row = grid.row(r);
  const double nodata = object.geometry().nodata_value;
  const ColumnRange stored = grid.stored_columns(r);
  for (int c = std::max(1, stored.first); c <= std::min(object.geometry().ncols, stored.last); ++c) {
    if (c < range->first || c > range->last) row[static_cast<std::size_t>(c)] = nodata;
  }
}

// The weight of a cell in the header statistics: its relative cell area, or 1 where it has
// none. A cell of a row's zone columns that lies outside the zone has the area nodata; a
// value there counts as a cell of the nominal size, as do the cells of rows without zone
// columns and every cell when there is no "RelCellArea" grid.
double CellWeight(double relative_area, double nodata) { return relative_area > nodata + 1 ? relative_area : 1.0; }

// Counts the values of row r (columns 0..ncols) into the object's running statistic, the
// cells of its zone columns with the given weights (columns 0..ncols; none: weight 1).
void CountRowValues(modelobject& object, int r, std::span<const double> row, std::span<const double> weights) {
  const std::optional<ColumnRange> range = ZoneColumns(object, r);
  if (!range || range->last < 1) {
    for (int c = 1; c <= object.geometry().ncols; ++c) object.AddToStatistics(row[static_cast<std::size_t>(c)], 1.0);
    return;
  }
  const double nodata = object.geometry().nodata_value;
  for (int c = range->first; c <= range->last; ++c) {
    const auto i = static_cast<std::size_t>(c);
    object.AddToStatistics(row[i], weights.empty() ? 1.0 : CellWeight(weights[i], nodata));
  }
}

// What differs between WriteGridFile and WriteGridFileInRange.
struct GridWriteMode {
  bool in_range = false;
  GridView writable;  // the caller's matrix, changed by the in-range variant
};

std::string OutputPath(const modelobject& object, std::string_view name) {
  return PrefixPath(object.output_directory(), name);
}

void WriteNetCdfGrid(modelobject& object, const std::string& path, ConstGridView grid, bool doubles) {
  object.netcdf_writer().WriteGrid(grid, object.geometry(), doubles, path, CoordinateGridsOf(object.context()));
}

std::string AsciiCreateFailure(const std::string& path) { return "error creating " + path + " for writing in text mode."; }
std::string BinaryCreateFailure(const std::string& path) {
  return "error creating " + path + " for writing in binary mode.";
}

void WriteAsciiGridHeader(OutputFile& file, const GridGeometry& g) {
  file.Text("ncols\t" + std::to_string(g.ncols) + "\nnrows\t" + std::to_string(g.nrows) + "\nxllcorner\t");
  file.NumberGExact(g.xllcorner);
  file.Text("\nyllcorner\t");
  file.NumberGExact(g.yllcorner);
  file.Text("\ncellsize\t");
  file.NumberGExact(g.cellsize);
  file.Text("\nnodata_value\t");
  file.NumberG(g.nodata_value);
  file.Char('\n');
}

// Row r of an ASCII grid, columns 1..ncols of `row`, its values apart by tabs, with its
// new line.
void WriteAsciiRow(OutputFile& file, std::span<const double> row, int ncols) {
  for (int c = 1; c <= ncols; ++c) {
    if (c > 1) file.Char('\t');
    file.NumberG(row[static_cast<std::size_t>(c)]);
  }
  file.Char('\n');
}

void WriteAsciiGrid(modelobject& object, const std::string& path, ConstGridView grid, const GridWriteMode& mode) {
  const GridGeometry& g = object.geometry();
  OutputFile file(object, path, "w", AsciiCreateFailure(path));
  WriteAsciiGridHeader(file, g);
  // A row this process does not hold: the header's nodata value in every cell.
  const std::vector<double> missing_row(static_cast<std::size_t>(g.ncols) + 1, g.nodata_value);
  std::vector<double> scratch;
  for (int r = 1; r <= g.nrows; ++r) {
    if (!Holds(grid, r)) {
      WriteAsciiRow(file, missing_row, g.ncols);
      continue;
    }
    if (mode.in_range) CutToZoneColumns(object, mode.writable, r);
    WriteAsciiRow(file, FileRow(grid, r, g.nodata_value, scratch), g.ncols);
  }
  file.Close();
}

void SetGridHeader(GridFileHeader& header, const GridGeometry& g) {
  header.values = {static_cast<double>(g.ncols),
                   static_cast<double>(g.nrows),
                   g.xllcorner,
                   g.yllcorner,
                   g.cellsize,
                   g.nodata_value,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0};
}

void SetGridStatistics(GridFileHeader& header, const StatisticSummary& s) {
  std::copy_n(std::array{s.weight_sum, s.minimum, s.maximum, s.sum, s.mean, s.standard_deviation}.begin(), 6,
              header.values.begin() + 6);
}

// A binary grid file written a row at a time in file order: the header first, its
// statistics (of the rows counted) set when the file is closed.
template <typename T>
class BinaryGridRows {
 public:
  BinaryGridRows(modelobject& object, const std::string& path)
      : object_(object), file_(object, path, "wb", BinaryCreateFailure(path)), buffer_(Columns()) {
    GridFileHeader& header = object.grid_file_header();
    SetGridHeader(header, object.geometry());
    std::array<T, kGridHeaderCount> numbers;
    std::copy(header.values.begin(), header.values.end(), numbers.begin());
    file_.Write(numbers.data(), sizeof(T), numbers.size());
    object.ResetStatistics(object.geometry().nodata_value);
  }

  // Row r (columns 0..ncols), counted into the statistics with the weights (none: 1).
  void Row(int r, std::span<const double> row, std::span<const double> weights) {
    CountRowValues(object_, r, row, weights);
    const std::span<const double> values = row.subspan(1, Columns());
    if constexpr (std::is_same_v<T, double>) {
      file_.Write(values.data(), sizeof(T), values.size());
    } else {
      std::copy(values.begin(), values.end(), buffer_.begin());
      file_.Write(buffer_.data(), sizeof(T), buffer_.size());
    }
  }
  // A row of nodata that does not count.
  void MissingRow() {
    std::fill(buffer_.begin(), buffer_.end(), static_cast<T>(object_.geometry().nodata_value));
    file_.Write(buffer_.data(), sizeof(T), buffer_.size());
  }

  void Close() {
    GridFileHeader& header = object_.grid_file_header();
    SetGridStatistics(header, object_.GetStatistics());
    std::array<T, 6> statistics;
    std::copy(header.values.begin() + 6, header.values.end(), statistics.begin());
    file_.Seek(static_cast<long>(6 * sizeof(T)));
    file_.Write(statistics.data(), sizeof(T), statistics.size());
    file_.Close();
  }

 private:
  std::size_t Columns() const { return static_cast<std::size_t>(object_.geometry().ncols); }

  modelobject& object_;
  OutputFile file_;
  std::vector<T> buffer_;
};

template <typename T>
void WriteBinaryGrid(modelobject& object, const std::string& path, ConstGridView grid, const GridWriteMode& mode) {
  BinaryGridRows<T> file(object, path);
  const ConstGridView weights = object.rel_cell_area();
  const double nodata = object.geometry().nodata_value;
  std::vector<double> scratch;
  for (int r = 1; r <= object.geometry().nrows; ++r) {
    if (!Holds(grid, r)) {
      file.MissingRow();
      continue;
    }
    if (mode.in_range) CutToZoneColumns(object, mode.writable, r);
    file.Row(r, FileRow(grid, r, nodata, scratch), weights.held_row(r));
  }
  file.Close();
}

template <typename T>
void WriteBinaryGridByRows(modelobject& object, const std::string& path, const std::function<GridFileRow(int)>& row) {
  BinaryGridRows<T> file(object, path);
  for (int r = 1; r <= object.geometry().nrows; ++r) {
    const GridFileRow next = row(r);
    file.Row(r, next.values, next.weights);
  }
  file.Close();
}

// The band rows travel to process 0 under this tag.
constexpr int kBandRowTag = 4714;

void WriteGrid(modelobject& object, std::string_view name, ConstGridView grid, const OutputFormats& switches,
               const GridWriteMode& mode) {
  ShieldFileWorkFromCtrlC();
  const std::string path = OutputPath(object, name);
  switch (ChooseOutputForm(switches)) {
    case OutputForm::NetCdf: WriteNetCdfGrid(object, path, grid, switches.doubles); break;
    case OutputForm::Ascii: WriteAsciiGrid(object, path, grid, mode); break;
    case OutputForm::DoubleBinary: WriteBinaryGrid<double>(object, path, grid, mode); break;
    case OutputForm::FloatBinary: WriteBinaryGrid<float>(object, path, grid, mode); break;
  }
  ArmCtrlCHandler();
}


// --- grids of a decomposed run, written from every process's own rows ---------------------

// The cells a process writes into a grid file, in file order (StackCellsOfProcess), and
// what it needs to give each its value.
struct OwnStretches {
  std::vector<CellStretch> stretches;
  RowRange held;          // rows whose values and region values the process holds
  ConstGridView regions;  // "MPIRegions"
  long long cell_count = 0;
};

OwnStretches OwnStretchesOf(const modelobject& object, ConstGridView grid) {
  const GridGeometry& g = object.geometry();
  const DomainLayout& layout = *object.domain_layout();
  const int rank = object.rank();
  const bool highest_rank = rank == object.process_count() - 1;
  RowRange rows = object.strip();
  if (highest_rank) rows.first = 1;
  if (rank == 0) rows.last = g.nrows;
  OwnStretches own;
  own.regions = layout.regions;
  own.held = grid.empty() ? RowRange{1, 0} : grid.rows();
  own.held.first = std::max(own.held.first, own.regions.rows().first);
  own.held.last = std::min(own.held.last, own.regions.rows().last);
  own.stretches = StackCellsOfProcess(own.regions, own.held, rows, g.ncols, rank, highest_rank, g.nodata_value);
  for (const CellStretch& s : own.stretches) own.cell_count += s.cell_count;
  return own;
}

// Calls visit(r, c, value) for the cells of `s` (one of the process's stretches, or a
// piece of one) in file order. A cell holds the grid's value where this process computes
// it, nodata elsewhere, as in the grid gathered to process 0; in-range writing also sets
// the cells outside the row's zone columns to nodata.
template <typename Visit>
void ForEachCellOf(const modelobject& object, const OwnStretches& own, const CellStretch& s, ConstGridView grid,
                   bool in_range, Visit visit) {
  const GridGeometry& g = object.geometry();
  const int rank = object.rank();
  int r = static_cast<int>(s.first_cell / g.ncols) + 1;
  int c = static_cast<int>(s.first_cell % g.ncols) + 1;
  std::optional<ColumnRange> range = in_range ? ZoneColumns(object, r) : std::nullopt;
  for (long long k = 0; k < s.cell_count; ++k) {
    const bool computed = own.held.contains(r) && own.regions(r, c) == rank;
    const bool cut = range && (c < range->first || c > range->last);
    visit(r, c, computed && !cut ? grid(r, c) : g.nodata_value);
    if (++c > g.ncols) {
      c = 1;
      ++r;
      if (in_range) range = ZoneColumns(object, r);
    }
  }
}

// ForEachCellOf over all stretches of the process.
template <typename Visit>
void ForEachStretchCell(const modelobject& object, const OwnStretches& own, ConstGridView grid, bool in_range,
                        Visit visit) {
  for (const CellStretch& s : own.stretches) ForEachCellOf(object, own, s, grid, in_range, visit);
}

// The weight with which cell (r, c) counts into the header statistics, as CountRowValues
// gives it; none for a cell that does not count.
std::optional<double> StatisticWeight(const modelobject& object, int r, int c) {
  const std::optional<ColumnRange> range = ZoneColumns(object, r);
  if (!range || range->last < 1) return 1.0;
  if (c < range->first || c > range->last) return std::nullopt;
  const ConstGridView weights = object.rel_cell_area();
  return Holds(weights, r) ? CellWeight(weights(r, c), object.geometry().nodata_value) : 1.0;
}

// The header statistics counted up to this process's cells, and the first cell that no
// process whose cells come earlier writes.
struct CellOrderState {
  RunningStatistic statistic;
  long long unwritten_from = 0;
};

// Counts this process's cells into the header statistics after those of every process
// whose cells come earlier, handing the statistic on with the end of the cells written so
// far: the values are summed in the order of the file, as a single process sums them, and
// on process 0 the statistics are those of the whole grid.
CellOrderState RelayInFileOrder(const modelobject& object, const OwnStretches& own, ConstGridView grid,
                                bool in_range) {
  CellOrderState relay;
  relay.statistic.Reset(object.geometry().nodata_value);
  std::array<double, RunningStatistic::kStateSize + 1> numbers{};
  std::ranges::copy(relay.statistic.state(), numbers.begin());
  receive_from_earlier_cells(numbers);
  std::array<double, RunningStatistic::kStateSize> state;
  std::copy_n(numbers.begin(), state.size(), state.begin());
  relay.statistic.set_state(state);
  relay.unwritten_from = static_cast<long long>(numbers.back());
  ForEachStretchCell(object, own, grid, in_range, [&](int r, int c, double v) {
    if (const std::optional<double> weight = StatisticWeight(object, r, c)) relay.statistic.Add(v, *weight);
  });
  long long written_to = relay.unwritten_from;
  for (const CellStretch& s : own.stretches) written_to = std::max(written_to, s.first_cell + s.cell_count);
  std::ranges::copy(relay.statistic.state(), numbers.begin());
  numbers.back() = static_cast<double>(written_to);
  send_to_later_cells(numbers);
  return relay;
}

// Process 0 creates the file anew (empty), as the one-process writer does, so that a
// folder that cannot be written gives the same entry; a file the run kept open under the
// name is let go, since the processes now write it together. The errno of a failure.
int CreateEmptyOnProcess0(modelobject& object, const std::string& path) {
  if (object.rank() != 0) return 0;
  if (grid_table* table = object.grids()) table->kept_output_files().forget(path);
  errno = 0;
  const FilePtr created(std::fopen(path.c_str(), "wb"));
  return created ? 0 : errno != 0 ? errno : EIO;
}

// Cells that no process writes are filled with nodata in pieces of at most this many.
constexpr long long kNodataPiece = 1 << 16;

template <typename T>
void WriteBinaryGridOfProcesses(modelobject& object, const std::string& path, ConstGridView grid, bool in_range,
                                std::size_t values_per_piece) {
  const GridGeometry& g = object.geometry();
  const OwnStretches own = OwnStretchesOf(object, grid);
  // The values of one piece of a stretch at a time.
  const long long cells_per_piece = CellsPerPiece(values_per_piece, 1);
  std::vector<T> values;
  try {
    values.reserve(static_cast<std::size_t>(std::min(cells_per_piece, own.cell_count)));
  } catch (const std::bad_alloc&) {
    object.MemoryError(1);
  }
  const CellOrderState relay = RelayInFileOrder(object, own, grid, in_range);
  GridFileHeader& header = object.grid_file_header();
  SetGridHeader(header, g);
  SetGridStatistics(header, relay.statistic.Get());
  // Cells that no process writes are nodata: those between the cells of the processes
  // before and this process's first, and on process 0 those after the last written one.
  std::vector<CellStretch> unwritten;
  const long long own_end =
      own.stretches.empty() ? relay.unwritten_from : own.stretches.back().first_cell + own.stretches.back().cell_count;
  if (!own.stretches.empty() && own.stretches.front().first_cell > relay.unwritten_from) {
    unwritten.push_back({relay.unwritten_from, own.stretches.front().first_cell - relay.unwritten_from});
  }
  const long long cells = static_cast<long long>(g.ncols) * g.nrows;
  const long long tail_from = std::max(own_end, relay.unwritten_from);
  if (object.rank() == 0 && tail_from < cells) unwritten.push_back({tail_from, cells - tail_from});

  // Every process opens the file once process 0 has emptied it.
  const int create_error = CreateEmptyOnProcess0(object, path);
  if (any_process(create_error != 0)) {
    fatal(object.log(), kOutputOrNetCDFError, BinaryCreateFailure(path), " (",
          object.rank() == 0 ? SystemReason(create_error) : std::string("failed on another process"), ")");
  }
  MPI_File file = OpenForAllProcesses(object, path, MPI_MODE_WRONLY);
  bool written = true;
  if (object.rank() == 0) {
    std::array<T, kGridHeaderCount> numbers;
    std::copy(header.values.begin(), header.values.end(), numbers.begin());
    written = WriteAt(file, 0, numbers.data(), numbers.size());
  }
  for (const CellStretch& s : own.stretches) {
    ForEachPiece(s, cells_per_piece, [&](const CellStretch& piece) {
      if (!written) return;
      values.clear();
      ForEachCellOf(object, own, piece, grid, in_range,
                    [&](int, int, double v) { values.push_back(static_cast<T>(v)); });
      const MPI_Offset offset = (kGridHeaderCount + piece.first_cell) * static_cast<MPI_Offset>(sizeof(T));
      written = WriteAt(file, offset, values.data(), values.size());
    });
  }
  long long longest = 0;
  for (const CellStretch& s : unwritten) longest = std::max(longest, s.cell_count);
  const std::vector<T> nodata(static_cast<std::size_t>(std::min(kNodataPiece, longest)), static_cast<T>(g.nodata_value));
  for (const CellStretch& s : unwritten) {
    for (long long k = 0; written && k < s.cell_count; k += kNodataPiece) {
      const auto count = static_cast<std::size_t>(std::min<long long>(kNodataPiece, s.cell_count - k));
      written = WriteAt(file, (kGridHeaderCount + s.first_cell + k) * static_cast<MPI_Offset>(sizeof(T)),
                        nodata.data(), count);
    }
  }
  // Process 0 emptied the file and every cell is written: the file needs no sizing.
  const bool closed = MPI_File_close(&file) == MPI_SUCCESS;
  std::array<int, 2> write_failures{written ? 0 : 1, closed ? 0 : 1};
  all_reduce_max(write_failures);
  const bool failed = write_failures[0] != 0;
  // An incomplete grid must not pass for a result.
  if (failed) EndAfterIncompleteWrite(object, path);
  if (write_failures[1] != 0) fatal(object.log(), kOutputCloseError, "error closing ", path);
}

// Every process writes a run of whole rows of the netCDF file together with the others:
// the cells it computes with their values, the cells of other processes in its rows as
// they send them, and the others as nodata, as the grid gathered to process 0 holds them;
// the netCDF form writes the grid as it is, also in range.
void WriteNetCdfGridOfProcesses(modelobject& object, const std::string& path, ConstGridView grid, bool doubles) {
  const GridGeometry& g = object.geometry();
  const OwnStretches own = OwnStretchesOf(object, grid);
  const int rank = object.rank();
  const SharedRowWrite rows(own.stretches, g.nrows, g.ncols, rank, object.process_count());
  const std::function<double(int, int, int)> value = [&](int r, int c, int) {
    return own.held.contains(r) && own.regions(r, c) == rank ? grid(r, c) : g.nodata_value;
  };
  const auto fill = [&](int level, std::span<double> values) { rows.Fill(level, value, g.nodata_value, values); };
  object.netcdf_writer().WriteGridOfProcesses(rows.part(), fill, g, doubles, path,
                                              CoordinateGridsOf(object.context()));
}

// Text of the grid travels to process 0 under this tag.
constexpr int kGridTextTag = 4713;

// The text of cell (r, c) in an ASCII grid: columns apart by tabs, a row ending in a new line.
void AppendCellText(std::string& text, int c, int ncols, double value) {
  if (c > 1) text.push_back('\t');
  std::array<char, kFormatGMaxChars> digits;
  text.append(digits.data(), FormatG(value, digits.data()));
  if (c == ncols) text.push_back('\n');
}

// The text of the cells of `piece` (a piece of one of the process's stretches) in `text`.
void FormatPiece(const modelobject& object, const OwnStretches& own, const CellStretch& piece, ConstGridView grid,
                 bool in_range, std::string& text) {
  const int ncols = object.geometry().ncols;
  text.clear();
  ForEachCellOf(object, own, piece, grid, in_range, [&](int, int c, double v) { AppendCellText(text, c, ncols, v); });
}

// Receives the text of a piece from process q, one message.
void ReceiveText(std::string& text, int q) {
  MPI_Status status;
  MPI_Probe(q, kGridTextTag, MPI_COMM_WORLD, &status);
  int count = 0;
  MPI_Get_count(&status, MPI_CHAR, &count);
  text.resize(static_cast<std::size_t>(count));
  MPI_Recv(text.data(), count, MPI_CHAR, q, kGridTextTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

// Process 0 writes the header and then the stretches of all processes in file order: it
// asks the process of each stretch for it, which formats the text of its cells and sends it
// piece after piece, and it formats and writes its own stretches a piece at a time. Cells
// that no process writes are nodata. A failure on process 0 still asks for and takes every
// piece, so that no process waits, and all processes end with its error code.
void WriteAsciiGridOfProcesses(modelobject& object, const std::string& path, ConstGridView grid, bool in_range,
                               std::size_t values_per_piece) {
  const GridGeometry& g = object.geometry();
  const OwnStretches own = OwnStretchesOf(object, grid);
  const long long cells_per_piece = CellsPerPiece(values_per_piece, 1);
  // The text of one piece at a time; most values take a dozen characters or fewer.
  std::string text;
  try {
    text.reserve(static_cast<std::size_t>(std::min(cells_per_piece, own.cell_count)) * 16);
  } catch (const std::bad_alloc&) {
    object.MemoryError(1);
  }
  const std::vector<RankedStretch> order = StretchesInFileOrder(own.stretches, object.rank(), object.process_count());
  if (object.rank() != 0) {
    for (const CellStretch& s : own.stretches) {
      AwaitStretchRequest();
      ForEachPiece(s, cells_per_piece, [&](const CellStretch& piece) {
        FormatPiece(object, own, piece, grid, in_range, text);
        MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, kGridTextTag, MPI_COMM_WORLD);
      });
    }
    raise_agreed_error(0);
    return;
  }

  int code = 0;
  std::optional<OutputFile> file;
  const auto write = [&](auto&& action) {
    if (code != 0) return;
    try {
      action();
    } catch (const ErrorCode& error) {
      code = error.code;
    }
  };
  write([&] {
    file.emplace(object, path, "w", AsciiCreateFailure(path));
    WriteAsciiGridHeader(*file, g);
  });
  const auto write_nodata = [&](long long from, long long to) {
    write([&] {
      for (long long cell = from; cell < to; ++cell) {
        const int c = static_cast<int>(cell % g.ncols) + 1;
        if (c > 1) file->Char('\t');
        file->NumberG(g.nodata_value);
        if (c == g.ncols) file->Char('\n');
      }
    });
  };
  auto own_stretch = own.stretches.begin();
  long long next_cell = 0;
  for (const RankedStretch& s : order) {
    write_nodata(next_cell, s.cells.first_cell);
    if (s.rank == 0) {
      ForEachPiece(*own_stretch++, cells_per_piece, [&](const CellStretch& piece) {
        write([&] {
          FormatPiece(object, own, piece, grid, in_range, text);
          file->Text(text);
        });
      });
    } else {
      AskForStretch(s.rank);
      ForEachPiece(s.cells, cells_per_piece, [&](const CellStretch&) {
        ReceiveText(text, s.rank);
        write([&] { file->Text(text); });
      });
    }
    next_cell = s.cells.first_cell + s.cells.cell_count;
  }
  write_nodata(next_cell, static_cast<long long>(g.nrows) * g.ncols);
  write([&] { file->Close(); });
  raise_agreed_error(code);
}

}  // namespace

WholeGridWeights::WholeGridWeights(modelobject& object)
    : object_(object), held_(object.rel_cell_area()), whole_(object.context(), held_) {
  object.set_rel_cell_area(whole_.view());
}

WholeGridWeights::~WholeGridWeights() { object_.set_rel_cell_area(held_); }

void WriteGridFile(modelobject& object, std::string_view name, ConstGridView grid, const OutputFormats& switches) {
  WriteGrid(object, name, grid, switches, {});
}

void WriteGridFileInRange(modelobject& object, std::string_view name, GridView grid, const OutputFormats& switches) {
  WriteGrid(object, name, grid, switches, {.in_range = true, .writable = grid});
}

void WriteGridFileOfProcesses(modelobject& object, std::string_view name, ConstGridView own_rows,
                              const OutputFormats& switches, bool in_range, std::size_t values_per_piece) {
  ShieldFileWorkFromCtrlC();
  const std::string path = OutputPath(object, name);
  switch (ChooseOutputForm(switches)) {
    case OutputForm::NetCdf: WriteNetCdfGridOfProcesses(object, path, own_rows, switches.doubles); break;
    case OutputForm::Ascii: WriteAsciiGridOfProcesses(object, path, own_rows, in_range, values_per_piece); break;
    case OutputForm::DoubleBinary:
      WriteBinaryGridOfProcesses<double>(object, path, own_rows, in_range, values_per_piece);
      break;
    case OutputForm::FloatBinary:
      WriteBinaryGridOfProcesses<float>(object, path, own_rows, in_range, values_per_piece);
      break;
  }
  ArmCtrlCHandler();
}

void WriteGridFileByRows(modelobject& object, std::string_view name, const OutputFormats& switches,
                         const std::function<GridFileRow(int)>& row) {
  ShieldFileWorkFromCtrlC();
  const std::string path = OutputPath(object, name);
  const GridGeometry& g = object.geometry();
  switch (ChooseOutputForm(switches)) {
    case OutputForm::NetCdf:
      object.netcdf_writer().WriteGridByRows(
          [&row](int r) {
            const GridFileRow taken = row(r);
            return NetCDFGridWriter::GridRow{taken.values, taken.latitude, taken.longitude};
          },
          g, switches.doubles, path, CoordinateGridsOf(object.context()));
      break;
    case OutputForm::Ascii: {
      OutputFile file(object, path, "w", AsciiCreateFailure(path));
      WriteAsciiGridHeader(file, g);
      for (int r = 1; r <= g.nrows; ++r) WriteAsciiRow(file, row(r).values, g.ncols);
      file.Close();
      break;
    }
    case OutputForm::DoubleBinary: WriteBinaryGridByRows<double>(object, path, row); break;
    case OutputForm::FloatBinary: WriteBinaryGridByRows<float>(object, path, row); break;
  }
  ArmCtrlCHandler();
}

void WriteGridFileOfBands(modelobject& object, std::string_view name, ConstGridView held, const OutputFormats& switches,
                          const std::function<void(int, std::span<double>)>& outside_bands) {
  const GridGeometry& g = object.geometry();
  const int rank = object.rank();
  const int size = object.process_count();
  const RowRange band = object.strip();
  const ConstGridView weights = object.rel_cell_area();
  const auto width = static_cast<std::size_t>(g.ncols) + 1;
  // A netCDF file stores the latitudes and longitudes of every row, where the run has them.
  const NetCDFGridWriter::CoordinateGrids coordinates = ChooseOutputForm(switches) == OutputForm::NetCdf
                                                            ? CoordinateGridsOf(object.context())
                                                            : NetCDFGridWriter::CoordinateGrids{};
  const std::array<ConstGridView, 2> coordinate_grids{coordinates.latitude, coordinates.longitude};
  // Each band row travels as its values and, behind them, the weights of the cells the
  // process computes (nodata in the others), then its latitudes and longitudes.
  const std::size_t parts = 2 + (coordinates.latitude.empty() ? 0 : 1) + (coordinates.longitude.empty() ? 0 : 1);
  std::vector<double> message(parts * width, g.nodata_value);
  std::vector<double> scratch;
  // The part of the message a coordinate grid's row travels in.
  const auto coordinate_part = [&](std::size_t k) {
    std::size_t part = 2;
    for (std::size_t j = 0; j < k; ++j) part += coordinate_grids[j].empty() ? 0 : 1;
    return std::span<double>(message).subspan(part * width, width);
  };
  const std::array<int, 2> mine{band.first, band.last};
  std::vector<int> bands(2 * static_cast<std::size_t>(size));
  if (size > 1) {
    MPI_Gather(mine.data(), 2, MPI_INT, bands.data(), 2, MPI_INT, 0, MPI_COMM_WORLD);
  } else {
    std::ranges::copy(mine, bands.begin());
  }
  if (rank != 0) {
    const ConstGridView regions = object.domain_layout()->regions;
    for (int r = band.first; r <= band.last; ++r) {
      std::copy_n(held.row(r).begin(), width, message.begin());
      for (int c = 1; c <= g.ncols; ++c) {
        const bool own = Holds(weights, r) && regions(r, c) == rank;
        message[width + static_cast<std::size_t>(c)] = own ? weights(r, c) : g.nodata_value;
      }
      for (std::size_t k = 0; k < coordinate_grids.size(); ++k) {
        if (!coordinate_grids[k].empty()) {
          std::ranges::copy(FileRow(coordinate_grids[k], r, g.nodata_value, scratch), coordinate_part(k).begin());
        }
      }
      MPI_Send(message.data(), static_cast<int>(message.size()), MPI_DOUBLE, 0, kBandRowTag, MPI_COMM_WORLD);
    }
    raise_agreed_error(0);
    return;
  }

  const auto holds_row = [&bands](int k, int r) {
    return bands[2 * static_cast<std::size_t>(k)] <= r && r <= bands[2 * static_cast<std::size_t>(k) + 1];
  };
  // Weights that process 0 holds for every row serve as they are (as WholeGridWeights
  // leaves them); otherwise each cell takes those of the process computing it.
  const bool weights_whole = Holds(weights, 1) && Holds(weights, g.nrows);
  std::vector<double> values(width);
  std::vector<double> row_weights(width);
  std::vector<int> owners(width, RowOwners::kOutside);
  std::array<std::vector<double>, 2> row_coordinates;
  for (std::size_t k = 0; k < row_coordinates.size(); ++k) {
    if (!coordinate_grids[k].empty()) row_coordinates[k].assign(width, g.nodata_value);
  }
  const std::span<const double> received_values(message.data(), width);
  const std::span<const double> received_weights(message.data() + width, width);
  const StripRuns& runs = size > 1 ? object.domain_layout()->strip_runs : StripRuns::None();
  int next_row = 1;
  const auto take_row = [&](int r) -> GridFileRow {
    next_row = r + 1;
    std::ranges::fill(values, g.nodata_value);
    std::ranges::fill(row_weights, g.nodata_value);
    RowOwners row_owners(runs, r);
    for (int c = 1; c <= g.ncols; ++c) owners[static_cast<std::size_t>(c)] = size > 1 ? row_owners.at(c) : 0;
    bool filled = false;
    for (int k = 0; k < size; ++k) {
      if (!holds_row(k, r)) continue;
      if (k > 0) {
        MPI_Recv(message.data(), static_cast<int>(message.size()), MPI_DOUBLE, k, kBandRowTag, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
      }
      const std::span<const double> from = k == 0 ? held.row(r) : received_values;
      if (!filled) {
        std::copy_n(from.begin(), width, values.begin());
        for (std::size_t j = 0; j < row_coordinates.size(); ++j) {
          if (row_coordinates[j].empty()) continue;
          if (k == 0) {
            std::ranges::copy(FileRow(coordinate_grids[j], r, g.nodata_value, scratch), row_coordinates[j].begin());
          } else {
            std::ranges::copy(coordinate_part(j), row_coordinates[j].begin());
          }
        }
      }
      filled = true;
      for (int c = 1; c <= g.ncols; ++c) {
        const auto i = static_cast<std::size_t>(c);
        if (owners[i] != k) continue;
        values[i] = from[i];
        if (k > 0) {
          row_weights[i] = received_weights[i];
        } else if (weights.holds(r, c)) {
          // With one process every cell is process 0's, also those the weights, stored
          // for the zone's columns, do not hold.
          row_weights[i] = weights(r, c);
        }
      }
    }
    if (!filled) {
      outside_bands(r, values);
      for (std::vector<double>& row : row_coordinates) std::ranges::fill(row, g.nodata_value);
    }
    const std::span<const double> row_weights_of = weights.empty()              ? std::span<const double>()
                                                   : size == 1 || weights_whole ? weights.held_row(r)
                                                                                : std::span<const double>(row_weights);
    return {values, row_weights_of, row_coordinates[0], row_coordinates[1]};
  };
  int code = 0;
  try {
    WriteGridFileByRows(object, name, switches, take_row);
  } catch (const ErrorCode& error) {
    code = error.code;
    // The rows not yet taken are still taken, so that no process waits for process 0.
    for (int r = next_row; r <= g.nrows; ++r) take_row(r);
  }
  raise_agreed_error(code);
}

void modelobject::WriteGridFile(std::string_view name, ConstGridView grid, bool ascii, bool doubles, bool netcdf) {
  tolvo::WriteGridFile(*this, name, grid, {.ascii = ascii, .doubles = doubles, .netcdf = netcdf});
}

void modelobject::WriteGridFileInRange(std::string_view name, GridView grid, bool ascii, bool doubles, bool netcdf) {
  tolvo::WriteGridFileInRange(*this, name, grid, {.ascii = ascii, .doubles = doubles, .netcdf = netcdf});
}

}  // namespace tolvo
