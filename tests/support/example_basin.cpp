#include "support/example_basin.h"

#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo::test {

std::filesystem::path ExampleBasinSource() { return std::filesystem::path(TOLVO_SOURCE_DIR) / "examples" / "basin"; }

std::string WithoutStationData(std::string control_file) {
  const auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = control_file.find(from);
    if (at != std::string::npos) control_file.replace(at, from.size(), to);
  };
  replace("5 number of meteorological inputs", "0 number of meteorological inputs");
  // January alone: tests that bring their own inputs need not run the example's months.
  replace("3     end month", "1     end month");
  // The state the model computes: the example's stored start state is the end of a spin-up
  // with its own station data.
  replace("3     read control parameter for storage grids", "0     read control parameter for storage grids");
  replace("1     heads read from", "0     heads read from");
  // Without radiation and humidity Penman-Monteith has no inputs: Hamon's method takes the
  // temperature alone.
  replace("1     Methode fuer evapotranspiration", "2     Methode fuer evapotranspiration");
  // Two more standard grids, whatever their count in the example.
  const std::string key = " number of standard grids\n";
  const std::size_t at = control_file.find(key);
  if (at != std::string::npos) {
    const std::size_t line = control_file.rfind('\n', at);
    const std::size_t begin = line == std::string::npos ? 0 : line + 1;
    const int count = std::stoi(control_file.substr(begin, at - begin));
    control_file.replace(begin, at + key.size() - begin,
                         std::to_string(count + 2) + key +
                             "precipitation.asc precipitation 0 readcode = 0 defaultValue = 4  # mm per step\n"
                             "temperature.asc temperature 0 readcode = 0 defaultValue = 5  # deg C\n");
  }
  return control_file;
}

std::string WithRunEnd(std::string control_file, int day, int month, int year) {
  const std::pair<const char*, int> ends[] = {
      {"end hour", 24}, {"end day", day}, {"end month", month}, {"end year", year}};
  for (const auto& [key, value] : ends) {
    // The line "<value> <key>": its first word is replaced.
    const std::size_t at = control_file.find(std::string(" ") + key);
    if (at == std::string::npos) continue;
    const std::size_t line = control_file.rfind('\n', at);
    const std::size_t begin = line == std::string::npos ? 0 : line + 1;
    const std::size_t word_end = control_file.find_first_of(" \t", begin);
    control_file.replace(begin, word_end - begin, std::to_string(value));
  }
  return control_file;
}

// The example basin with its state grids written in binary doubles at the end of the run.
// The example itself writes the soil's state grids and stacks and its layered snow at the
// end of the run (the start state of its spin-up); the groundwater model writes its heads
// every step; the lake's volume is kept in the storage content file.
std::vector<std::pair<std::string, std::string>> ExampleStateWritten() {
  std::vector<std::pair<std::string, std::string>> edits = {
      {"WriteAsciiGrids = 1", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"}};
  for (const char* grid :
       {"qu.asc  name of the q_unten-stacks in\n", "snowsolid.asc name of the solid snow storage grid\n",
        "snowliquid.asc  name of the liquid snow storage grid\n", "snowtotal.asc name of the total snow storage grid\n",
        "snowdays.asc  name of the snow-cover days grid\n", "snowage.asc   name of the snow age grid\n",
        "interception_storage.asc       name interception storage grid\n"}) {
    edits.emplace_back(std::string(grid) + "0", std::string(grid) + "3");
  }
  // The example writes the hand-back of the groundwater model summed over the run as well.
  edits.emplace_back("qb.asc  name of the DELTAGW-Grids in\n13", "qb.asc  name of the DELTAGW-Grids in\n3 ");
  // The water the surface routing left on the cells, which the silting-up model adds to the
  // water input of the next step.
  // Penman-Monteith's relative sunshine of the day, which the steps of the night take: a
  // standard grid "SSDTemp" keeps it (its initial 0.5 the default value).
  edits.emplace_back("28 number of standard grids", "29 number of standard grids");
  edits.emplace_back("SurfStorSiltingUp 0 readcode = 0 defaultValue = 0",
                     "SurfStorSiltingUp 0 readcode = 0 defaultValue = 0 writecode = 3\n"
                     "SSDTemp.asc SSDTemp 0 readcode = 0 defaultValue = 0.5 writecode = 3");
  // The example's irrigation of late March moved to 10 January, so that the fields are
  // irrigated on the days the runs hold.
  edits.emplace_back("starting from 03 23 with", "starting from 01 10 with");
  // The flux out of the layers of the soil model's snow pack.
  edits.emplace_back("snow_qdown.stk\n0     write code", "snow_qdown.stk\n3     write code");
  // The albedo the snow model left, which the evapotranspiration of the next step takes.
  edits.emplace_back("albedo 0 readcode = 0 defaultValue = 0.2", "albedo 0 readcode = 0 defaultValue = 0.2 writecode = 3");
  return edits;
}

// The tracer example's own state: every sub-model writes its tracer grids and stacks at
// the end of the run (the tracers' write code), beside the state grids of the water. Its
// standard grids number 30 (the example's 28 and the two tracer input grids). Its soil
// starts from a state the model computes (read code 0) instead of the groundwater table of
// a spin-up (2): a run that starts from the table keeps no storage content file name for
// the snow model, which then writes no section, where a continued run writes one. (The
// spin-up's state grids, read code 3, come with a storage content file without tracers.)
std::vector<std::pair<std::string, std::string>> ExampleTracerStateWritten() {
  std::vector<std::pair<std::string, std::string>> edits = {
      {"2     read control parameter for storage grids", "0     read control parameter for storage grids"}};
  for (auto& edit : ExampleStateWritten()) edits.push_back(edit);
  for (auto& [from, to] : edits) {
    if (from == "28 number of standard grids") {
      from = "30 number of standard grids";
      to = "31 number of standard grids";
    }
  }
  edits.emplace_back("soilini = 20 gwini = 10 statcode = 2001 gridcode = 0",
                     "soilini = 20 gwini = 10 statcode = 2001 gridcode = 3");
  edits.emplace_back("soilini = 5 gwini = 5 statcode = 2001 gridcode = 0",
                     "soilini = 5 gwini = 5 statcode = 2001 gridcode = 3");
  return edits;
}

// Every sub-model that keeps state reads it back (the example reads its soil's state grids
// and stacks and its aquifers' heads already).
std::vector<std::pair<std::string, std::string>> ExampleStateRead(int soil_read_code) {
  std::vector<std::pair<std::string, std::string>> edits = {
      {std::to_string(soil_read_code) + "     read control parameter for storage grids",
       "1     read control parameter for storage grids"}};
  for (const char* code :
       {"0     read code of the snow storage grids", "0                              readgrid: start",
        "0     storage grids are not read", "0                              the state grids start at 0"}) {
    edits.emplace_back(code, std::string("1") + (code + 1));
  }
  edits.emplace_back("SurfStorSiltingUp 0 readcode = 0", "SurfStorSiltingUp 0 readcode = 1");
  edits.emplace_back("SSDTemp 0 readcode = 0", "SSDTemp 0 readcode = 1");
  edits.emplace_back("albedo 0 readcode = 0", "albedo 0 readcode = 1");
  return edits;
}

SharedExampleBasin::SharedExampleBasin(const Edits& edits) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  std::string name;
  if (rank == 0) {
    static int counter = 0;
    std::ostringstream stem;
    stem << "tolvo_basin_" << ::getpid() << "_" << counter++;
    path_ = std::filesystem::temp_directory_path() / stem.str();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_ / "out");
    std::filesystem::copy(ExampleBasinSource(), path_, std::filesystem::copy_options::recursive);
    std::string text = WithoutStationData(ReadFile(file("basin.ctl")));
    for (const auto& [from, to] : edits) {
      const std::size_t at = text.find(from);
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    WriteFile(file("basin.ctl"), text);
    name = path_.string();
  }
  path_ = TextOfProcess0(name);
}

SharedExampleBasin::~SharedExampleBasin() {
  MPI_Barrier(MPI_COMM_WORLD);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  std::error_code ignored;
  if (rank == 0) std::filesystem::remove_all(path_, ignored);
}

std::string ErrorEntries(const std::string& diagnostics) {
  std::string entries;
  std::istringstream in(diagnostics);
  for (std::string line; std::getline(in, line);) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("error") == std::string::npos && lower.find("fatal") == std::string::npos) continue;
    entries += line + "\n";
  }
  return entries;
}

std::string ExampleSummary(const std::filesystem::path& run, const std::string& control_file) {
  const TempDir summary_dir;
  const std::string summary_file = summary_dir.file("summary.txt");
  const std::string command = std::string(TOLVO_SOURCE_DIR) + "/scripts/example-summary " + run.string() + " " +
                              control_file + " > " + summary_file;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile(summary_file);
}

double SummaryValue(const std::string& summary, const std::string& label) {
  const std::size_t at = summary.find("  " + label + "  ");
  EXPECT_NE(at, std::string::npos) << label << "\n" << summary;
  return at == std::string::npos ? std::nan("") : std::stod(summary.substr(at + label.size() + 4));
}

}  // namespace tolvo::test
