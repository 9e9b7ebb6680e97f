// Broken variants of the example basin fail with their error code and their FATAL entry,
// whichever process meets the failure and however many processes run.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>

#include "application/broken_basin.h"
#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo::test {
namespace {

// Writes `file`: the zone grid's header, `value` on its basin cells and nodata elsewhere.
BasinMutation BasinGrid(const std::string& file, const std::string& value) {
  return [file, value](const std::filesystem::path& basin) {
    std::istringstream zones(ReadFile((basin / "zones.asc").string()));
    std::ostringstream grid;
    std::string line;
    for (int i = 0; i < 6 && std::getline(zones, line); ++i) grid << line << '\n';
    while (std::getline(zones, line)) {
      std::istringstream cells(line);
      for (std::string cell; cells >> cell;) grid << (cell == "-9999" ? cell : value) << ' ';
      grid << '\n';
    }
    WriteText(file, grid.str())(basin);
  };
}

// The example basin with one meteorological input, "temperature", interpolated by
// inverse distances from the station data file temperature.txt with `rows`.
std::vector<BasinMutation> WithTemperatureInput(const std::string& rows) {
  return {ReplaceText("basin.ctl", "0 number of meteorological inputs", "1 number of meteorological inputs"),
          ReplaceText("basin.ctl", "[meteo_names]\n", "[meteo_names]\ntemperature\n"),
          ReplaceText("basin.ctl", "[zone_grid]",
                      "[temperature]\n1   interpolation method: idw\ntemperature.txt   station data file\n"
                      "none   name of the regression file\ntemperature.asc   result grid\n0   write code\n"
                      "1   scaling factor\ntemperature_stat.txt 0   statistics\n9999   nodata value\n"
                      "2.0   idw weight\n0.5   fraction of idw\n30000   maximum distance\n0   slope\n"
                      "1   anisotropy ratio\n-40   lower limit\n-40   lower replacement\n50   upper limit\n"
                      "50   upper replacement\n0   SzenUse\n\n[zone_grid]"),
          WriteText("temperature.txt",
                    "air temperature\nYY MM DD HH 400 500\nYY MM DD HH 100 900\n"
                    "YY MM DD HH 100 900\nYY MM DD HH north south\n" +
                        rows)};
}

// Rows of the temperature station file for `day` January 2020 from hour `first` to `last`,
// each with the two station values `values`.
std::string HourRows(int first, int last, const std::string& values = "2.0 3.0", int day = 1) {
  std::string rows;
  for (int hour = first; hour <= last; ++hour) {
    rows += "2020 1 " + std::to_string(day) + " " + std::to_string(hour) + " " + values + "\n";
  }
  return rows;
}

// `mutations` followed by `more`.
std::vector<BasinMutation> And(std::vector<BasinMutation> mutations, const std::vector<BasinMutation>& more) {
  mutations.insert(mutations.end(), more.begin(), more.end());
  return mutations;
}

// The temperature input with `rows` and its statistics of daily zone sums.
std::vector<BasinMutation> WithTemperatureSums(const std::string& rows) {
  std::vector<BasinMutation> mutations = WithTemperatureInput(rows);
  mutations.push_back(
      ReplaceText("basin.ctl", "temperature_stat.txt 0   statistics", "temperature_stat.txt 4024   statistics"));
  return mutations;
}

// The temperature input with `temperature_rows` and a second input, "precipitation",
// interpolated in the same way from precipitation.txt with `precipitation_rows`.
std::vector<BasinMutation> WithTemperatureAndPrecipitation(const std::string& temperature_rows,
                                                           const std::string& precipitation_rows) {
  std::vector<BasinMutation> mutations = WithTemperatureInput(temperature_rows);
  mutations.front() =
      ReplaceText("basin.ctl", "0 number of meteorological inputs", "2 number of meteorological inputs");
  mutations.push_back(
      ReplaceText("basin.ctl", "[meteo_names]\ntemperature\n", "[meteo_names]\ntemperature\nprecipitation\n"));
  mutations.push_back(ReplaceText(
      "basin.ctl", "[zone_grid]",
      "[precipitation]\n1   interpolation method: idw\nprecipitation.txt   station data file\n"
      "none   name of the regression file\nprecipitation.asc   result grid\n0   write code\n1   scaling factor\n"
      "precipitation_stat.txt 0   statistics\n9999   nodata value\n2.0   idw weight\n0.5   fraction of idw\n"
      "30000   maximum distance\n0   slope\n1   anisotropy ratio\n0   lower limit\n0   lower replacement\n"
      "200   upper limit\n200   upper replacement\n0   SzenUse\n\n[zone_grid]"));
  mutations.push_back(WriteText("precipitation.txt",
                                "precipitation\nYY MM DD HH 400 500\nYY MM DD HH 100 900\n"
                                "YY MM DD HH 100 900\nYY MM DD HH north south\n" +
                                    precipitation_rows));
  return mutations;
}

// The temperature input reads ready grids from a list whose first row names none.
std::vector<BasinMutation> ReadyGridsWithoutFirstGrid() {
  std::vector<BasinMutation> mutations = WithTemperatureInput("2020 1 1 1 -9999\n2020 1 1 2 -9999\n");
  mutations.push_back(
      ReplaceText("basin.ctl", "1   interpolation method: idw", "9   interpolation method: ready grids"));
  mutations.push_back(ReplaceText("basin.ctl", "none   name of the regression file", "100 0 400 1 0   gif mapping"));
  return mutations;
}

// The example's control file with the state of every sub-model written at the end of a run
// of the day `day` of January (and read at its start with `read`).
std::string StateControlFile(int day, bool read) {
  std::string control = ReadFile((ExampleBasinSource() / "basin.ctl").string());
  auto edits = ExampleStateWritten();
  if (read) {
    const auto reads = ExampleStateRead();
    edits.insert(edits.end(), reads.begin(), reads.end());
  }
  edits.emplace_back("1     start day", std::to_string(day) + "    start day");
  edits.emplace_back("31    end day\n3     end month", std::to_string(day) + "    end day\n1     end month");
  for (const auto& [from, to] : edits) control.replace(control.find(from), from.size(), to);
  return control;
}

// The example's state at the end of 11 January (one process), made once and kept for the
// cases that continue from it.
const std::filesystem::path& EleventhDayState() {
  static const TempDir dir;
  static const bool made = [] {
    std::filesystem::copy(ExampleBasinSource(), dir.path(), std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir.path() / "out");
    WriteFile(dir.file("basin.ctl"), StateControlFile(11, false));
    return RunProgram({"basin.ctl"}, dir.path(), 1).status == 0;
  }();
  EXPECT_TRUE(made) << "the run of 11 January failed";
  return dir.path();
}

// The example's run of 12 January continued from the state of 11 January, whose storage
// content file has the line of its section `section` that ends with `label` replaced by
// `line`; every process reads that file ("storage.ste_<process>").
std::vector<BasinMutation> FromStoredState(const std::string& section, const std::string& label,
                                           const std::string& line) {
  std::vector<BasinMutation> mutations = {[=](const std::filesystem::path& basin) {
    const std::filesystem::path state = EleventhDayState() / "out";
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(state)) {
      std::filesystem::copy_file(entry.path(), basin / entry.path().filename(),
                                 std::filesystem::copy_options::skip_existing);
    }
    std::istringstream in(ReadFile((state / "storage.ste_0").string()));
    std::string text;
    std::string current;
    bool replaced = false;
    for (std::string row; std::getline(in, row);) {
      if (row.starts_with('[')) current = row;
      if (current == section && !replaced && row.ends_with(label)) {
        row = line;
        replaced = true;
      }
      text += row + "\n";
    }
    ASSERT_TRUE(replaced) << "no line of " << section << " ends with " << label;
    for (const char* name : {"storage.ste_0", "storage.ste_1", "storage.ste_2"}) {
      WriteFile((basin / name).string(), text);
    }
    WriteFile((basin / "basin.ctl").string(), StateControlFile(12, true));
  }};
  return mutations;
}

const BrokenBasinCase kCases[] = {
    // Every process reads the control file and fails at the same item.
    {.name = "start year that is no number",
     .mutations = {ReplaceText("basin.ctl", "2020  start year", "two-thousand  start year")},
     .code = 17,
     .fatal_text = "error in control file, starting year in",
     .absent_files = {"out/MPIRegions_0"}},
    // A cell 20 km high shifts the land-use phenology beyond the year. The cell lies in the
    // top row, which the last of three processes computes: only that process fails.
    {.name = "elevation beyond the phenology's range in the top row",
     .mutations = {SetGridCell("dem.asc", 2, 1, "20000")},
     .code = 152,
     .fatal_text = "altitude correction resulted in a Julian day of",
     .absent_files = {"out/dem.$ex", "out/dem.$sl", "out/zones.$w1"}},
    // Soil codes missing from the soil table in the top row, which the last of three
    // processes computes, and in the bottom row, which process 0 computes: the first in
    // row order is named.
    {.name = "soil codes missing from the soil table in the top and the bottom row",
     .mutations = {SetGridCell("soils.asc", 1, 3, "40"), SetGridCell("soils.asc", 8, 2, "50")},
     .code = 32,
     .fatal_text = "soil type 40 in grid soils.asc (soil_types)"},
    // A sub-basin code beyond the largest zone code in the top row of the sub-models' zone
    // grid: the last of three processes meets it, and the entry still reaches the file
    // process 0 ends the job with.
    {.name = "sub-basin code beyond the largest zone code in the top row",
     .mutations = {[](const std::filesystem::path& basin) {
                     std::filesystem::copy_file(basin / "zones.asc", basin / "subbasins.asc");
                   },
                   ReplaceText("basin.ctl", "zones.asc zonegrid_soilmodel", "subbasins.asc zonegrid_soilmodel"),
                   SetGridCell("subbasins.asc", 1, 4, "40000")},
     .code = 3,
     .fatal_text = "wrong zone index in subbasins.asc!"},
    // A count far beyond the entries the file holds asks for no memory: the table grows as
    // its entries are read, and the line after the last entry is refused as the next one.
    {.name = "land-use count beyond the entries of the table",
     .mutations = {ReplaceText("basin.ctl", "2 land uses", "2000000000 land uses")},
     .code = 29,
     .fatal_text = "landuse table code 3: some values could not be read",
     .absent_files = {"out/MPIRegions_0"}},
    // Control-file values that scan but cannot be used.
    {.name = "NUL byte in the control file",
     .mutations = {ReplaceText("basin.ctl", "1     start hour", std::string("1 \0   start hour", 16))},
     .code = 17,
     .fatal_text = "NUL character (byte 0) in column 3",
     .absent_files = {"out/MPIRegions_0"}},
    {.name = "latitude beyond the pole",
     .mutations = {ReplaceText("basin.ctl", "47.5  geographic latitude", "91  geographic latitude")},
     .code = 17,
     .fatal_text = "geographic latitude (first value) in [coordinates]: 91; expected degrees from -90 to 90",
     .absent_files = {"out/MPIRegions_0"}},
    {.name = "end date before the start date",
     .mutations = {ReplaceText("basin.ctl", "2020  end year", "2019  end year")},
     .code = 17,
     .fatal_text = "end date in [model_time]: 31.1.2019 24 h; expected a date not before the start date",
     .absent_files = {"out/MPIRegions_0"}},
    {.name = "end hour beyond the day",
     .mutations = {ReplaceText("basin.ctl", "24    end hour", "25    end hour")},
     .code = 17,
     .fatal_text = "end hour in [model_time]: 25; expected an hour from 0 to 24"},
    {.name = "year beyond the date arithmetic",
     .mutations = {ReplaceText("basin.ctl", "2020  start year", "100000000000000000  start year")},
     .code = 17,
     .fatal_text = "start year in [model_time]: 100000000000000000; expected a year from 0 to 9999"},
    // Every process meets the formula on its first cell; the step's threads leave it in order.
    {.name = "silting-up formula with a character of no token",
     .mutations = {ReplaceText("basin.ctl", "  X = 65;", "  X = 65 @;")},
     .code = 403,
     .fatal_text = "in instance SiltingUpModel\nexpression X=65@ could not be parsed correctly. Parser message: "
                   "Error: Syntax error in part: @ (col 5)"},
    {.name = "silting-up rain pause codes that do not ascend",
     .mutations = {ReplaceText("basin.ctl", "1 2                            sub-basin codes",
                               "1 1 2                          sub-basin codes")},
     .code = 10,
     .fatal_text = "the sub-basin codes of the minimum rain pause must ascend: code 1 follows code 1"},
    {.name = "more sub-steps than minutes in the step",
     .mutations = {ReplaceText("basin.ctl", "2 sub-steps", "61 sub-steps")},
     .code = 17,
     .fatal_text = "sub step counter in [soil_surface_groundwater_substeps]: 61; expected at most 60"},
    {.name = "time step of 0 for a module that computes",
     .mutations = {ReplaceText("basin.ctl", "[evapotranspiration]\n1     on\n$time time step in minutes",
                               "[evapotranspiration]\n1     on\n0 time step in minutes")},
     .code = 17,
     .fatal_text = "time interval for evapotranspiration in [evapotranspiration]: 0; expected a time step from 1"},
    {.name = "grid name with a blank",
     .mutations = {ReplaceText("basin.ctl", "landuse.asc landuse 0", "land use.asc landuse 0")},
     .code = 17,
     .fatal_text = "read the file name \"land\" and the identifier \"use.asc\" (names cannot contain blanks)"},
    // Grid files whose header or values cannot be right.
    {.name = "elevation that is no number",
     .mutations = {SetGridCell("dem.asc", 3, 2, "nan")},
     .code = 22,
     .fatal_text = "error reading grid dem.asc in row 3, col 2: nan is no usable value"},
    {.name = "elevation beyond any float",
     .mutations = {SetGridCell("dem.asc", 3, 2, "1e300")},
     .code = 22,
     .fatal_text = "error reading grid dem.asc in row 3, col 2: 1e+300 is no usable value"},
    {.name = "zone grid with cell size 0",
     .mutations = {ReplaceText("zones.asc", "cellsize 100", "cellsize 0")},
     .code = 22,
     .fatal_text = "error reading zones.asc: the header's cellsize 0 is no finite number above 0"},
    {.name = "zone grid header declaring far more cells than the file holds",
     .mutations = {ReplaceText("zones.asc", "ncols 10", "ncols 60000"),
                   ReplaceText("zones.asc", "nrows 8", "nrows 60000")},
     .code = 22,
     .fatal_text = "the header declares 60000 x 60000 cells as ASCII numbers"},
    // A broken grid file is named with what stands where a value was expected.
    {.name = "elevation that is a word",
     .mutations = {SetGridCell("dem.asc", 3, 4, "x")},
     .code = 22,
     .fatal_text = "error reading ascii grid dem.asc in ASCII-Format in row 3, col 4: \"x\" is no number"},
    {.name = "river link of two numbers in one word",
     .mutations = {SetGridCell("river_links.asc", 3, 5, "1.5.2")},
     .code = 22,
     .fatal_text = "error reading ascii grid river_links.asc in ASCII-Format in row 3, col 5: \"1.5.2\" is no number"},
    {.name = "elevation grid without its last row",
     .mutations = {[](const std::filesystem::path& basin) {
       const std::string text = ReadFile((basin / "dem.asc").string());
       WriteText("dem.asc", text.substr(0, text.rfind('\n', text.size() - 2) + 1))(basin);
     }},
     .code = 22,
     .fatal_text = "error reading ascii grid dem.asc in ASCII-Format in row 8, col 1: the file ends there"},
    {.name = "zone grid without its nodata line",
     .mutations = {ReplaceText("zones.asc", "NODATA_value -9999\n", "")},
     .code = 22,
     .fatal_text = "error reading zones.asc: the header holds the number -9999 where the name of its value #6 "
                   "(nodata_value) stands; a header line is missing"},
    {.name = "elevation grid cell size that is a word",
     .mutations = {ReplaceText("dem.asc", "cellsize 100", "cellsize abc")},
     .code = 22,
     .fatal_text = "error reading ascii value #5 from dem.asc: its value #5 (cellsize) \"abc\" is no number"},
    // Every process fails alike, rather than being told to run with fewer processes.
    {.name = "zone grid without a cell",
     .mutations = {[](const std::filesystem::path& basin) {
       std::string text = "ncols 10\nnrows 8\nxllcorner 3500000\nyllcorner 5300000\ncellsize 100\nNODATA_value -9999\n";
       for (int r = 0; r < 8; ++r) text += "-9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999\n";
       WriteText("zones.asc", text)(basin);
     }},
     .code = 7,
     .fatal_text = "all cells in the zone grid are NODATA!"},
    // Output that cannot be written.
    {.name = "output folder missing",
     .mutations = {[](const std::filesystem::path& basin) { std::filesystem::remove_all(basin / "out"); }},
     .code = 26,
     .fatal_text = "error creating out/MPIRegions_0 for writing in text mode. (No such file or directory)"},
    {.name = "output on a full disk",
     .mutations = {[](const std::filesystem::path& basin) {
       std::filesystem::create_symlink("/dev/full", basin / "out" / "MPIRegions_0");
     }},
     .code = 18,
     .fatal_text = "cannot write out/MPIRegions_0: No space left on device"},
    {.name = "statistics table on a full disk",
     .mutations = {[](const std::filesystem::path& basin) {
       std::filesystem::create_symlink("/dev/full", basin / "out" / "qd.stat");
     }},
     .code = 16,
     .fatal_text = "cannot write out/qd.stat: No space left on device"},
    // Points of the special output that do not fit, and point files that cannot be written.
    {.name = "point entity with more x than y coordinates",
     .mutations = {ReplaceText("basin.ctl", "Ycoords=5300450,5300150;", "Ycoords=5300450;")},
     .code = 1006,
     .fatal_text = "Error in section [special_output]: count of X coordinates dos not match the number of Y "
                   "coordinates for entity albedo"},
    {.name = "point entity with fewer levels than points",
     .mutations = {ReplaceText("basin.ctl", "Level=1,2,1;", "Level=1,2;")},
     .code = 1007,
     .fatal_text = "number of levels dos not match the number of X and Y coordinates for entity theta. EIther each "
                   "point has a level or none has."},
    {.name = "point on the left border of the grid",
     .mutations = {ReplaceText("basin.ctl", "Xcoords=3500250,3500850;", "Xcoords=3500000,3500850;")},
     .code = 1008,
     .fatal_text = "Error in section [special_output]: x-coordinate 3.5e+06, defined as point 0 for entity albedo, "
                   "is located outside the actual grid."},
    {.name = "point file in a missing folder",
     .mutations = {ReplaceText("basin.ctl", "filename=points_soil.txt;", "filename=none/points_soil.txt;")},
     .code = 1007,
     .fatal_text = "error opening file for special output of file"},
    {.name = "point file on a full disk",
     .mutations = {[](const std::filesystem::path& basin) {
       std::filesystem::create_symlink("/dev/full", basin / "out" / "points_surface.txt");
     }},
     .code = 18,
     .fatal_text = "write error out/points_surface.txt"},
    // The discharge routing reads its section on process 0 only.
    {.name = "routing table range with three values",
     .mutations = {ReplaceText("basin.ctl", "1 10000 40 4  qmin", "1 10000 40  qmin")},
     .code = 17,
     .fatal_text = "values for min/max specific discharge and/or discharge and time interval splitting"},
    {.name = "routing table range starting at 0",
     .mutations = {ReplaceText("basin.ctl", "1 10000 40 4  qmin", "0 10000 40 4  qmin")},
     .code = 17,
     .fatal_text = "(third line) in [routing_model]: qmin 0, qmax 10000, intervals 40, sub-intervals 4; expected "
                   "qmin > 0"},
    {.name = "gauge of a sub-basin the sub-basin grid lacks",
     .mutations = {ReplaceText("basin.ctl", "0     number column descriptors (gauges)",
                               "1     number column descriptors (gauges)\n3 1   sub-basin 3 in column 1")},
     .code = 17,
     .fatal_text = "the subbasin code 3 for column indexing in routing model is no subbasin code"},
    {.name = "routing a sub-basin into itself",
     .mutations = {ReplaceText("basin.ctl", " OL 1 (kh", " OL 2 (kh")},
     .code = 41,
     .fatal_text = "subbasin 2: code of tributary 1 (2) is equal to subbasin code!"},
    // Sub-basin 1 drains into 2 and 2 back into 1: the irrigation's walk down the chain and
    // the routing order would never end.
    {.name = "routing description in a circle",
     .mutations = {ReplaceText("basin.ctl", "TG 2 (AE=0.74 km2, scale=1.0)",
                               "TG 1 (AE=0.37 km2, scale=1.0)\n OL 2 (kh=1.0, kv=2.0, Bm=2.0, Bv=10.0, Tm=0.5, Mm=25, "
                               "Mv=15, I=0.01, L=500, AE=0.37)\nTG 2 (AE=0.74 km2, scale=1.0)")},
     .code = 161,
     .fatal_text = "the routing description routes in a circle: sub-basin 1 -> 2 -> 1"},
    // Steps whose sub-steps would be computed for hours, or whose seconds overflow a count:
    // refused at set-up. A year of 525600 minutes is 31536000 s, 525600 heat sub-steps of
    // 60 s; the surface routing would take 262800 (two soil sub-steps of 15768000 s).
    {.name = "time step of a year",
     .mutations = {ReplaceText("basin.ctl", "$set $time = 60", "$set $time = 525600")},
     .code = 162,
     .fatal_text = "[heat_transfer], dTModShortestStep: a sub-step of 60 s cuts the step of 31536000 s into 525600 "
                   "sub-steps; expected at most 100000"},
    {.name = "surface routing step of a year",
     .mutations = {ReplaceText("basin.ctl", "[SurfaceRoutingModel]\n1     on\n$time",
                               "[SurfaceRoutingModel]\n1     on\n525600"),
                   ReplaceText("basin.ctl", "2 sub-steps", "1 sub-steps")},
     .code = 162,
     .fatal_text = "[SurfaceRoutingModel], minimum sub time step: a sub-step of 60 s cuts the step of 31536000 s "
                   "into 525600 sub-steps; expected at most 100000"},
    {.name = "time step beyond a count of seconds",
     .mutations = {ReplaceText("basin.ctl", "$set $time = 60", "$set $time = 2147483647")},
     .code = 162,
     .fatal_text = "the time step of 2147483647 minutes has more seconds than a count of seconds can hold; "
                   "expected at most 35791394 minutes"},
    {.name = "reservoir sub-step of 0 s",
     .mutations = {ReplaceText("basin.ctl", "dTmin = 60", "dTmin = 0")},
     .code = 162,
     .fatal_text = "reservoir 2, dTmin: a sub-step of 0 s cuts the step of 3600 s into infinitely many sub-steps"},
    {.name = "soil heat sub-step of 0 s",
     .mutations = {ReplaceText("basin.ctl", "1800 dTModLongestStep", "0 dTModLongestStep")},
     .code = 162,
     .fatal_text = "[heat_transfer], dTModLongestStep: a sub-step of 0 s cuts the step of 3600 s"},
    {.name = "reservoir start volume that is no number",
     .mutations = {ReplaceText("basin.ctl", "V0 = 20000", "V0 = nan")},
     .code = 35,
     .fatal_text = "for reservoir 2: \"V0 =\" nan is no start volume; expected a finite volume of at least 0 m3"},
    {.name = "negative reservoir start volume",
     .mutations = {ReplaceText("basin.ctl", "V0 = 20000", "V0 = -5")},
     .code = 35,
     .fatal_text = "for reservoir 2: \"V0 =\" -5 is no start volume"},
    // Channel, inflow, abstraction and reservoir values that cannot be used are refused at
    // set-up with the entry and the value.
    {.name = "negative retention constant of a channel",
     .mutations = {ReplaceText("basin.ctl", " OL 1 (kh=1.0,", " OL 1 (kh=-1.0,")},
     .code = 41,
     .fatal_text = "routing description 1, entry OL 1: the retention constant of the main channel is -1, it must "
                   "not be negative"},
    {.name = "negative channel length",
     .mutations = {ReplaceText("basin.ctl", "I=0.01, L=500,", "I=0.01, L=-500,")},
     .code = 41,
     .fatal_text = "entry OL 1: the channel length is -500, it must not be negative"},
    {.name = "channel roughness of 0",
     .mutations = {ReplaceText("basin.ctl", "Mm=25, Mv=15, I=0.01, L=500", "Mm=0, Mv=15, I=0.01, L=500")},
     .code = 41,
     .fatal_text = "entry OL 1: the roughness of the main channel is 0, it must be above 0"},
    {.name = "negative constant inflow",
     .mutations = {ReplaceText("basin.ctl", "constant 0.005", "constant -0.005")},
     .code = 41,
     .fatal_text = "entry ZL 1: the constant inflow is -0.005 m3/s, it must not be negative"},
    {.name = "abstraction of more than the whole flow",
     .mutations = {ReplaceText("basin.ctl", "0.005 0.01 0.02 m3/s", "0.005 1.5 0.02 m3/s")},
     .code = 44,
     .fatal_text = "abstraction 1 (\"extern\"): the share of the flow above the minimum is 1.5; expected at most 1"},
    {.name = "abstraction without its file name",
     .mutations = {ReplaceText("basin.ctl", "extern abstraction_1.txt 0.005 0.01 0.02 m3/s", "extern")},
     .code = 44,
     .fatal_text = "abstraction 1 (\"extern\"): no name of its output file"},
    {.name = "release table with a release that is no number",
     .mutations = {ReplaceText("basin.ctl", "100000  1     volume", "100000  nan     volume")},
     .code = 34,
     .fatal_text = "[abstraction_rule_reservoir_2] of reservoir 2: row 2 of the rule table holds nan in column 2; "
                   "expected finite numbers of at least 0"},
    {.name = "release table whose volumes fall",
     .mutations = {ReplaceText("basin.ctl", "0       0\n100000  1", "200000  0\n100000  1")},
     .code = 34,
     .fatal_text = "row 2 of the rule table has the index value 100000 below the 200000 of the row before"},
    {.name = "negative release",
     .mutations = {ReplaceText("basin.ctl", "100000  1     volume", "100000  -1     volume")},
     .code = 34,
     .fatal_text = "row 2 of the rule table holds -1 in column 2"},
    {.name = "lake whose table top lies below its bottom",
     .mutations = {SetGridCell("max_ponding_storage.asc", 8, 6, "-1000")},
     .code = 213,
     .fatal_text = "lake 2: the top of its waterlevel-volume table"},
    // A misspelt keyword would end the description and drop the reservoir after it.
    {.name = "routing entry of an unknown keyword",
     .mutations = {ReplaceText("basin.ctl", " ZL 1 = constant", " QL 1 = constant")},
     .code = 41,
     .fatal_text = "routing description: the line \" QL 1 = constant"},
    // A code above 255: the exit status keeps its low byte, the log the whole code.
    {.name = "invalid number of dump files",
     .mutations = {},
     .code = 1061,
     .fatal_text = "invalid number of max dumpfiles given in argument -dumpmode:x",
     .arguments = {"-dumpmode:x"}},
    // Meteorological inputs are read and positioned, but not yet interpolated: the run
    // stops at its first step.
    {.name = "list of ready grids that begins without a grid",
     .mutations = ReadyGridsWithoutFirstGrid(),
     .code = 1050,
     .fatal_text = "no valid grid name was found (-9999 as input)"},
    {.name = "station data file without the start date",
     .mutations = WithTemperatureInput("2020 1 1 2 2.0 3.0\n"),
     .code = 51,
     .fatal_text = "file temperature.txt dosnt contain date 1.1.2020, hour 1(feof)!"},
    // Station rows with impossible dates, out of order or repeated stop the run at the row;
    // the run's end before its end date is a failure, not a success.
    {.name = "station row dated 32 January",
     .mutations = WithTemperatureInput(HourRows(1, 2) + "2020 1 32 3 2.0 3.0\n"),
     .code = 49,
     .fatal_text = "error reading temperature.txt, line 8: the date 32.1.2020 3 h is no date"},
    {.name = "station row of hour 25",
     .mutations = WithTemperatureInput(HourRows(1, 2) + "2020 1 1 25 2.0 3.0\n"),
     .code = 49,
     .fatal_text = "error reading temperature.txt, line 8: the date 1.1.2020 25 h is no date"},
    {.name = "station rows out of order",
     .mutations = WithTemperatureInput(HourRows(1, 1) + HourRows(3, 3) + HourRows(2, 2)),
     .code = 49,
     .fatal_text = "error reading temperature.txt, line 8: the date 1.1.2020 2 h does not follow the date "
                   "1.1.2020 3 h of the row before"},
    {.name = "station row repeated",
     .mutations = WithTemperatureInput(HourRows(1, 2) + HourRows(2, 3)),
     .code = 49,
     .fatal_text = "error reading temperature.txt, line 8: the date 1.1.2020 2 h does not follow the date "
                   "1.1.2020 2 h of the row before"},
    {.name = "station altitude that is no number",
     .mutations =
         [] {
           std::vector<BasinMutation> mutations = WithTemperatureInput(HourRows(1, 3));
           mutations.push_back(ReplaceText("temperature.txt", "HH 400 500", "HH high 500"));
           return mutations;
         }(),
     .code = 49,
     .fatal_text = "error reading temperature.txt, line 2: the altitude of station 1 (high) is no number"},
    {.name = "station value that is no number",
     .mutations = WithTemperatureInput(HourRows(1, 2) + HourRows(3, 3, "nan 3.0")),
     .code = 49,
     .fatal_text = "error reading temperature.txt, line 8: the value of station 1 (nan) is no number"},
    // The run fails after its first step: the statistics tables still hold that step's
    // hourly row, and write it out when the run is torn down.
    {.name = "station value that is no number after an hourly statistics row",
     .mutations =
         [] {
           std::vector<BasinMutation> mutations = WithTemperatureInput(HourRows(1, 5) + HourRows(6, 6, "nan 3.0"));
           mutations.push_back(ReplaceText("basin.ctl", "temperature_stat.txt 0   statistics",
                                           "temperature_stat.txt 4001   statistics"));
           return mutations;
         }(),
     .code = 49,
     .fatal_text = "error reading temperature.txt, line 11: the value of station 1 (nan) is no number",
     .file_texts = {{"out/temperature_stat.txt", "\n2020\t 1\t 1\t 1\t-9999.000\t-9999.000\t-9999.000\n"},
                    {"out/snowout.stat", "\n2020\t 1\t 1\t 1\t"}}},
    // Rows that leave out hours 3 and 4, then end on 1 January: the run steps over the gap
    // with a warning and reports that it ended early.
    {.name = "station data with a gap that end before the end date",
     .mutations = WithTemperatureInput(HourRows(1, 2) + HourRows(5, 6)),
     .code = 163,
     .fatal_text = "the meteorological data end before the end date 31.1.2020 24 h of the run: its last step was "
                   "1.1.2020 6 h",
     .warning_text = "temperature.txt, line 8: the data jump from 1.1.2020 2 h to 1.1.2020 5 h"},
    // The first input dates the steps: a gap in its rows is reported in its own file, and
    // the input that then disagrees is named together with it.
    {.name = "gap in the first of two inputs",
     .mutations = WithTemperatureAndPrecipitation(HourRows(1, 2) + HourRows(4, 5), HourRows(1, 5, "0.1 0.2")),
     .code = 52,
     .fatal_text = "the meteorological inputs disagree on the date of the step: temperature (the first input, which "
                   "dates the steps) is at 1.1.2020 4 h, precipitation at 1.1.2020 3 h",
     .warning_text = "temperature.txt, line 8: the data jump from 1.1.2020 2 h to 1.1.2020 4 h"},
    // Every station value missing all day (beyond the nodata value 9999): the daily sums of
    // the zones and their total are missing, not 24 times the grid's nodata value -9999.
    {.name = "station data all missing for a day",
     .mutations = WithTemperatureSums(HourRows(1, 24, "-99999 -99999")),
     .code = 163,
     .fatal_text = "the meteorological data end before the end date 31.1.2020 24 h of the run: its last step was "
                   "1.1.2020 24 h",
     .warning_text = "the data of temperature.txt end with the row of 1.1.2020 24 h",
     .file_texts = {{"out/temperature_stat.txt", "\n2020\t 1\t 1\t24\t-9999.000\t-9999.000\t-9999.000\n"}}},
    // The soil model refuses its settings on every process alike.
    {.name = "soil method 4",
     .mutations = {ReplaceText("basin.ctl", "2     methode: finite differences", "4     methode: finite differences")},
     .code = 91,
     .fatal_text = "invalid method (4)"},
    {.name = "soil start divisor 0",
     .mutations = {ReplaceText("basin.ctl", "2     ini_gw_level", "0     ini_gw_level")},
     .code = 17,
     .fatal_text = " ini_gw_level   in [unsatzon_model]: 0; expected a positive divisor"},
    {.name = "soil control point without a column",
     .mutations = {ReplaceText("basin.ctl", "4 5   control_row/column", "4 0   control_row/column")},
     .code = 9,
     .fatal_text = "column index (0) for output-cell must be between 1 and 10"},
    {.name = "soil sub-basin block naming a code that is not a sub-basin",
     .mutations = {ReplaceText("basin.ctl", "1 2     sub-basin codes", "1 3     sub-basin codes")},
     .code = 10,
     .fatal_text = "error! there is no code 3"},
    {.name = "soil model without the evapotranspiration grids",
     .mutations = {ReplaceText("basin.ctl", "[evapotranspiration]\n1     on", "[evapotranspiration]\n0     off")},
     .code = 33,
     .fatal_text = "pot_transpiration0 not found in memory"},
    // The cause of this stop is filed as an ERROR entry, whose text has no space after the
    // colon: it stays in the file at the diagnostics level ERROR.
    {.name = "lakes while the soil model keeps no ponding",
     .mutations = {ReplaceText("basin.ctl", "1     pond parameter: ponding", "0     pond parameter: ponding")},
     .code = 215,
     .fatal_text = "pond_use must be set in "},
    // Every number of the storage content file a run continues from is finite: a value that
    // is not would reach the statistics and the next storage content file. The entry names
    // the file and its line (counted in the file that the run of 1 January writes).
    {.name = "soil retention constant nan in the storage content file",
     .mutations = FromStoredState("[unsatzon_model]", "(kelsqd in min)", "nan 300 (kelsqd in min)"),
     .code = 71,
     .fatal_text = "storage.ste_0, line 55: nan is no finite number"},
    {.name = "soil flow-time zone inf in the storage content file",
     .mutations = FromStoredState("[unsatzon_model]", "(zone 1 and maxzeit)", "1 inf (zone 1 and maxzeit)"),
     .code = 71,
     .fatal_text = "but the storage file holds no readable value there (storage.ste_0, line 63)"},
    {.name = "soil direct runoff storage nan in the storage content file",
     .mutations = FromStoredState("[unsatzon_model]", "(QDd[0][1])", "nan (QDd[0][1])"),
     .code = 71,
     .fatal_text = "storage.ste_0, line 66: nan is no finite number"},
    {.name = "surface routing interflow storage inf in the storage content file",
     .mutations = FromStoredState("[SurfaceRoutingModel]", "(QIi[0][2])", "-inf (QIi[0][2])"),
     .code = 71,
     .fatal_text = "storage.ste_0, line 88: -inf is no finite number"},
    {.name = "reservoir content nan in the storage content file",
     .mutations = FromStoredState("[routing_model]", "(reservoir 1)", "nan  (reservoir 1)"),
     .code = 71,
     .fatal_text = "line 45): nan is no finite number"},
    {.name = "irrigation water owed inf in the storage content file",
     .mutations = FromStoredState("[routing_model]", "(irrigation water owed to the fields [mm])",
                                  "inf (irrigation water owed to the fields [mm])"),
     .code = 71,
     .fatal_text = "line 46): inf is no finite number"},
    // A grid with more values than cells: every value after the extra one would stand one
    // cell off (the lowest cell of the dem would get 999 m), an extra row would be passed over.
    {.name = "elevation grid row with a value too many",
     .mutations = {ReplaceText("dem.asc", "-9999 502.5 477.5", "999 -9999 502.5 477.5")},
     .code = 22,
     .fatal_text = "error reading ascii grid dem.asc in ASCII-Format in row 8: its line 14 holds 11 values, but a row "
                   "has 10 (ncols)"},
    // State grids a continued run reads: a value it cannot go on from, on the last
    // process's rows (row 8) under three processes.
    {.name = "stored day's sunshine above one per step of a day",
     .mutations = {ReplaceText("basin.ctl", "30 number of standard grids", "31 number of standard grids"),
                   ReplaceText("basin.ctl", "SurfStorSiltingUp.asc SurfStorSiltingUp 0 readcode = 0 defaultValue = 0",
                               "SurfStorSiltingUp.asc SurfStorSiltingUp 0 readcode = 0 defaultValue = 0\n"
                               "sunshine.asc SSDTemp 0 readcode = 1"),
                   BasinGrid("sunshine.asc", "0.5"), SetGridCell("sunshine.asc", 8, 5, "24.5")},
     .code = 22,
     .fatal_text = "error reading sunshine.asc (SSDTemp) at row 8, col 5: 24.5 is no value a run can go on from; "
                   "the relative sunshine of the day, summed over its daylight steps, lies between 0 and 1 per step "
                   "of a day"},
    {.name = "stored hand-back deficit below 0",
     .mutations = {ReplaceText("basin.ctl", "30 number of standard grids", "31 number of standard grids"),
                   ReplaceText("basin.ctl", "SurfStorSiltingUp.asc SurfStorSiltingUp 0 readcode = 0 defaultValue = 0",
                               "SurfStorSiltingUp.asc SurfStorSiltingUp 0 readcode = 0 defaultValue = 0\n"
                               "deficit.asc gw_hand_back_deficit 0 readcode = 1"),
                   BasinGrid("deficit.asc", "0"), SetGridCell("deficit.asc", 8, 5, "-0.1")},
     .code = 22,
     .fatal_text = "error reading deficit.asc (gw_hand_back_deficit) at row 8, col 5: -0.1 is no value a run can go "
                   "on from; a deficit is water the top layer owes, 0 m or more"},
    {.name = "soil temperature stack with a value too many",
     .mutations = {ReplaceText("basin.ctl", "0     read control parameter for storage grids",
                               "3     read control parameter for storage grids"),
                   [](const std::filesystem::path& basin) {
                     WriteText("soil_temperature.stk",
                               ReadFile((basin / "soil_temperature.stk").string()) + "7.5\n")(basin);
                   }},
     .code = 22,
     .fatal_text = "\"7.5\" stands beyond the 8 x 10 cells"},
    {.name = "elevation grid with a row too many",
     .mutations = {[](const std::filesystem::path& basin) {
       WriteText("dem.asc", ReadFile((basin / "dem.asc").string()) + "1 2 3 4 5 6 7 8 9 10\n")(basin);
     }},
     .code = 22,
     .fatal_text = "error reading ascii grid dem.asc in ASCII-Format after row 8, col 10: \"1\" on line 15 stands "
                   "beyond the 8 rows (nrows) of the header"},
    // Headers that cannot be taken, named with what stands in them.
    {.name = "zone grid with a byte-order mark",
     .mutations = {ReplaceText("zones.asc", "ncols 10", "\xEF\xBB\xBFncols 10")},
     .code = 22,
     .fatal_text = "could not recognise file format (ascii, double or double) for zones.asc: the file begins with the "
                   "bytes EF BB BF, a UTF-8 byte-order mark"},
    {.name = "zone grid with a negative row count",
     .mutations = {ReplaceText("zones.asc", "nrows 8", "nrows -8")},
     .code = 22,
     .fatal_text = "error reading zones.asc: the header's nrows -8 is no count of cells from 1 to 2147483647"},
    {.name = "latitude beyond any number",
     .mutations = {ReplaceText("basin.ctl", "47.5  geographic latitude", "1e400  geographic latitude")},
     .code = 17,
     .fatal_text = "error in control file, geographic latitude; defaultsnot found!\nbasin.ctl.$$$: \"1e400\" lies "
                   "beyond the range of a number"},
    {.name = "negative count of standard grids",
     .mutations = {ReplaceText("basin.ctl", "30 number of standard grids", "-30 number of standard grids")},
     .code = 17,
     .fatal_text = "couner/number of grids in [standard_grids] of basin.ctl.$$$: -30; expected a count of 0 or more"},
    {.name = "count of standard grids beyond the grid table",
     .mutations = {ReplaceText("basin.ctl", "30 number of standard grids", "5000 number of standard grids")},
     .code = 12,
     .fatal_text = "no free grid found in memory (an Position 1000)\n[standard_grids] of basin.ctl.$$$ declares 5000 "
                   "grids; the grid table holds at most 997"},
    {.name = "station row with more values than stations",
     .mutations = WithTemperatureInput(HourRows(1, 2) + HourRows(3, 3, "2.0 3.0 4.0")),
     .code = 49,
     .fatal_text = "error reading temperature.txt, line 8: the row holds 3 values for the 2 stations of the header; "
                   "\"4.0\" after the last station's value has no station"},
    // Every step takes one row of the data: a step of a day on hourly rows would count each
    // hour as a day, a routing step of a day would route the runoff of a day every hour.
    {.name = "time step of a day on hourly data",
     .mutations =
         And(WithTemperatureInput(HourRows(1, 3)), {ReplaceText("basin.ctl", "$set $time = 60", "$set $time = 1440")}),
     .code = 164,
     .fatal_text = "the time step of 1440 minutes in [radiation_correction] differs from the 60 minutes between the "
                   "rows of the meteorological input temperature"},
    {.name = "routing step of a day on hourly data",
     .mutations =
         And(WithTemperatureInput(HourRows(1, 3)),
             {ReplaceText("basin.ctl", "[routing_model]\n1     on\n$time", "[routing_model]\n1     on\n1440")}),
     .code = 164,
     .fatal_text = "the time step of 1440 minutes in [routing_model] differs from the 60 minutes"},
    // A day without any station value: the grid keeps the last hour's values all day, which
    // the run may go on with, but not in silence.
    {.name = "station data missing everywhere for a day",
     .mutations = WithTemperatureInput(HourRows(1, 3) + HourRows(4, 24, "-99999 -99999") +
                                       HourRows(1, 3, "-99999 -99999", 2) + HourRows(4, 5, "2.0 3.0", 2)),
     .code = 163,
     .fatal_text = "the meteorological data end before the end date",
     .warning_text = "temperature: every station value of temperature.txt is missing from 1.1.2020 4 h to 2.1.2020 "
                     "3 h (24 steps); the grid kept the values of 1.1.2020 3 h all that time"},
    // The daily sums of a grid whose input has no value all day are missing, not 24 times
    // the nodata value; the day without data is reported when the data end.
    {.name = "daily sums of an input missing all day",
     .mutations = And(WithTemperatureInput(HourRows(1, 24, "-99999 -99999")),
                      {ReplaceText("basin.ctl", "temperature.asc   result grid\n0   write code",
                                   "temperature.asc   result grid\n40   write code")}),
     .code = 163,
     .fatal_text = "the meteorological data end before the end date",
     .warning_text = "temperature: every station value of temperature.txt is missing from 1.1.2020 1 h to 1.1.2020 24 h "
                     "(24 steps); the grid kept the nodata value all that time",
     .file_texts = {{"out/temperature_2001.01s", [] {
                       std::string missing;
                       for (int r = 1; r <= 8; ++r) {
                         missing += "-9999";
                         for (int c = 2; c <= 10; ++c) missing += "\t-9999";
                         missing += "\n";
                       }
                       return "nodata_value\t-9999\n" + missing;
                     }()}}},
    // A reservoir that holds less than nothing.
    {.name = "negative reservoir content in the storage content file",
     .mutations = FromStoredState("[routing_model]", "(reservoir 1)", "-5  (reservoir 1)"),
     .code = 71,
     .fatal_text = "error reading the volume [m3] of reservoir 1 in file"},
    // A storage content file of a routing with four sub-intervals per channel, read by one
    // with eight: a label stands where the fifth value was expected.
    {.name = "storage content file of another routing",
     .mutations = And(FromStoredState("[routing_model]", "(reservoir 1)", "20000  (reservoir 1)"),
                      {ReplaceText("basin.ctl", "1 10000 40 4  qmin", "1 10000 40 8  qmin")}),
     .code = 71,
     .fatal_text = "stands there; a storage content file written for another routing description (other sub-basins, "
                   "channels or reservoirs) does not fit this one"},
    // The time step is checked, and named, by the soil model, not by the set-up that reads
    // the surface-water interaction after it.
    {.name = "soil time step beyond a count of minutes",
     .mutations = {ReplaceText("basin.ctl", "[unsatzon_model]\n1     on\n$time",
                               "[unsatzon_model]\n1     on\n2147483648")},
     .code = 17,
     .fatal_text = "time interval for unsatzon_model in [unsatzon_model]: 2.14748e+09; expected a time step from 1 to "
                   "2147483647 minutes"},
    // Runs that go on, with a warning.
    {.name = "routing description whose block holds no entry",
     .mutations = {ReplaceText(
         "basin.ctl",
         " OL 1 (kh=1.0, kv=2.0, Bm=2.0, Bv=10.0, Tm=0.5, Mm=25, Mv=15, I=0.01, L=500, AE=0.37)\n"
         " ZL 1 = constant 0.005 (kh=1.0, kv=2.0, Bm=2.0, Bv=10.0, Tm=0.5, Mm=25, Mv=15, I=0.01, L=300, AE=0.37)\n"
         " AL 1 = extern abstraction_1.txt 0.005 0.01 0.02 m3/s\n"
         " SP 2 file = reservoir_2.txt V0 = 20000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60\n",
         "")},
     .code = 0,
     .warning_text = "routing description 1 (TG 2) in basin.ctl.$$$ holds no entry (OL, SUMTRIB, ZL, AL or SP)"},
    {.name = "reservoir without a release rule",
     .mutations = {ReplaceText("basin.ctl",
                               "2     rows of the release table, one column for the whole year\n0       0\n",
                               "0     rows of the release table\n0       0\n")},
     .code = 0,
     .warning_text = "[abstraction_rule_reservoir_2] of reservoir 2 holds neither a rule table (rows >= 1) nor a "
                     "HydraulicConnection: the reservoir releases no water"},
    {.name = "lake whose cell ponds no water",
     .mutations = {SetGridCell("max_ponding_storage.asc", 8, 6, "0")},
     .code = 0,
     .warning_text = "lake 2: 1 of its 1 cells have a largest ponding depth of 0 m in max_ponding_storage (the first "
                     "at row 8, col 6); its waterlevel-volume table holds no water"},
    {.name = "output folder named without its closing slash",
     .mutations = {ReplaceText("basin.ctl", "$set $outpath = out/", "$set $outpath = out")},
     .code = 0,
     .absent_files = {"outqd.stat"},
     .warning_text = "DefaultOutputDirectory=out in basin.ctl.$$$ names the folder out without its closing \"/\"",
     .file_texts = {{"out/qd.stat", "direct discharge"}}},
};

class BrokenBasin : public ::testing::TestWithParam<BrokenBasinCase> {};

TEST_P(BrokenBasin, FailsWithItsCodeAndFatalEntryOnOneAndThreeProcesses) {
  for (const int processes : {1, 3}) CheckBrokenBasin(GetParam(), processes);
}

std::string CaseName(const ::testing::TestParamInfo<BrokenBasinCase>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenBasin, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace tolvo::test
