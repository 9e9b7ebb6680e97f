#pragma once
// Grids and stacks as netCDF files.
//
// The writer turns grids into netCDF-4 files with the dimensions "x" (ncols), "y" (nrows)
// and an unlimited "t"; each write of a grid adds one time step of its variable, and the
// levels of a stack become the time steps 0..L of a new variable. "x" and "y" hold the
// lower-left corners of the columns and rows, "y" falling from the northern row; data
// variables are stored on ("t", "x", "y") with deflate level 9 and the model nodata as
// "missing_value", so that one time step is a grid in column order.
//
// Column order: the value of row r and column c (1-based, row 1 the northern row) of a
// grid of nrows rows is element (c - 1) * nrows + (r - 1).
//
// The reader takes a name "file<variable>step" (steps count from 0) and returns
// one time step of the variable in column order, northern row first, whatever the order
// of the file's dimensions and the direction of its "y" values. Cells holding the
// variable's missing or fill value become the model nodata value; the other cells get
// the variable's "scale_factor" and "add_offset". Files stay open for later reads until
// the reader is released; at most 200 different files are held open.
//
// A grid or stack of a decomposed run is written by every process together, each a run of
// whole rows with one collective write a time step (WriteGridOfProcesses,
// WriteStackOfProcesses): the file holds the same dimensions, variables, attributes and
// values as the one process 0 writes from the whole grid, and no process holds the whole
// grid. The file is opened once for all the levels of a stack.
//
// Every failure of the library ends in a "FATAL: " entry and the error code 26; a bad
// name ends in 50, a 201st open file in 1100. The reader serves process 0 of a run; no
// object is safe for concurrent use.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/matrix.h"
#include "framework/netcdf_file.h"

namespace tolvo {

// Declared in modelobject.h, which may hold these objects.
struct GridGeometry;

inline constexpr std::size_t kMaxOpenNetCDFFiles = 200;

// The netCDF file of an output path: the path with ".nc" appended.
std::string NetCDFFileName(std::string_view path);
// The variable of an output path: its last component (after the last "/" and the last
// "\\"), cut before its first "." and then before its first "_".
std::string NetCDFVariableName(std::string_view path);

// The rows 1..nrows and columns 1..ncols of a grid in column order, as doubles or floats;
// rows the view does not hold, and cells a grid made with column ranges does not store,
// give nodata.
template <typename T>
std::vector<T> ColumnOrder(ConstGridView grid, int nrows, int ncols, double nodata);
// Level `level` of a stack in column order, as for grids. Cells the stack does not store
// are nodata, and so are, where `domain` is given, the cells of its rows that hold nodata
// there (cells outside the domain, which no process computes).
template <typename T>
std::vector<T> ColumnOrder(ConstStackView stack, int level, int nrows, int ncols, double nodata,
                           ConstGridView domain = {});

// A rectangle of a grid that one process writes: row_count rows from first_row and
// col_count columns from first_col (1-based); its values go in column order.
struct GridBlock {
  int first_row = 1;
  int row_count = 0;
  int first_col = 1;
  int col_count = 0;
  std::size_t cell_count() const { return static_cast<std::size_t>(row_count) * static_cast<std::size_t>(col_count); }
};

// The blocks this process writes when every process writes one file together, and the most
// blocks any process has: every write of a time step makes that many collective calls, a
// process with fewer blocks taking part with empty ones.
struct SharedPart {
  std::vector<GridBlock> blocks;
  int n_calls = 0;
};

class NetCDFGridWriter {
 public:
  // Latitude and longitude grids to be stored with a new file as "lat" and "lon"; an
  // empty view stands for none.
  struct CoordinateGrids {
    ConstGridView latitude;
    ConstGridView longitude;
  };

  explicit NetCDFGridWriter(DiagnosticsLog& log) : log_(&log) {}

  // Lower-left corner of the grid and cell size; 0, 0 and 1 until set.
  void SetGeoreference(double x_origin, double y_origin, double cellsize);
  // Arrays in column order stored as "lat" and "lon" when the next write creates its file.
  // The caller keeps the array alive until that write; every write detaches both, so the
  // caller attaches them again before each write.
  void AttachLatitude(std::span<const double> column_order);
  void AttachLongitude(std::span<const double> column_order);

  // Writes one time step of `variable` in `file` from nrows x ncols values in column
  // order; the variable is stored as doubles or floats as the values are. The first
  // write of a file creates it (replacing any file of that name); a further write of
  // the same variable appends the next time step, a new variable starts at step 0.
  // Failures of the library log their entry and raise 26.
  void Write(std::span<const double> values, const std::string& file, const std::string& variable, double nodata,
             int nrows, int ncols);
  void Write(std::span<const float> values, const std::string& file, const std::string& variable, double nodata,
             int nrows, int ncols);

  // A whole grid under an output path: georeference from the geometry, file and variable
  // named by NetCDFFileName and NetCDFVariableName, values as doubles or floats.
  void WriteGrid(ConstGridView grid, const GridGeometry& geometry, bool doubles, std::string_view path,
                 const CoordinateGrids& coordinates = {});
  // One row of a grid for WriteGridByRows, columns 0..ncols (column 0 unused): its values
  // and, where the run has them, its latitudes and longitudes (empty: nodata).
  struct GridRow {
    std::span<const double> values;
    std::span<const double> latitude;
    std::span<const double> longitude;
  };
  using RowValues = std::function<GridRow(int r)>;
  // A grid under an output path as WriteGrid writes it, its rows handed over by row(r),
  // r = 1..nrows in order: the file holds the same values, and the writer holds no more
  // rows than one chunk of the variable has (a new variable is stored in chunks of whole
  // rows, at most 4 MiB each; `block_rows` above 0 holds fewer), never the whole grid. A
  // new file stores "lat" and "lon" from the rows where `coordinates` has them.
  void WriteGridByRows(const RowValues& row, const GridGeometry& geometry, bool doubles, std::string_view path,
                       const CoordinateGrids& coordinates = {}, int block_rows = 0);
  // Levels 0..highest_level of a stack as successive time steps of one variable; the
  // cells ColumnOrder makes nodata (with `domain`) are nodata.
  void WriteStack(ConstStackView stack, int highest_level, const GridGeometry& geometry, bool doubles,
                  std::string_view path, const CoordinateGrids& coordinates = {}, ConstGridView domain = {});

  // The values of one level of this process's blocks, block after block, each in column
  // order. Every process is asked for the same levels in the same order, so that it may
  // exchange values with the others.
  using LevelValues = std::function<void(int level, std::span<double> values)>;

  // Collective over every process of the run: one time step of a grid, or levels
  // 0..highest_level of a stack, under an output path as WriteGrid and WriteStack write
  // them, each process writing the cells of its blocks as `fill` gives them. The file
  // stays open over the levels. Latitude and longitude of a new file come from process
  // 0's views. Every process calls with the same path and switches; a failure on any
  // process ends on every process in 26.
  void WriteGridOfProcesses(const SharedPart& part, const LevelValues& fill, const GridGeometry& geometry,
                            bool doubles, std::string_view path, const CoordinateGrids& coordinates = {});
  void WriteStackOfProcesses(const SharedPart& part, const LevelValues& fill, int highest_level,
                             const GridGeometry& geometry, bool doubles, std::string_view path,
                             const CoordinateGrids& coordinates = {});

  // Whether this writer has created the file (its next write of it appends).
  bool HasCreated(std::string_view file) const;

 private:
  struct Georeference {
    double x_origin = 0;
    double y_origin = 0;
    double cellsize = 1.0;
  };
  struct WrittenVariable {
    std::string file;
    std::string variable;
  };

  // What a write covers: this process's blocks, and whether every process writes the
  // file together.
  struct Target {
    const SharedPart& part;
    bool shared = false;
    // A file of one process written a band of rows at a time: a new variable is stored in
    // chunks of whole rows, as in a file of every process, rather than as the library
    // chooses, and the writer stores the coordinates of each band.
    bool by_rows = false;
  };
  // A file open for the time steps of one variable: the data variable, "t", the step of
  // the first level and the number of steps the file holds.
  struct OpenFile {
    NetCDFFile file;
    int data = -1;
    int t_var = -1;
    int lat_var = -1;  // -1: none, or not created by this write
    int lon_var = -1;
    std::size_t first_step = 0;
    std::size_t steps = 0;
  };
  enum class Action { Create, Append, AddVariable };

  template <typename T>
  void WriteOneStep(std::span<const T> values, const std::string& file, const std::string& variable, double nodata,
                    int nrows, int ncols);
  // Levels 0..highest_level as time steps of `variable`, with fill(level, values) giving
  // the values of the blocks of each level.
  template <typename T, typename Fill>
  void WriteSteps(const Target& target, const Fill& fill, int highest_level, const std::string& file,
                  const std::string& variable, double nodata, int nrows, int ncols);
  template <typename T>
  OpenFile CreateFile(const Target& target, const std::string& file, const std::string& variable, double nodata,
                      int nrows, int ncols) const;
  OpenFile OpenToAppend(const Target& target, const std::string& file, const std::string& variable, int nrows,
                        int ncols) const;
  template <typename T>
  OpenFile OpenToAddVariable(const Target& target, const std::string& file, const std::string& variable,
                             double nodata, int nrows, int ncols) const;
  template <typename T>
  void WriteLevels(ConstStackView stack, int highest_level, const GridGeometry& geometry, std::string_view path,
                   const CoordinateGrids& coordinates, ConstGridView domain);
  template <typename T>
  void WriteSharedLevels(const SharedPart& part, const LevelValues& fill, int highest_level,
                         const GridGeometry& geometry, std::string_view path, const CoordinateGrids& coordinates);
  void PrepareCoordinates(const CoordinateGrids& coordinates, const GridGeometry& geometry, const std::string& file,
                          std::vector<double>& latitude, std::vector<double>& longitude);
  bool HasWritten(const std::string& file, const std::string& variable) const;
  // Whether a write of `variable` in `file` creates the file, appends a step or adds the variable.
  Action ActionFor(const std::string& file, const std::string& variable) const;
  // Writes the values of "t" for the steps a write of level_count levels added: a created
  // file holds step 0 already, and a new variable starts at step 0, which the file holds.
  static void NumberSteps(OpenFile& out, Action action, std::size_t level_count, bool writer);
  // After a write: records the file as created and the variable as written.
  void Record(Action action, const std::string& file, const std::string& variable);
  template <typename T>
  void WriteRows(const RowValues& row, const GridGeometry& geometry, std::string_view path,
                 const CoordinateGrids& coordinates, int block_rows);

  Georeference georeference_;
  DiagnosticsLog* log_;
  std::span<const double> latitude_;
  std::span<const double> longitude_;
  // A write of every process: the coordinate grids of this process, and the rows of them
  // it stores in a new file.
  CoordinateGrids shared_coordinates_;
  RowRange coordinate_rows_{1, 0};
  bool latitude_attached_ = false;
  bool longitude_attached_ = false;
  std::vector<std::string> files_created_;
  std::vector<WrittenVariable> variables_written_;
};

// One time step of a variable: values in column order, northern row first.
struct NetCDFGrid {
  std::vector<double> values;
  int nrows = 0;
  int ncols = 0;
  double at(int r, int c) const {
    return values[static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(nrows) + static_cast<std::size_t>(r - 1)];
  }
};

class NetCDFGridReader {
 public:
  explicit NetCDFGridReader(DiagnosticsLog& log);
  ~NetCDFGridReader();
  NetCDFGridReader(const NetCDFGridReader&) = delete;
  NetCDFGridReader& operator=(const NetCDFGridReader&) = delete;

  // Reads one time step as "file<variable>step" says; the name is cut in place
  // to its file name. Raises 50 for a name without "<" (after the first
  // character) or ">", 1100 for a 201st open file and 26 for every other failure.
  NetCDFGrid Read(std::string& netcdf_name);

  // Closes every open file.
  void CloseAll();
  std::size_t open_file_count() const { return open_files_.size(); }

 private:
  const NetCDFFile& OpenFile(const std::string& file);
  [[noreturn]] void Fail(const std::string& file, std::string_view reason);

  std::map<std::string, NetCDFFile> open_files_;
  DiagnosticsLog* log_;
};

}  // namespace tolvo
