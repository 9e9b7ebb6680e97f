#include "framework/netcdf_grid.h"

#include <mpi.h>
#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "framework/collective.h"
#include "framework/control_file_stream.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"

namespace tolvo {

namespace {

std::size_t CellCount(int nrows, int ncols) {
  return static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
}

template <typename T>
int StoredType() {
  if constexpr (std::is_same_v<T, double>) {
    return NC_DOUBLE;
  } else {
    return NC_FLOAT;
  }
}

// The communicator of a file that every process writes together; none for one writer.
std::optional<MPI_Comm> CommunicatorOf(bool shared) {
  return shared ? std::optional<MPI_Comm>(MPI_COMM_WORLD) : std::nullopt;
}

int Rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

// Chunks of a data variable in whole rows: one time step, every column and the rows of
// one of `bands` bands of the grid, at most 4 MiB.
std::array<std::size_t, 3> RowChunks(int nrows, int ncols, std::size_t value_size, int bands) {
  constexpr std::size_t kMaxChunkBytes = std::size_t{4} << 20;
  const auto rows = static_cast<std::size_t>(nrows);
  const auto cols = static_cast<std::size_t>(ncols);
  const std::size_t band = (rows + static_cast<std::size_t>(bands) - 1) / static_cast<std::size_t>(bands);
  const std::size_t most = std::max<std::size_t>(1, kMaxChunkBytes / (cols * value_size));
  return {1, cols, std::clamp<std::size_t>(band, 1, most)};
}

// Chunks of a data variable written by every process: the rows of one band of the grid
// split evenly over the processes.
std::array<std::size_t, 3> SharedChunks(int nrows, int ncols, std::size_t value_size) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return RowChunks(nrows, ncols, value_size, size);
}

// A data variable on ("t", "x", "y"), deflated, with the model nodata as its missing value.
int AddDataVariable(NetCDFFile& file, const std::string& name, int type, const std::array<int, 3>& dims,
                    double nodata) {
  const int var = file.AddVar(name, type, dims, true);
  file.PutDouble(var, "missing_value", nodata);
  return var;
}

// The file's grid must be the one being written: a smaller one would take part of the
// values silently.
void CheckGridDims(std::size_t x_length, std::size_t y_length, int nrows, int ncols) {
  if (x_length != static_cast<std::size_t>(ncols) || y_length != static_cast<std::size_t>(nrows)) {
    throw std::runtime_error("the file holds a grid of " + std::to_string(x_length) + " columns and " +
                             std::to_string(y_length) + " rows, not " + std::to_string(ncols) + " and " +
                             std::to_string(nrows));
  }
}

// Values of a one-dimensional variable, all written by one process; the others of a shared
// file take part with nothing.
void PutWhole(NetCDFFile& file, int var, std::size_t start, std::span<const double> values, bool writer) {
  const std::array<std::size_t, 1> at{start};
  const std::array<std::size_t, 1> count{writer ? values.size() : 0};
  file.Put(var, at, count, writer ? values.data() : nullptr);
}

// Collective: the rows of the coordinate grids this process stores in a file of every
// process. Each process holds rows of them (its band and halo); taken in the order of the
// rows, every process stores the rows from the one after its predecessor's last to its own
// last held row, and the last one to the grid's last row, so that every row is stored
// once, by a process that holds it wherever one does. Rows no process holds have no cell
// near the basin and are nodata, as in the whole grid.
RowRange CoordinateRowsOfProcess(ConstGridView held, int nrows) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const RowRange mine = held.empty() ? RowRange{1, 0} : held.rows();
  const std::array<int, 2> own{mine.first, mine.last};
  std::vector<int> all(2 * static_cast<std::size_t>(size));
  MPI_Allgather(own.data(), 2, MPI_INT, all.data(), 2, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> order;
  for (int k = 0; k < size; ++k) {
    if (all[2 * static_cast<std::size_t>(k)] <= all[2 * static_cast<std::size_t>(k) + 1]) order.push_back(k);
  }
  std::ranges::stable_sort(order, [&all](int a, int b) {
    return all[2 * static_cast<std::size_t>(a)] < all[2 * static_cast<std::size_t>(b)];
  });
  if (order.empty()) order.push_back(0);
  const int rank = Rank();
  int end = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int k = order[i];
    const int last = i + 1 == order.size() ? nrows : std::max(end, all[2 * static_cast<std::size_t>(k) + 1]);
    if (k == rank) return {end + 1, last};
    end = last;
  }
  return {1, 0};
}

// Runs a step of a write and keeps the library's complaint in `failure`. In a write of
// every process (`shared`, collective) a failure on any process ends the write on every
// process alike, so that all go on making the same collective calls until they stop
// together. Whether the step succeeded everywhere.
template <typename Work>
bool Attempt(std::string& failure, bool shared, Work& work) {
  try {
    work();
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "failed";
  }
  const bool failed = shared ? any_process(!failure.empty()) : !failure.empty();
  if (failed && failure.empty()) failure = "failed on another process";
  return !failed;
}

// Rows `rows` and columns 1..ncols of a grid in column order (element (c - 1) * n + (r -
// rows.first) for n rows), nodata where the view holds or stores nothing.
template <typename T>
std::vector<T> RowsInColumnOrder(ConstGridView grid, RowRange rows, int ncols, double nodata) {
  const auto n = static_cast<std::size_t>(std::max(rows.count(), 0));
  std::vector<T> values(n * static_cast<std::size_t>(ncols), static_cast<T>(nodata));
  if (grid.empty()) return values;
  assert(grid.ncols() >= ncols);
  const int first = std::max(rows.first, grid.rows().first);
  const int last = std::min(rows.last, grid.rows().last);
  for (int r = first; r <= last; ++r) {
    const std::span<const double> row = grid.row(r);
    const ColumnRange stored = grid.stored_columns(r);
    for (int c = std::max(1, stored.first); c <= std::min(ncols, stored.last); ++c) {
      values[static_cast<std::size_t>(c - 1) * n + static_cast<std::size_t>(r - rows.first)] =
          static_cast<T>(row[static_cast<std::size_t>(c)]);
    }
  }
  return values;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Names

std::string NetCDFFileName(std::string_view path) { return std::string(path) + ".nc"; }

std::string NetCDFVariableName(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  name = name.substr(0, name.find('.'));
  name = name.substr(0, name.find('_'));
  return std::string(name);
}

// ---------------------------------------------------------------------------------------
// Column order

template <typename T>
std::vector<T> ColumnOrder(ConstGridView grid, int nrows, int ncols, double nodata) {
  return RowsInColumnOrder<T>(grid, {1, nrows}, ncols, nodata);
}

template <typename T>
std::vector<T> ColumnOrder(ConstStackView stack, int level, int nrows, int ncols, double nodata,
                           ConstGridView domain) {
  std::vector<T> values(CellCount(nrows, ncols), static_cast<T>(nodata));
  if (stack.empty()) return values;
  assert(stack.last_col() >= ncols && level >= 0 && level <= stack.level_count());
  const int first = std::max(1, stack.rows().first);
  const int last = std::min(nrows, stack.rows().last);
  for (int r = first; r <= last; ++r) {
    const bool masked = !domain.empty() && domain.rows().contains(r);
    for (int c = 1; c <= ncols; ++c) {
      if (!stack.holds(r, c) || (masked && domain(r, c) == nodata)) continue;
      values[static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(nrows) + static_cast<std::size_t>(r - 1)] =
          static_cast<T>(stack(r, c, level));
    }
  }
  return values;
}

template std::vector<double> ColumnOrder<double>(ConstGridView, int, int, double);
template std::vector<float> ColumnOrder<float>(ConstGridView, int, int, double);
template std::vector<double> ColumnOrder<double>(ConstStackView, int, int, int, double, ConstGridView);
template std::vector<float> ColumnOrder<float>(ConstStackView, int, int, int, double, ConstGridView);

// ---------------------------------------------------------------------------------------
// Writer

void NetCDFGridWriter::SetGeoreference(double x_origin, double y_origin, double cellsize) {
  georeference_ = {x_origin, y_origin, cellsize};
}

void NetCDFGridWriter::AttachLatitude(std::span<const double> column_order) {
  latitude_ = column_order;
  latitude_attached_ = true;
}

void NetCDFGridWriter::AttachLongitude(std::span<const double> column_order) {
  longitude_ = column_order;
  longitude_attached_ = true;
}

bool NetCDFGridWriter::HasCreated(std::string_view file) const {
  return std::find(files_created_.begin(), files_created_.end(), file) != files_created_.end();
}

bool NetCDFGridWriter::HasWritten(const std::string& file, const std::string& variable) const {
  return std::any_of(variables_written_.begin(), variables_written_.end(),
                     [&](const WrittenVariable& w) { return w.file == file && w.variable == variable; });
}

void NetCDFGridWriter::Write(std::span<const double> values, const std::string& file, const std::string& variable,
                             double nodata, int nrows, int ncols) {
  WriteOneStep(values, file, variable, nodata, nrows, ncols);
}

void NetCDFGridWriter::Write(std::span<const float> values, const std::string& file, const std::string& variable,
                             double nodata, int nrows, int ncols) {
  WriteOneStep(values, file, variable, nodata, nrows, ncols);
}

template <typename T>
void NetCDFGridWriter::WriteOneStep(std::span<const T> values, const std::string& file, const std::string& variable,
                                    double nodata, int nrows, int ncols) {
  const GridBlock whole{1, nrows, 1, ncols};
  const SharedPart part{{whole}, 1};
  const auto fill = [&](int, std::span<T> out) { std::ranges::copy(values, out.begin()); };
  WriteSteps<T>(Target{part, false}, fill, 0, file, variable, nodata, nrows, ncols);
}

namespace {

// Time steps first_step .. first_step + n_levels - 1 of a data variable from levels
// first_level .. of this process's blocks, one collective call a block, a process without
// a block of that number taking part with nothing. `values` hold block after block, each
// with all `level_count` levels in turn, each level in column order.
template <typename T>
void PutBlocks(NetCDFFile& file, int var, std::size_t first_step, std::size_t first_level, std::size_t n_levels,
               std::size_t level_count, const SharedPart& part, std::span<const T> values) {
  std::size_t offset = 0;
  for (int k = 0; k < part.n_calls; ++k) {
    const bool has = static_cast<std::size_t>(k) < part.blocks.size();
    const GridBlock block = has ? part.blocks[static_cast<std::size_t>(k)] : GridBlock{};
    const bool empty = block.cell_count() == 0 || n_levels == 0;
    const std::array<std::size_t, 3> start{empty ? 0 : first_step,
                                           empty ? 0 : static_cast<std::size_t>(block.first_col - 1),
                                           empty ? 0 : static_cast<std::size_t>(block.first_row - 1)};
    const std::array<std::size_t, 3> count{n_levels, static_cast<std::size_t>(block.col_count),
                                           static_cast<std::size_t>(block.row_count)};
    assert(offset + block.cell_count() * level_count <= values.size());
    file.Put(var, start, empty ? std::array<std::size_t, 3>{} : count,
             empty ? nullptr : values.data() + offset + first_level * block.cell_count());
    offset += block.cell_count() * level_count;
  }
}

}  // namespace

template <typename T>
NetCDFGridWriter::OpenFile NetCDFGridWriter::CreateFile(const Target& target, const std::string& file,
                                                        const std::string& variable, double nodata, int nrows,
                                                        int ncols) const {
  NetCDFFile out = NetCDFFile::Create(file, CommunicatorOf(target.shared));
  const int x = out.AddDim("x", static_cast<std::size_t>(ncols));
  const int y = out.AddDim("y", static_cast<std::size_t>(nrows));
  const int t = out.AddDim("t", 0);
  const int x_var = out.AddVar("x", NC_DOUBLE, std::array{x}, true);
  out.PutText(x_var, "units", "m East of reference point");
  const int y_var = out.AddVar("y", NC_DOUBLE, std::array{y}, true);
  out.PutText(y_var, "units", "m North of reference point");
  const int t_var = out.AddVar("t", NC_DOUBLE, std::array{t}, false);
  const auto add_coordinate = [&](const char* name, const char* units) {
    const int var = out.AddVar(name, NC_DOUBLE, std::array{x, y}, true);
    out.PutText(var, "units", units);
    return var;
  };
  // -1: not stored.
  const int lat_var = latitude_attached_ ? add_coordinate("lat", "degrees north") : -1;
  const int lon_var = longitude_attached_ ? add_coordinate("lon", "degrees east") : -1;
  const int data = AddDataVariable(out, variable, StoredType<T>(), {t, x, y}, nodata);
  // In a file of every process, a time step is stored in bands of rows, one for every
  // process, so that each compresses about its own; one process keeps the library's
  // choice.
  if (target.shared) out.SetChunks(data, SharedChunks(nrows, ncols, sizeof(T)));
  if (target.by_rows) {
    // The writer stores the coordinates band by band too, in chunks as the data's.
    const std::array<std::size_t, 3> chunks = RowChunks(nrows, ncols, sizeof(T), 1);
    out.SetChunks(data, chunks);
    for (const int var : {lat_var, lon_var}) {
      if (var >= 0) out.SetChunks(var, std::array{chunks[1], chunks[2]});
    }
  }
  out.EndDefinitions();

  // Process 0 writes the coordinates of a shared file.
  const bool writer = !target.shared || Rank() == 0;
  std::vector<double> xs(static_cast<std::size_t>(ncols));
  for (int i = 0; i < ncols; ++i) xs[static_cast<std::size_t>(i)] = georeference_.x_origin + i * georeference_.cellsize;
  PutWhole(out, x_var, 0, xs, writer);
  // The northern row comes first.
  std::vector<double> ys(static_cast<std::size_t>(nrows));
  for (int i = 0; i < nrows; ++i) {
    ys[static_cast<std::size_t>(i)] = georeference_.y_origin + (nrows - 1 - i) * georeference_.cellsize;
  }
  PutWhole(out, y_var, 0, ys, writer);
  const std::array<double, 1> first_step{0.0};
  PutWhole(out, t_var, 0, first_step, writer);

  // A file of one process stores the whole coordinate grids; in a file of every process
  // each stores its rows of them (coordinate_rows_).
  const auto put_coordinate = [&](int var, std::span<const double> column_order) {
    const RowRange rows = target.shared ? coordinate_rows_ : RowRange{1, nrows};
    const auto n = static_cast<std::size_t>(std::max(rows.count(), 0));
    const bool any = n > 0;
    assert(column_order.size() == n * static_cast<std::size_t>(ncols));
    const std::array<std::size_t, 2> start{0, any ? static_cast<std::size_t>(rows.first - 1) : 0};
    const std::array<std::size_t, 2> count{any ? static_cast<std::size_t>(ncols) : 0, n};
    out.Put(var, start, count, any ? column_order.data() : nullptr);
  };
  if (!target.by_rows) {
    if (lat_var >= 0) put_coordinate(lat_var, latitude_);
    if (lon_var >= 0) put_coordinate(lon_var, longitude_);
  }
  // Step 0 of "t" is written: the first level goes there without a further value of "t".
  return {std::move(out), data, t_var, lat_var, lon_var, 0, 1};
}

NetCDFGridWriter::OpenFile NetCDFGridWriter::OpenToAppend(const Target& target, const std::string& file,
                                                          const std::string& variable, int nrows, int ncols) const {
  NetCDFFile out = NetCDFFile::Open(file, NetCDFFile::Mode::Write, CommunicatorOf(target.shared));
  const std::size_t n = out.DimLength(out.RequireDim("t"));
  const int data = out.RequireVar(variable);
  const std::vector<int> dims = out.VarDims(data);
  if (dims.size() != 3) throw std::runtime_error("variable " + variable + " is not on (t, x, y)");
  CheckGridDims(out.DimLength(dims[1]), out.DimLength(dims[2]), nrows, ncols);
  const int t_var = out.RequireVar("t");
  return {std::move(out), data, t_var, -1, -1, n, n};
}

template <typename T>
NetCDFGridWriter::OpenFile NetCDFGridWriter::OpenToAddVariable(const Target& target, const std::string& file,
                                                               const std::string& variable, double nodata,
                                                               int nrows, int ncols) const {
  NetCDFFile out = NetCDFFile::Open(file, NetCDFFile::Mode::Write, CommunicatorOf(target.shared));
  const int t = out.RequireDim("t");
  const int x = out.RequireDim("x");
  const int y = out.RequireDim("y");
  CheckGridDims(out.DimLength(x), out.DimLength(y), nrows, ncols);
  const std::size_t steps = out.DimLength(t);
  const int t_var = out.RequireVar("t");
  out.Redefine();
  const int data = AddDataVariable(out, variable, StoredType<T>(), {t, x, y}, nodata);
  if (target.by_rows) out.SetChunks(data, RowChunks(nrows, ncols, sizeof(T), 1));
  out.EndDefinitions();
  // A new variable starts at step 0, which "t" already holds or gets with it.
  return {std::move(out), data, t_var, -1, -1, 0, std::max<std::size_t>(steps, 1)};
}

template <typename T, typename Fill>
void NetCDFGridWriter::WriteSteps(const Target& target, const Fill& fill, int highest_level, const std::string& file,
                                  const std::string& variable, double nodata, int nrows, int ncols) {
  assert(nrows > 0 && ncols > 0 && highest_level >= 0);
  Action action = ActionFor(file, variable);
  if (target.shared) {
    // Every process must make the same calls: process 0's account of the file decides,
    // with the coordinate grids it stores.
    std::array<int, 3> agreed{static_cast<int>(action), latitude_attached_ ? 1 : 0, longitude_attached_ ? 1 : 0};
    broadcast_from_process_zero(agreed);
    action = static_cast<Action>(agreed[0]);
    latitude_attached_ = agreed[1] != 0;
    longitude_attached_ = agreed[2] != 0;
  }
  // In a new file of every process, each process stores the coordinates of its rows.
  std::vector<double> latitude_rows;
  std::vector<double> longitude_rows;
  if (target.shared && action == Action::Create && (latitude_attached_ || longitude_attached_)) {
    const ConstGridView held = latitude_attached_ ? shared_coordinates_.latitude : shared_coordinates_.longitude;
    coordinate_rows_ = CoordinateRowsOfProcess(held, nrows);
    if (latitude_attached_) {
      latitude_rows = RowsInColumnOrder<double>(shared_coordinates_.latitude, coordinate_rows_, ncols, nodata);
      latitude_ = latitude_rows;
    }
    if (longitude_attached_) {
      longitude_rows = RowsInColumnOrder<double>(shared_coordinates_.longitude, coordinate_rows_, ncols, nodata);
      longitude_ = longitude_rows;
    }
  }
  std::string failure;
  const auto attempt = [&](auto&& work) { return Attempt(failure, target.shared, work); };
  // Every level is gathered before the file is opened (the processes exchange cells of
  // their rows as they go), then the file is written with as few collective calls as the
  // steps allow: level 0 goes to the time step its action gives, every further level to
  // the next time step of the file, with its value of "t".
  const auto level_count = static_cast<std::size_t>(highest_level) + 1;
  std::size_t cells = 0;
  for (const GridBlock& block : target.part.blocks) cells += block.cell_count();
  std::vector<T> values(cells * level_count);
  {
    std::vector<T> level(cells);
    for (int l = 0; l <= highest_level; ++l) {
      fill(l, std::span<T>(level));
      std::size_t from = 0;
      for (const GridBlock& block : target.part.blocks) {
        const std::size_t n = block.cell_count();
        std::copy_n(level.begin() + static_cast<std::ptrdiff_t>(from), n,
                    values.begin() + static_cast<std::ptrdiff_t>(from * level_count + static_cast<std::size_t>(l) * n));
        from += n;
      }
    }
  }
  std::optional<OpenFile> out;
  bool ok = attempt([&] {
    switch (action) {
      case Action::Create: out.emplace(CreateFile<T>(target, file, variable, nodata, nrows, ncols)); break;
      case Action::Append: out.emplace(OpenToAppend(target, file, variable, nrows, ncols)); break;
      case Action::AddVariable: out.emplace(OpenToAddVariable<T>(target, file, variable, nodata, nrows, ncols)); break;
    }
  });
  if (ok) {
    ok = attempt([&] {
      const std::size_t first = out->first_step;
      // The step of level 1; levels 1.. follow one another.
      const std::size_t next = std::max(out->steps, first + 1);
      const std::size_t later = level_count - 1;
      if (first + 1 == next) {
        PutBlocks<T>(out->file, out->data, first, 0, level_count, level_count, target.part, values);
      } else {
        PutBlocks<T>(out->file, out->data, first, 0, 1, level_count, target.part, values);
        if (later > 0) PutBlocks<T>(out->file, out->data, next, 1, later, level_count, target.part, values);
      }
      NumberSteps(*out, action, level_count, !target.shared || Rank() == 0);
    });
  }
  if (ok) ok = attempt([&] { out->file.Close(); });
  latitude_attached_ = longitude_attached_ = false;
  if (!ok) fatal(*log_, kOutputOrNetCDFError, "error creating ", file, " for writing in netCDF: ", failure);
  Record(action, file, variable);
}

NetCDFGridWriter::Action NetCDFGridWriter::ActionFor(const std::string& file, const std::string& variable) const {
  return !HasCreated(file) ? Action::Create : HasWritten(file, variable) ? Action::Append : Action::AddVariable;
}

void NetCDFGridWriter::NumberSteps(OpenFile& out, Action action, std::size_t level_count, bool writer) {
  const std::size_t first = out.first_step;
  const std::size_t next = std::max(out.steps, first + 1);
  const std::size_t t_from = action == Action::Append ? first : next;
  const std::size_t t_to = next + level_count - 1;
  if (t_to <= t_from) return;
  std::vector<double> numbers;
  for (std::size_t k = t_from; k < t_to; ++k) numbers.push_back(static_cast<double>(static_cast<int>(k)));
  PutWhole(out.file, out.t_var, t_from, numbers, writer);
}

void NetCDFGridWriter::Record(Action action, const std::string& file, const std::string& variable) {
  // The lists record a file or variable only once it is completely written, so that a
  // failed write is never taken for a file to append to.
  if (action == Action::Create) files_created_.push_back(file);
  if (action != Action::Append) variables_written_.push_back({file, variable});
}

template <typename T>
void NetCDFGridWriter::WriteRows(const RowValues& row, const GridGeometry& geometry, std::string_view path,
                                 const CoordinateGrids& coordinates, int block_rows) {
  const GridGeometry& g = geometry;
  SetGeoreference(g.xllcorner, g.yllcorner, g.cellsize);
  const std::string file = NetCDFFileName(path);
  const std::string variable = NetCDFVariableName(path);
  const Action action = ActionFor(file, variable);
  // A new file stores the coordinates, which come with the rows.
  latitude_attached_ = action == Action::Create && !coordinates.latitude.empty();
  longitude_attached_ = action == Action::Create && !coordinates.longitude.empty();
  std::string failure;
  const auto attempt = [&](auto&& work) { return Attempt(failure, false, work); };
  const SharedPart none{{}, 0};
  const Target target{none, false, true};
  const auto cols = static_cast<std::size_t>(g.ncols);
  std::optional<OpenFile> out;
  bool ok = attempt([&] {
    switch (action) {
      case Action::Create: out.emplace(CreateFile<T>(target, file, variable, g.nodata_value, g.nrows, g.ncols)); break;
      case Action::Append: out.emplace(OpenToAppend(target, file, variable, g.nrows, g.ncols)); break;
      case Action::AddVariable:
        out.emplace(OpenToAddVariable<T>(target, file, variable, g.nodata_value, g.nrows, g.ncols));
        break;
    }
  });
  if (ok) {
    ok = attempt([&] {
      // A band of rows as the variable's chunks hold them, so that each chunk is written
      // once, whole.
      const std::vector<std::size_t> chunks = out->file.ChunkLengths(out->data);
      std::size_t rows = chunks.size() == 3 ? chunks[2] : static_cast<std::size_t>(g.nrows);
      if (block_rows > 0) rows = std::min(rows, static_cast<std::size_t>(block_rows));
      rows = std::clamp<std::size_t>(rows, 1, static_cast<std::size_t>(g.nrows));
      // Each row is copied into the band as it comes: it stays valid only until the next
      // is asked for.
      std::vector<T> block(rows * cols);
      std::vector<double> latitude(out->lat_var >= 0 ? rows * cols : 0);
      std::vector<double> longitude(out->lon_var >= 0 ? rows * cols : 0);
      const auto copy_row = [&](auto& band, std::span<const double> from, std::size_t i, std::size_t n) {
        using V = typename std::remove_reference_t<decltype(band)>::value_type;
        for (std::size_t c = 0; c < cols; ++c) {
          band[c * n + i] = static_cast<V>(from.empty() ? g.nodata_value : from[c + 1]);
        }
      };
      for (int first = 1; first <= g.nrows; first += static_cast<int>(rows)) {
        const std::size_t n = std::min(rows, static_cast<std::size_t>(g.nrows - first + 1));
        for (std::size_t i = 0; i < n; ++i) {
          const GridRow taken = row(first + static_cast<int>(i));
          copy_row(block, taken.values, i, n);
          if (!latitude.empty()) copy_row(latitude, taken.latitude, i, n);
          if (!longitude.empty()) copy_row(longitude, taken.longitude, i, n);
        }
        const auto y = static_cast<std::size_t>(first - 1);
        out->file.Put(out->data, std::array<std::size_t, 3>{out->first_step, 0, y},
                      std::array<std::size_t, 3>{1, cols, n}, block.data());
        for (const auto& [var, band] : {std::pair{out->lat_var, &latitude}, std::pair{out->lon_var, &longitude}}) {
          if (var >= 0) {
            out->file.Put(var, std::array<std::size_t, 2>{0, y}, std::array<std::size_t, 2>{cols, n}, band->data());
          }
        }
      }
      NumberSteps(*out, action, 1, true);
    });
  }
  if (ok) ok = attempt([&] { out->file.Close(); });
  latitude_attached_ = longitude_attached_ = false;
  if (!ok) fatal(*log_, kOutputOrNetCDFError, "error creating ", file, " for writing in netCDF: ", failure);
  Record(action, file, variable);
}

void NetCDFGridWriter::WriteGridByRows(const RowValues& row, const GridGeometry& geometry, bool doubles,
                                       std::string_view path, const CoordinateGrids& coordinates, int block_rows) {
  if (doubles) {
    WriteRows<double>(row, geometry, path, coordinates, block_rows);
  } else {
    WriteRows<float>(row, geometry, path, coordinates, block_rows);
  }
}

void NetCDFGridWriter::PrepareCoordinates(const CoordinateGrids& coordinates, const GridGeometry& geometry,
                                          const std::string& file, std::vector<double>& latitude,
                                          std::vector<double>& longitude) {
  // Latitude and longitude are stored only when a file is created.
  if (HasCreated(file)) return;
  if (!coordinates.latitude.empty()) {
    latitude = ColumnOrder<double>(coordinates.latitude, geometry.nrows, geometry.ncols, geometry.nodata_value);
    AttachLatitude(latitude);
  }
  if (!coordinates.longitude.empty()) {
    longitude = ColumnOrder<double>(coordinates.longitude, geometry.nrows, geometry.ncols, geometry.nodata_value);
    AttachLongitude(longitude);
  }
}

void NetCDFGridWriter::WriteGrid(ConstGridView grid, const GridGeometry& geometry, bool doubles, std::string_view path,
                                 const CoordinateGrids& coordinates) {
  SetGeoreference(geometry.xllcorner, geometry.yllcorner, geometry.cellsize);
  const std::string file = NetCDFFileName(path);
  const std::string variable = NetCDFVariableName(path);
  std::vector<double> latitude;
  std::vector<double> longitude;
  PrepareCoordinates(coordinates, geometry, file, latitude, longitude);
  const GridGeometry& g = geometry;
  if (doubles) {
    Write(std::span<const double>(ColumnOrder<double>(grid, g.nrows, g.ncols, g.nodata_value)), file, variable,
          g.nodata_value, g.nrows, g.ncols);
  } else {
    Write(std::span<const float>(ColumnOrder<float>(grid, g.nrows, g.ncols, g.nodata_value)), file, variable,
          g.nodata_value, g.nrows, g.ncols);
  }
}

template <typename T>
void NetCDFGridWriter::WriteLevels(ConstStackView stack, int highest_level, const GridGeometry& geometry,
                                   std::string_view path, const CoordinateGrids& coordinates, ConstGridView domain) {
  const std::string file = NetCDFFileName(path);
  const std::string variable = NetCDFVariableName(path);
  const GridGeometry& g = geometry;
  std::vector<double> latitude;
  std::vector<double> longitude;
  PrepareCoordinates(coordinates, geometry, file, latitude, longitude);
  const SharedPart whole{{GridBlock{1, g.nrows, 1, g.ncols}}, 1};
  const auto fill = [&](int level, std::span<T> values) {
    std::ranges::copy(ColumnOrder<T>(stack, level, g.nrows, g.ncols, g.nodata_value, domain), values.begin());
  };
  WriteSteps<T>(Target{whole, false}, fill, highest_level, file, variable, g.nodata_value, g.nrows, g.ncols);
}

void NetCDFGridWriter::WriteStack(ConstStackView stack, int highest_level, const GridGeometry& geometry, bool doubles,
                                  std::string_view path, const CoordinateGrids& coordinates, ConstGridView domain) {
  SetGeoreference(geometry.xllcorner, geometry.yllcorner, geometry.cellsize);
  if (doubles) {
    WriteLevels<double>(stack, highest_level, geometry, path, coordinates, domain);
  } else {
    WriteLevels<float>(stack, highest_level, geometry, path, coordinates, domain);
  }
}

template <typename T>
void NetCDFGridWriter::WriteSharedLevels(const SharedPart& part, const LevelValues& fill, int highest_level,
                                         const GridGeometry& geometry, std::string_view path,
                                         const CoordinateGrids& coordinates) {
  SetGeoreference(geometry.xllcorner, geometry.yllcorner, geometry.cellsize);
  const std::string file = NetCDFFileName(path);
  const std::string variable = NetCDFVariableName(path);
  const GridGeometry& g = geometry;
  // Whether a new file stores coordinates is process 0's to say; each process stores
  // those of its rows.
  shared_coordinates_ = coordinates;
  if (Rank() == 0 && !HasCreated(file)) {
    latitude_attached_ = !coordinates.latitude.empty();
    longitude_attached_ = !coordinates.longitude.empty();
  }
  std::vector<double> level_values;
  const auto typed_fill = [&](int level, std::span<T> values) {
    if constexpr (std::is_same_v<T, double>) {
      fill(level, values);
    } else {
      level_values.resize(values.size());
      fill(level, level_values);
      std::ranges::transform(level_values, values.begin(), [](double v) { return static_cast<float>(v); });
    }
  };
  WriteSteps<T>(Target{part, true}, typed_fill, highest_level, file, variable, g.nodata_value, g.nrows, g.ncols);
}

void NetCDFGridWriter::WriteGridOfProcesses(const SharedPart& part, const LevelValues& fill,
                                            const GridGeometry& geometry, bool doubles, std::string_view path,
                                            const CoordinateGrids& coordinates) {
  WriteStackOfProcesses(part, fill, 0, geometry, doubles, path, coordinates);
}

void NetCDFGridWriter::WriteStackOfProcesses(const SharedPart& part, const LevelValues& fill, int highest_level,
                                             const GridGeometry& geometry, bool doubles, std::string_view path,
                                             const CoordinateGrids& coordinates) {
  if (doubles) {
    WriteSharedLevels<double>(part, fill, highest_level, geometry, path, coordinates);
  } else {
    WriteSharedLevels<float>(part, fill, highest_level, geometry, path, coordinates);
  }
}

// ---------------------------------------------------------------------------------------
// Reader

namespace {

// The netCDF default fill value of a type, as a double.
double DefaultFillValue(int type) {
  switch (type) {
    case NC_BYTE: return NC_FILL_BYTE;
    case NC_SHORT: return NC_FILL_SHORT;
    case NC_INT: return NC_FILL_INT;
    case NC_FLOAT: return static_cast<double>(NC_FILL_FLOAT);
    case NC_DOUBLE: return NC_FILL_DOUBLE;
    case NC_UBYTE: return NC_FILL_UBYTE;
    case NC_USHORT: return NC_FILL_USHORT;
    case NC_UINT: return NC_FILL_UINT;
    case NC_INT64: return static_cast<double>(NC_FILL_INT64);
    case NC_UINT64: return static_cast<double>(NC_FILL_UINT64);
    default: return NC_FILL_DOUBLE;
  }
}

// How stored values become model values: the variable's missing and fill values mark
// cells without data, which become the model nodata unscaled; every other value is
// unpacked with scale and offset.
struct Unpacking {
  std::vector<double> markers;
  double scale = 1.0;
  double offset = 0.0;

  static bool Matches(double value, double marker) {
    return value == marker || (std::isnan(marker) && std::isnan(value));
  }
  static bool Matches(float value, double marker) {
    // A marker given as a double for a float variable stands for its nearest float.
    if (Matches(static_cast<double>(value), marker)) return true;
    return std::abs(marker) <= FLT_MAX && value == static_cast<float>(marker);
  }
  template <typename T>
  double operator()(T stored) const {
    for (const double marker : markers) {
      if (Matches(stored, marker)) return kNodata;
    }
    return static_cast<double>(stored) * scale + offset;
  }
};

Unpacking UnpackingOf(const NetCDFFile& file, int var) {
  Unpacking unpacking;
  bool has_fill_attribute = false;
  // In name order, as the attributes were always taken.
  std::vector<std::string> names = file.AttNames(var);
  std::ranges::sort(names);
  for (const std::string& name : names) {
    if (name.find("scale_factor") != std::string::npos) {
      const std::vector<double> values = file.AttValues(var, name);
      if (!values.empty()) unpacking.scale = values.front();
    } else if (name.find("add_offset") != std::string::npos) {
      const std::vector<double> values = file.AttValues(var, name);
      if (!values.empty()) unpacking.offset = values.front();
    }
    // A text marker (not a number of the variable's kind) marks no cell.
    const int att_type = file.AttType(var, name);
    if ((name == "missing_value" || name == "_FillValue") && att_type != NC_CHAR && att_type != NC_STRING) {
      const std::vector<double> values = file.AttValues(var, name);
      unpacking.markers.insert(unpacking.markers.end(), values.begin(), values.end());
      has_fill_attribute = has_fill_attribute || name == "_FillValue";
    }
  }
  if (!has_fill_attribute) unpacking.markers.push_back(DefaultFillValue(file.VarType(var)));
  return unpacking;
}

// The numbers of columns and rows: a dimension whose name contains "x" gives the columns,
// otherwise one whose name contains "y" gives the rows; the last in name order wins.
struct FileSizes {
  std::optional<std::size_t> ncols;
  std::optional<std::size_t> nrows;
};

FileSizes SizesOf(const NetCDFFile& file) {
  FileSizes sizes;
  for (const auto& [name, length] : file.DimsByName()) {
    if (name.find('x') != std::string::npos) {
      sizes.ncols = length;
    } else if (name.find('y') != std::string::npos) {
      sizes.nrows = length;
    }
  }
  return sizes;
}

// Whether the rows of the file run from south to north: the first two values of "y"
// compared as reals. Without "y" the rows are taken to run northward; a "y" with fewer
// than two values (a single row) gives nothing to compare and nothing to reverse.
bool RowsRunNorthward(const NetCDFFile& file) {
  const std::optional<int> y = file.FindVar("y");
  if (!y) return true;
  const std::vector<int> dims = file.VarDims(*y);
  if (dims.size() != 1 || file.DimLength(dims[0]) < 2) return false;
  std::array<double, 2> first_two{0, 0};
  const std::array<std::size_t, 1> start{0};
  const std::array<std::size_t, 1> count{2};
  file.Get(*y, start, count, first_two.data());
  return first_two[1] >= first_two[0];
}

// The stored values of one time step brought into column order, northern row first.
template <typename T>
void Arrange(std::span<const T> stored, const Unpacking& unpack, bool x_second, bool x_third, bool northward,
             NetCDFGrid& grid) {
  const auto nrows = static_cast<std::size_t>(grid.nrows);
  const auto ncols = static_cast<std::size_t>(grid.ncols);
  std::vector<double>& out = grid.values;
  if (x_third) {
    // Row after row: transpose.
    for (std::size_t i = 0; i < nrows; ++i) {
      const std::size_t r = northward ? nrows - 1 - i : i;
      for (std::size_t c = 0; c < ncols; ++c) out[c * nrows + r] = unpack(stored[i * ncols + c]);
    }
  } else if (x_second && northward) {
    // Column after column, south first: reverse every column.
    for (std::size_t c = 0; c < ncols; ++c) {
      for (std::size_t i = 0; i < nrows; ++i) out[c * nrows + (nrows - 1 - i)] = unpack(stored[c * nrows + i]);
    }
  } else {
    for (std::size_t k = 0; k < stored.size(); ++k) out[k] = unpack(stored[k]);
  }
}

}  // namespace

NetCDFGridReader::NetCDFGridReader(DiagnosticsLog& log) : log_(&log) {}

NetCDFGridReader::~NetCDFGridReader() = default;

void NetCDFGridReader::CloseAll() { open_files_.clear(); }

void NetCDFGridReader::Fail(const std::string& file, std::string_view reason) {
  fatal(*log_, kOutputOrNetCDFError, "exception occured when reading from netCDF file ", file,
        ". Internal message is: ", std::string(reason));
}

const NetCDFFile& NetCDFGridReader::OpenFile(const std::string& file) {
  if (const auto found = open_files_.find(file); found != open_files_.end()) return found->second;
  if (open_files_.size() >= kMaxOpenNetCDFFiles) {
    fatal(*log_, kNetCDFTooManyFiles,
          "more than 200 different netCDF files can not be hold open at the same time. If you read time "
          "series of input grids from netCDF, please put all the single nc files into one large file or into "
          "some groups of files");
  }
  try {
    return open_files_.emplace(file, NetCDFFile::Open(file, NetCDFFile::Mode::Read)).first->second;
  } catch (const std::exception& e) {
    Fail(file, e.what());
  }
}

NetCDFGrid NetCDFGridReader::Read(std::string& netcdf_name) {
  // A "<" at the very start leaves no file name; a ">" before the "<" no variable.
  const std::size_t open_bracket = netcdf_name.find('<');
  const std::size_t close_bracket = netcdf_name.find('>');
  if (open_bracket == std::string::npos || open_bracket == 0 || close_bracket == std::string::npos ||
      close_bracket < open_bracket) {
    fatal(*log_, kNetCDFSpecificationError, "Give netcdf input files as filename<varname>timestep.");
  }
  const std::string variable = netcdf_name.substr(open_bracket + 1, close_bracket - open_bracket - 1);
  const long long step = ParseLongPrefix(netcdf_name.substr(close_bracket + 1, 10)).value_or(0);
  netcdf_name.resize(open_bracket);
  const std::string& file = netcdf_name;

  const NetCDFFile& source = OpenFile(file);
  try {
    const FileSizes sizes = SizesOf(source);
    if (variable.empty()) {
      fatal(*log_, kOutputOrNetCDFError, "No variable name given for reading from netCDF.");
    }
    const std::optional<int> found = source.FindVar(variable);
    if (!found) {
      fatal(*log_, kOutputOrNetCDFError, "cannot find variable ", variable, " in file ", file,
            " for reading from netCDF.");
    }
    if (!sizes.ncols || !sizes.nrows || *sizes.ncols == 0 || *sizes.nrows == 0 || *sizes.ncols > INT_MAX ||
        *sizes.nrows > INT_MAX) {
      Fail(file, "no dimensions named with x and y give the numbers of columns and rows");
    }
    const int var = *found;
    const Unpacking unpack = UnpackingOf(source, var);
    const bool northward = RowsRunNorthward(source);

    const std::vector<int> dims = source.VarDims(var);
    if (dims.size() != 3) {
      Fail(file, "variable " + variable + " has " + std::to_string(dims.size()) + " dimensions instead of 3");
    }
    const bool x_second = source.DimName(dims[1]) == "x";
    const bool x_third = source.DimName(dims[2]) == "x";
    const std::array<std::size_t, 3> lengths{source.DimLength(dims[0]), source.DimLength(dims[1]),
                                             source.DimLength(dims[2])};
    const std::size_t ncols = *sizes.ncols;
    const std::size_t nrows = *sizes.nrows;
    const std::array<std::size_t, 3> count =
        x_second ? std::array<std::size_t, 3>{1, ncols, nrows} : std::array<std::size_t, 3>{1, nrows, ncols};
    if (lengths[1] != count[1] || lengths[2] != count[2]) {
      Fail(file, "variable " + variable + " is not a grid of " + std::to_string(ncols) + " columns and " +
                     std::to_string(nrows) + " rows");
    }
    if (step < 0 || static_cast<unsigned long long>(step) >= lengths[0]) {
      Fail(file, "time step " + std::to_string(step) + " of variable " + variable + " is not in the file (" +
                     std::to_string(lengths[0]) + " steps)");
    }
    const std::array<std::size_t, 3> start{static_cast<std::size_t>(step), 0, 0};

    NetCDFGrid grid{std::vector<double>(nrows * ncols), static_cast<int>(nrows), static_cast<int>(ncols)};
    if (source.VarType(var) == NC_DOUBLE) {
      std::vector<double> stored(nrows * ncols);
      source.Get(var, start, count, stored.data());
      Arrange<double>(stored, unpack, x_second, x_third, northward, grid);
    } else {
      std::vector<float> stored(nrows * ncols);
      source.Get(var, start, count, stored.data());
      Arrange<float>(stored, unpack, x_second, x_third, northward, grid);
    }
    return grid;
  } catch (const std::exception& e) {
    Fail(file, e.what());
  }
}

}  // namespace tolvo
