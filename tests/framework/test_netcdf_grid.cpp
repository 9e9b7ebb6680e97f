/*
 * Tests the netCDF grid writer and reader against real files. NetCDFGridWriter writes grids,
 * stacks and raw arrays into "<path>.nc" and appends a time step with each further write to a file
 * it created. NetCDFGridReader reads one step back from a "file<variable>step" name, which it cuts
 * down to the file name. Headers are checked with the ncdump tool and contents directly with the
 * netCDF C library. Hand-made files test how the reader orders rows and columns, unpacks packed
 * values and refuses shapes it cannot map to a grid. Failures are checked by exit code (26, 50,
 * 1100) and by the console entry.
 */
#include <gtest/gtest.h>
#include <netcdf.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "framework/error_code.h"
#include "framework/modelobject.h"
#include "framework/netcdf_grid.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::CodeOf;
using test::TempDir;

// Standard output of a shell command.
std::string CommandOutput(const std::string& command) {
  std::string output;
  // If popen fails the result is empty, so a header check then fails as a mismatch rather than
  // crashing.
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // Reads in chunks until fread returns 0, since the output length is not known in advance.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// "<stem><k>.nc" (built by appending: GCC 12 warns falsely on "literal" + std::string).
std::string NumberedFile(std::string stem, int k) {
  stem += std::to_string(k);
  stem += ".nc";
  return stem;
}

// Fails the test on a library error.
void Check(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

// Returns every value of a variable, all time steps included, in the file's storage order. The
// length is the product of its dimension lengths, with the unlimited dimension at its current
// size.
std::vector<double> ReadWholeVariable(const std::string& file, const std::string& name) {
  int id = -1;
  int var = -1;
  int n_dims = 0;
  std::array<int, NC_MAX_VAR_DIMS> dims{};
  Check(nc_open(file.c_str(), NC_NOWRITE, &id));
  Check(nc_inq_varid(id, name.c_str(), &var));
  Check(nc_inq_var(id, var, nullptr, nullptr, &n_dims, dims.data(), nullptr));
  std::size_t n = 1;
  for (int d = 0; d < n_dims; ++d) {
    std::size_t length = 0;
    Check(nc_inq_dimlen(id, dims[static_cast<std::size_t>(d)], &length));
    n *= length;
  }
  std::vector<double> values(n);
  Check(nc_get_var_double(id, var, values.data()));
  Check(nc_close(id));
  return values;
}

class NetCDFGridTest : public ::testing::Test {
 protected:
  // The log echoes to console_, which Logged searches. The out directory is created up front so
  // writes succeed; a missing directory is tested with its own path.
  NetCDFGridTest() : log_(dir_.file("diag.xml"), 4, console_) {
    std::filesystem::create_directories(dir_.path() / "out");
  }

  // Whether the console shows the entry (the console drops the "FATAL: " prefix).
  bool Logged(std::string_view entry) const {
    // Each expected entry must be written with the prefix, so a test cannot silently match a
    // non-fatal line.
    constexpr std::string_view kFatal = "FATAL: ";
    EXPECT_TRUE(entry.starts_with(kFatal));
    entry.remove_prefix(kFatal.size());
    return console_.str().find(entry) != std::string::npos;
  }

  // A 2 x 3 model grid with its lower-left corner at (100, 200) and cells of 10 m.
  static GridGeometry SmallGeometry() { return {3, 2, 100.0, 200.0, 10.0, kNodata}; }

  TempDir dir_;
  std::ostringstream console_;
  DiagnosticsLog log_;
};

TEST(NetCDFNames, FileAndVariableNamesFollowThePath) {
  const struct {
    const char* path;
    const char* variable;
  } cases[] = {{"out/temp.asc", "temp"},
               {"out/temp_max.asc", "temp"},
               {"out/soil.moist_2.asc", "soil"},
               {"/data/run/snow.asc", "snow"},
               {"C:\\run\\rain.asc", "rain"},
               {"a_b/c\\d/evap", "evap"},
               {"plain", "plain"}};
  // The variable name is the last path component cut at its first "." or "_", with "/" and "\\"
  // both taken as separators; the file name only appends ".nc".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NetCDFVariableName(c.path), c.variable);
    EXPECT_EQ(NetCDFFileName(c.path), std::string(c.path) + ".nc");
  }
}

// Three writes of one grid give one variable with three time steps, laid out so that
// ncdump shows the dimensions, coordinates and attributes, and each step reads back.
TEST_F(NetCDFGridTest, RepeatedWritesAppendTimeStepsThatReadBack) {
  const GridGeometry g = SmallGeometry();
  const std::string path = dir_.file("out/temp.asc");
  NetCDFGridWriter writer(log_);
  Grid grid(1, 2, 3, 2);
  for (int step = 0; step < 3; ++step) {
    for (int r = 1; r <= 2; ++r) {
      // Step s gives 10 r + c + 100 s, so every cell differs between steps; cell (2, 3) is then
      // set to nodata to check missing_value.
      for (int c = 1; c <= 3; ++c) grid(r, c) = 10 * r + c + 100 * step;
    }
    grid(2, 3) = kNodata;
    writer.WriteGrid(grid.view(), g, true, path);
  }
  const std::string file = path + ".nc";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(writer.HasCreated(file));

  // "-s" makes ncdump show storage attributes such as _DeflateLevel and _Format, which the list
  // below expects.
  const std::string header = CommandOutput("ncdump -hs " + file);
  for (const char* expected :
       {"\tx = 3 ;", "\ty = 2 ;", "\tt = UNLIMITED ; // (3 currently)", "\tdouble x(x) ;",
        "\t\tx:units = \"m East of reference point\" ;", "\tdouble y(y) ;",
        "\t\ty:units = \"m North of reference point\" ;", "\tdouble t(t) ;", "\tdouble temp(t, x, y) ;",
        "\t\ttemp:missing_value = -9999. ;", "\t\tx:_DeflateLevel = 9 ;", "\t\ty:_DeflateLevel = 9 ;",
        "\t\ttemp:_DeflateLevel = 9 ;", ":_Format = \"netCDF-4\" ;"}) {
    EXPECT_NE(header.find(expected), std::string::npos) << expected << "\n" << header;
  }
  EXPECT_EQ(header.find("t:_DeflateLevel"), std::string::npos) << "t is stored uncompressed";
  EXPECT_EQ(header.find("_Shuffle"), std::string::npos) << "no shuffle filter";

  // Column corners: x origin + i * cell size; rows from the north: 200 + (2 - 1 - i) * 10.
  EXPECT_EQ(ReadWholeVariable(file, "x"), (std::vector<double>{100, 110, 120}));
  EXPECT_EQ(ReadWholeVariable(file, "y"), (std::vector<double>{210, 200}));
  // t simply counts the steps: 0, 1, 2.
  EXPECT_EQ(ReadWholeVariable(file, "t"), (std::vector<double>{0, 1, 2}));

  NetCDFGridReader reader(log_);
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    // Read takes the name by reference and cuts it down to the file name, which the next check
    // expects.
    std::string netcdf_name = file + "<temp>" + std::to_string(step);
    const NetCDFGrid read = reader.Read(netcdf_name);
    EXPECT_EQ(netcdf_name, file);
    ASSERT_EQ(read.nrows, 2);
    ASSERT_EQ(read.ncols, 3);
    // Column order, northern row first: r1c1, r2c1, r1c2, r2c2, r1c3, r2c3.
    const double s = 100.0 * step;
    EXPECT_EQ(read.values, (std::vector<double>{11 + s, 21 + s, 12 + s, 22 + s, 13 + s, kNodata}));
  }
  std::string without_step = file + "<temp>";
  // Without a step number, step 0 is read, giving 11 at (1, 1).
  EXPECT_EQ(reader.Read(without_step).at(1, 1), 11.0);
  // The reader keeps a file open between reads, so four reads of one file leave one file open.
  EXPECT_EQ(reader.open_file_count(), 1u);
}

// Levels 0..3 of a float stack become four time steps; a second write adds four more.
TEST_F(NetCDFGridTest, StackLevelsBecomeTimeSteps) {
  const GridGeometry g = SmallGeometry();
  const std::string path = dir_.file("out/soil.moist_2.stack");
  Stack stack(1, 2, 3, 3, 2);
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      for (int l = 0; l <= 3; ++l) stack(r, c, l) = r + 0.25 * c + 10 * l;
    }
  }
  NetCDFGridWriter writer(log_);
  // Levels 0 to 3 become four steps; false selects floats, as the "float soil" header shows.
  writer.WriteStack(stack.view(), 3, g, false, path);
  const std::string file = path + ".nc";
  std::string header = CommandOutput("ncdump -h " + file);
  EXPECT_NE(header.find("\tfloat soil(t, x, y) ;"), std::string::npos) << header;
  EXPECT_NE(header.find("(4 currently)"), std::string::npos) << header;

  NetCDFGridReader reader(log_);
  std::string netcdf_name = file + "<soil>2";
  // Step 2 is level 2, so each cell is r + 0.25 c + 20.
  const NetCDFGrid level2 = reader.Read(netcdf_name);
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(level2.at(r, c), r + 0.25 * c + 20) << r << "," << c;
  }
  // The library cannot open for writing a file that is held open for reading.
  reader.CloseAll();

  // The writer created this file, so a second stack write appends, and t runs on from 4 to 7
  // instead of restarting.
  writer.WriteStack(stack.view(), 3, g, false, path);
  header = CommandOutput("ncdump -h " + file);
  EXPECT_NE(header.find("(8 currently)"), std::string::npos) << header;
  EXPECT_EQ(ReadWholeVariable(file, "t"), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Rows the caller does not hold are written as nodata; a file left by an earlier run is
// replaced by the first write.
TEST_F(NetCDFGridTest, MissingRowsBecomeNodataAndOldFilesAreReplaced) {
  // Two columns and three rows with unit cells at the origin.
  const GridGeometry g{2, 3, 0.0, 0.0, 1.0, kNodata};
  const std::string path = dir_.file("out/runoff.asc");
  // A file that is not netCDF sits at the target; the first write replaces it instead of appending
  // to it.
  test::WriteFile(path + ".nc", "left over from an earlier run");
  // The grid holds only row 2, so rows 1 and 3 must come out as nodata.
  Grid strip(2, 2, 2, 3);
  strip(2, 1) = 5;
  strip(2, 2) = 6;
  NetCDFGridWriter writer(log_);
  writer.WriteGrid(strip.view(), g, true, path);
  // Stored as (t, x, y): column 1 then column 2, each from the north, so 5 and 6 sit in the middle
  // of their columns.
  EXPECT_EQ(ReadWholeVariable(path + ".nc", "runoff"), (std::vector<double>{kNodata, 5, kNodata, kNodata, 6, kNodata}));
  EXPECT_EQ(ReadWholeVariable(path + ".nc", "t"), (std::vector<double>{0}));
}

// Latitude and longitude are stored once, with a new file, as (x, y) grids; the low-level
// attachment lasts for one write only.
TEST_F(NetCDFGridTest, LatitudeAndLongitudeAreStoredWithANewFile) {
  const GridGeometry g = SmallGeometry();
  Grid lat(1, 2, 3, 2);
  Grid lon(1, 2, 3, 2);
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      lat(r, c) = 48 - 0.5 * r;
      lon(r, c) = 8 + 0.25 * c;
    }
  }
  Grid values(1, 2, 3, 2);
  NetCDFGridWriter writer(log_);
  const std::string path = dir_.file("out/snow.asc");
  // Both writes hand over lat and lon, but the header and the values show them stored once, as (x,
  // y) grids like the data.
  writer.WriteGrid(values.view(), g, true, path, {lat.view(), lon.view()});
  writer.WriteGrid(values.view(), g, true, path, {lat.view(), lon.view()});
  const std::string header = CommandOutput("ncdump -h " + path + ".nc");
  for (const char* expected : {"\tdouble lat(x, y) ;", "\t\tlat:units = \"degrees north\" ;", "\tdouble lon(x, y) ;",
                               "\t\tlon:units = \"degrees east\" ;"}) {
    EXPECT_NE(header.find(expected), std::string::npos) << expected << "\n" << header;
  }
  // lat depends on the row only (48 - 0.5 r), so in (x, y) order it alternates 47.5, 47 along each
  // column.
  EXPECT_EQ(ReadWholeVariable(path + ".nc", "lat"), (std::vector<double>{47.5, 47, 47.5, 47, 47.5, 47}));
  EXPECT_EQ(ReadWholeVariable(path + ".nc", "lon"), (std::vector<double>{8.25, 8.25, 8.5, 8.5, 8.75, 8.75}));

  const std::vector<double> column_order(6, 1.0);
  // The attachment affects the next Write only: a.nc gets a lat variable and b.nc has none.
  writer.AttachLatitude(column_order);
  writer.Write(std::span<const double>(column_order), dir_.file("out/a.nc"), "a", kNodata, 2, 3);
  writer.Write(std::span<const double>(column_order), dir_.file("out/b.nc"), "b", kNodata, 2, 3);
  EXPECT_NE(CommandOutput("ncdump -h " + dir_.file("out/a.nc")).find("double lat(x, y)"), std::string::npos);
  EXPECT_EQ(CommandOutput("ncdump -h " + dir_.file("out/b.nc")).find("lat"), std::string::npos);
}

// A second variable in a file this writer created starts at time step 0.
TEST_F(NetCDFGridTest, NewVariableInACreatedFileStartsAtStepZero) {
  const std::vector<double> first{1, 2, 3, 4, 5, 6};
  const std::vector<float> second{7, 8, 9, 10, 11, 12};
  const std::string file = dir_.file("out/two.nc");
  NetCDFGridWriter writer(log_);
  writer.Write(std::span<const double>(first), file, "one", kNodata, 2, 3);
  // The second variable is float and goes into a file that already holds a step of "one", yet it
  // is read back at step 0.
  writer.Write(std::span<const float>(second), file, "two", kNodata, 2, 3);
  NetCDFGridReader reader(log_);
  std::string netcdf_name = file + "<two>0";
  EXPECT_EQ(reader.Read(netcdf_name).values, (std::vector<double>{7, 8, 9, 10, 11, 12}));
  EXPECT_NE(CommandOutput("ncdump -h " + file).find("\tfloat two(t, x, y) ;"), std::string::npos);
}

// A grid handed over row by row, in bands of one, two (the last band shorter) or all seven
// rows: the file that the whole grid gives, as doubles and floats, for the step that
// creates the file and the one appended to it. Every row is asked for once, in order.
TEST_F(NetCDFGridTest, GridsWrittenRowByRowAreTheFilesOfWholeGrids) {
  // Three columns and seven rows, so bands of two leave a last band of one row.
  const GridGeometry g{3, 7, 100.0, 200.0, 10.0, kNodata};
  Grid grid(1, 7, 3, 7);
  for (const bool doubles : {true, false}) {
    // A band size of 0 asks for all seven rows in one band.
    for (const int block_rows : {1, 2, 0}) {
      SCOPED_TRACE(std::string(doubles ? "doubles" : "floats") + ", bands of " + std::to_string(block_rows));
      const std::string name = std::string(doubles ? "d" : "f") + std::to_string(block_rows) + ".asc";
      std::filesystem::create_directories(dir_.path() / "out" / "rows");
      std::filesystem::create_directories(dir_.path() / "out" / "whole");
      NetCDFGridWriter by_rows(log_);
      NetCDFGridWriter whole(log_);
      std::vector<int> asked;
      for (int step = 0; step < 2; ++step) {
        for (int r = 1; r <= 7; ++r) {
          for (int c = 1; c <= 3; ++c) grid(r, c) = 10 * r + c + 100 * step + 0.25;
        }
        grid(4, 2) = kNodata;
        // Records each request, so the test can check that every row is asked for once and in
        // order, per step.
        const auto row = [&](int r) {
          asked.push_back(r);
          return NetCDFGridWriter::GridRow{std::as_const(grid).view().row(r), {}, {}};
        };
        by_rows.WriteGridByRows(row, g, doubles, dir_.file("out/rows/" + name), {}, block_rows);
        whole.WriteGrid(grid.view(), g, doubles, dir_.file("out/whole/" + name));
      }
      const std::string rows_file = dir_.file("out/rows/" + name + ".nc");
      // Whole dumps are compared, so band size must not change the file's data or header for
      // either precision.
      EXPECT_EQ(test::NetCDFDump(rows_file), test::NetCDFDump(dir_.file("out/whole/" + name + ".nc")));
      EXPECT_NE(test::NetCDFDump(rows_file).find("t = UNLIMITED ; // (2 currently)"), std::string::npos);
      const std::vector<int> in_order{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7};
      EXPECT_EQ(asked, in_order);
    }
  }
}

// Every failure of a write ends in the entry and code 26 and is not taken for a file to
// append to.
TEST_F(NetCDFGridTest, FailedWritesEndIn26) {
  const GridGeometry g = SmallGeometry();
  Grid grid(1, 2, 3, 2);
  const struct {
    const char* name;
    const char* path;
    std::function<void(const std::string& file)> before_second_write;
  } cases[] = {
      {"directory missing", "nowhere/temp.asc", nullptr},
      {"variable named like a coordinate", "out/x.asc", nullptr},
      {"file removed between writes", "out/gone.asc", [](const std::string& file) { std::filesystem::remove(file); }},
      {"file overwritten between writes", "out/spoilt.asc",
       [](const std::string& file) { test::WriteFile(file, "not netCDF"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetCDFGridWriter writer(log_);
    const std::string path = dir_.file(c.path);
    const std::string file = path + ".nc";
    // Cases with a hook first create the file successfully, then spoil it so that the appending
    // write fails.
    if (c.before_second_write) {
      writer.WriteGrid(grid.view(), g, true, path);
      c.before_second_write(file);
    }
    // Clears the console so Logged sees only this case's entries.
    console_.str("");
    EXPECT_EQ(CodeOf([&] { writer.WriteGrid(grid.view(), g, true, path); }), 26);
    EXPECT_TRUE(Logged("FATAL: error creating " + file + " for writing in netCDF: ")) << console_.str();
    // A file that was never created must not be recorded as one to append to.
    if (!c.before_second_write) {
      EXPECT_FALSE(writer.HasCreated(file));
    }
  }
}

TEST_F(NetCDFGridTest, BadSpecificationsAndMissingDataAreRefused) {
  const std::string file = dir_.file("out/temp.asc.nc");
  NetCDFGridWriter writer(log_);
  const std::vector<double> values(6, 1.0);
  // temp.asc.nc gets exactly one step (0), so steps 1 and -1 lie outside it. lat.nc gets a lat
  // variable on (x, y) with no time dimension.
  writer.Write(std::span<const double>(values), file, "temp", kNodata, 2, 3);
  writer.AttachLatitude(values);
  writer.Write(std::span<const double>(values), dir_.file("out/lat.nc"), "v", kNodata, 2, 3);

  // Names without a "<" after a file part, without the closing ">", or with the brackets reversed
  // exit with 50. A well-formed name with an empty or unknown variable, a bad step, a missing file
  // or a time-less variable exits with 26.
  const struct {
    std::string netcdf_name;
    int code;
    std::string entry;
  } cases[] = {
      {file, 50, "FATAL: Give netcdf input files as filename<varname>timestep."},
      {"<temp>1", 50, "FATAL: Give netcdf input files as filename<varname>timestep."},
      {file + "<temp", 50, "FATAL: Give netcdf input files as filename<varname>timestep."},
      {file + ">temp<1", 50, "FATAL: Give netcdf input files as filename<varname>timestep."},
      {file + "<>0", 26, "FATAL: No variable name given for reading from netCDF."},
      {file + "<rain>0", 26, "FATAL: cannot find variable rain in file " + file + " for reading from netCDF."},
      {file + "<temp>1", 26,
       "FATAL: exception occured when reading from netCDF file " + file + ". Internal message is: "},
      {file + "<temp>-1", 26, "FATAL: exception occured when reading from netCDF file " + file + "."},
      {dir_.file("out/lat.nc") + "<lat>0", 26, "FATAL: exception occured when reading from netCDF file "},
      {dir_.file("none.nc") + "<temp>0", 26,
       "FATAL: exception occured when reading from netCDF file " + dir_.file("none.nc") + ". Internal message is: "},
  };
  NetCDFGridReader reader(log_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.netcdf_name);
    console_.str("");
    // A copy, because Read may rewrite the name it is given.
    std::string netcdf_name = c.netcdf_name;
    EXPECT_EQ(CodeOf([&] { reader.Read(netcdf_name); }), c.code);
    EXPECT_TRUE(Logged(c.entry)) << console_.str();
  }
}

// A hand-made file with the given dimension names and sizes and one variable "v".
struct HandMadeFile {
  std::vector<std::pair<std::string, std::size_t>> dims;  // file dimensions
  std::vector<std::string> var_dims;                      // dimensions of "v"
  std::optional<std::vector<double>> y;                   // values of the variable "y"
  std::vector<double> stored;                             // one time step of "v"
};

// `attributes` gets the file and the variable "v".
void Make(const std::string& path, const HandMadeFile& spec, nc_type type = NC_DOUBLE,
          const std::function<void(int, int)>& attributes = nullptr) {
  // A dimension size of 0 defines the unlimited dimension. The "y" coordinate is written only when
  // given.
  int id = -1;
  Check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id));
  for (const auto& [name, size] : spec.dims) {
    int dim = -1;
    Check(nc_def_dim(id, name.c_str(), size == 0 ? NC_UNLIMITED : size, &dim));
  }
  const auto dim_of = [&](const std::string& name) {
    int dim = -1;
    Check(nc_inq_dimid(id, name.c_str(), &dim));
    return dim;
  };
  int y_var = -1;
  if (spec.y) {
    const int y_dim = dim_of("y");
    Check(nc_def_var(id, "y", NC_DOUBLE, 1, &y_dim, &y_var));
  }
  std::vector<int> var_dims;
  for (const std::string& name : spec.var_dims) var_dims.push_back(dim_of(name));
  int v = -1;
  Check(nc_def_var(id, "v", type, static_cast<int>(var_dims.size()), var_dims.data(), &v));
  // Attributes must be set in define mode, before nc_enddef.
  if (attributes) attributes(id, v);
  Check(nc_enddef(id));
  if (spec.y) Check(nc_put_var_double(id, y_var, spec.y->data()));
  // Only the first step is written: the count is 1 along the first dimension of "v" and the full
  // length along the others, so stored must hold their product.
  std::vector<std::size_t> count{1};
  for (std::size_t d = 1; d < var_dims.size(); ++d) {
    std::size_t length = 0;
    Check(nc_inq_dimlen(id, var_dims[d], &length));
    count.push_back(length);
  }
  const std::vector<std::size_t> start(count.size(), 0);
  // nc_put_vara_double converts to the variable's type, so float and short variables receive the
  // given values.
  Check(nc_put_vara_double(id, v, start.data(), count.data(), spec.stored.data()));
  Check(nc_close(id));
}

// The grid of 3 rows and 2 columns with value 10 r + c (row 1 north), in column order.
const std::vector<double> kExpected{11, 21, 31, 12, 22, 32};

// The reader brings every dimension order and "y" direction into column order, north first.
TEST_F(NetCDFGridTest, RowsAndColumnsComeOutNorthFirstInColumnOrder) {
  const std::vector<std::pair<std::string, std::size_t>> dims{{"t", 0}, {"x", 2}, {"y", 3}};
  // Each case stores the same grid in a different layout. Rising "y" values mean the stored rows
  // run from the south; a fall of less than one unit still counts as falling; and a file without
  // "y" is treated as rising.
  const struct {
    const char* name;
    std::vector<std::string> var_dims;
    std::optional<std::vector<double>> y;
    std::vector<double> stored;
  } cases[] = {
      {"(t,y,x), y rising: transpose and reverse",
       {"t", "y", "x"},
       std::vector<double>{0, 1, 2},
       {31, 32, 21, 22, 11, 12}},
      {"(t,y,x), y falling: transpose", {"t", "y", "x"}, std::vector<double>{2, 1, 0}, {11, 12, 21, 22, 31, 32}},
      {"(t,y,x), y falling within one unit",
       {"t", "y", "x"},
       std::vector<double>{0.75, 0.5, 0.25},
       {11, 12, 21, 22, 31, 32}},
      {"(t,x,y), y rising: reverse the columns",
       {"t", "x", "y"},
       std::vector<double>{0, 1, 2},
       {31, 21, 11, 32, 22, 12}},
      {"(t,x,y), y falling: as stored", {"t", "x", "y"}, std::vector<double>{2, 1, 0}, {11, 21, 31, 12, 22, 32}},
      {"(t,x,y), no y: taken as rising", {"t", "x", "y"}, std::nullopt, {31, 21, 11, 32, 22, 12}},
  };
  NetCDFGridReader reader(log_);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file(NumberedFile("case", n++));
    Make(file, {dims, c.var_dims, c.y, c.stored});
    std::string netcdf_name = file + "<v>0";
    const NetCDFGrid grid = reader.Read(netcdf_name);
    EXPECT_EQ(grid.nrows, 3);
    EXPECT_EQ(grid.ncols, 2);
    EXPECT_EQ(grid.values, kExpected);
  }

  // A single row has no second "y" value to compare and nothing to reverse.
  const std::string single = dir_.file("single.nc");
  // One row of two columns, stored (t, y, x).
  Make(single, {{{"t", 0}, {"x", 2}, {"y", 1}}, {"t", "y", "x"}, std::vector<double>{5}, {1, 2}});
  std::string netcdf_name = single + "<v>0";
  const NetCDFGrid row = reader.Read(netcdf_name);
  EXPECT_EQ(row.nrows, 1);
  EXPECT_EQ(row.values, (std::vector<double>{1, 2}));
}

// Dimensions that give no numbers of rows and columns, or a variable whose shape differs
// from them, are refused rather than read as a wrong grid.
TEST_F(NetCDFGridTest, FilesWithoutGridSizesAreRefused) {
  // Dimensions named time, lat and lon are not taken as x and y. The second variable spans y and z
  // (6), so its 18 values do not fit the 2 x 3 grid.
  const struct {
    const char* name;
    HandMadeFile file;
  } cases[] = {
      {"time, lat, lon", {{{"time", 0}, {"lat", 3}, {"lon", 2}}, {"time", "lat", "lon"}, std::nullopt, kExpected}},
      {"variable on other dimensions",
       {{{"t", 0}, {"x", 2}, {"y", 3}, {"z", 6}}, {"t", "y", "z"}, std::nullopt, std::vector<double>(18, 1.0)}},
  };
  NetCDFGridReader reader(log_);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file(NumberedFile("nosize", n++));
    Make(file, c.file);
    console_.str("");
    std::string netcdf_name = file + "<v>0";
    EXPECT_EQ(CodeOf([&] { reader.Read(netcdf_name); }), 26);
    EXPECT_TRUE(Logged("FATAL: exception occured when reading from netCDF file " + file + ". Internal message is: "))
        << console_.str();
  }
}

// Scale and offset unpack real data only; missing and fill values become the model nodata.
TEST_F(NetCDFGridTest, ScaleAndOffsetApplyToRealDataOnly) {
  // The third cell holds each type's fill value: the library default for double and float, and an
  // explicit _FillValue for short.
  const struct {
    const char* name;
    nc_type type;
    double fill;  // fill value stored in the third cell
    bool fill_attribute;
  } cases[] = {
      {"double, default fill", NC_DOUBLE, NC_FILL_DOUBLE, false},
      {"float, default fill", NC_FLOAT, static_cast<double>(NC_FILL_FLOAT), false},
      {"short, _FillValue", NC_SHORT, -32000, true},
  };
  NetCDFGridReader reader(log_);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file(NumberedFile("packed", n++));
    // 3 rows x 1 column stored as (t, x, y), "y" falling from the north: 100, missing, fill.
    Make(file, {{{"t", 0}, {"x", 1}, {"y", 3}}, {"t", "x", "y"}, std::vector<double>{3, 2, 1}, {100, -9999, c.fill}},
         c.type, [&](int id, int v) {
           const double scale = 0.1;
           const double offset = 273.15;
           const double missing = -9999.0;
           Check(nc_put_att_double(id, v, "scale_factor", NC_DOUBLE, 1, &scale));
           Check(nc_put_att_double(id, v, "add_offset", NC_DOUBLE, 1, &offset));
           // missing_value is stored in the variable's own type, so it compares equal to the
           // stored -9999 before any unpacking.
           Check(nc_put_att_double(id, v, "missing_value", c.type, 1, &missing));
           if (c.fill_attribute) Check(nc_put_att_double(id, v, "_FillValue", c.type, 1, &c.fill));
         });
    std::string netcdf_name = file + "<v>0";
    const NetCDFGrid grid = reader.Read(netcdf_name);
    ASSERT_EQ(grid.values.size(), 3u);
    EXPECT_NEAR(grid.values[0], 283.15, 1e-9);  // 100 * 0.1 + 273.15
    // The stored -9999 matches missing_value, so it becomes nodata instead of being scaled to
    // 273.15 - 999.9.
    EXPECT_EQ(grid.values[1], kNodata);
    EXPECT_EQ(grid.values[2], kNodata);
  }
}

TEST_F(NetCDFGridTest, AtMost200FilesAreHeldOpen) {
  const std::string first = dir_.file("f0.nc");
  NetCDFGridWriter writer(log_);
  writer.Write(std::span<const double>(kExpected), first, "v", kNodata, 3, 2);
  // Copies f0.nc to f1.nc through f200.nc, giving 201 distinct files with the same content.
  for (int k = 1; k <= 200; ++k) std::filesystem::copy_file(first, dir_.file(NumberedFile("f", k)));

  NetCDFGridReader reader(log_);
  const auto read = [&](int k) {
    std::string netcdf_name = dir_.file(NumberedFile("f", k)) + "<v>0";
    return reader.Read(netcdf_name);
  };
  // Files 0 to 199 fill the limit of 200 open files.
  for (int k = 0; k < 200; ++k) read(k);
  EXPECT_EQ(reader.open_file_count(), 200u);
  // Reading a file that is already open adds no new file, so it still succeeds at the limit.
  EXPECT_EQ(read(0).values, kExpected) << "an open file is read again";
  // A 201st distinct file ends with 1100; the reader does not close an older file to make room.
  EXPECT_EQ(CodeOf([&] { read(200); }), 1100);
  EXPECT_TRUE(
      Logged("FATAL: more than 200 different netCDF files can not be hold open at the same time. If you read "
             "time series of input grids from netCDF, please put all the single nc files into one large file "
             "or into some groups of files"));
  reader.CloseAll();
  EXPECT_EQ(reader.open_file_count(), 0u);
  // After CloseAll, the same file reads normally.
  EXPECT_EQ(read(200).values, kExpected);
}

}  // namespace
}  // namespace tolvo
