// The example basin runs to its end under 1 and 3 processes, with the same results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "application/broken_basin.h"
#include "support/example_basin.h"
#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

// The values of an ASCII grid, after its six header lines.
std::vector<std::string> GridValues(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i < 6; ++i) std::getline(in, line);
  std::vector<std::string> values;
  for (std::string value; in >> value;) values.push_back(value);
  return values;
}

// The example runs from 1 January to 31 March 2020; the environment variables
// TOLVO_EXAMPLE_END_MONTH (1 or 2) and TOLVO_EXAMPLE_END_DAY end it earlier, at the end of
// that month or on that day of it (the sanitizer build runs the first ten days of January:
// other tests take the program across a month's end there).
struct RunEnd {
  int day = 31;
  int month = 3;
};

RunEnd End() {
  RunEnd end;
  const char* month = std::getenv("TOLVO_EXAMPLE_END_MONTH");
  if (month == nullptr || (std::string(month) != "1" && std::string(month) != "2")) return end;
  end.month = std::stoi(month);
  end.day = end.month == 1 ? 31 : 29;
  const char* day = std::getenv("TOLVO_EXAMPLE_END_DAY");
  if (day != nullptr) end.day = std::clamp(std::atoi(day), 1, end.day);
  return end;
}

int EndMonth() { return End().month; }

// The hourly steps of the run and its last day.
int Steps() {
  const RunEnd end = End();
  return 24 * ((end.month == 1 ? 0 : end.month == 2 ? 31 : 60) + end.day);
}
std::string LastDay() {
  const RunEnd end = End();
  char day[16];
  std::snprintf(day, sizeof day, "2020-%02d-%02d", end.month, end.day);
  return day;
}

// Every result file of a run of the example basin, by name.
std::map<std::string, std::string> RunExample(int processes, const test::TempDir& dir) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  const RunEnd end = End();
  if (end.month != 3) {
    test::WriteFile(dir.file("basin.ctl"),
                    test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), end.day, end.month, 2020));
  }
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("reached end of simulation sucessfully"), std::string::npos);
  EXPECT_NE(run.output.find("exitcode 0"), std::string::npos);
  // A normal run of the example has no error to report: its methods fit its hourly step
  // and its files exist (an optional section that is absent is no error).
  EXPECT_EQ(test::ErrorEntries(test::ReadFile(dir.file("Tolvo_Diag_0.xml"))), "");
  // Surface routing drains its storages with the soil model's recession constants.
  EXPECT_EQ(test::ReadFile(dir.file("Tolvo_Diag_0.xml")).find("surface routing has no recession constants"),
            std::string::npos);
  // The routing description: sub-basin 1 flows into the routing object of sub-basin 2.
  EXPECT_NE(run.output.find("number inbetween areas (routings)    : 1"), std::string::npos);
  EXPECT_NE(run.output.find(" - flowing into another at the end   : 1"), std::string::npos);
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "out")) {
    const std::string name = entry.path().filename().string();
    // Every process writes its own storage content file with a soil section (after the
    // routing's section on process 0); the flow-time sums are held on process 0, so its
    // file is compared whole.
    if (name.starts_with("storage.ste_")) {
      const std::string text = test::ReadFile(entry.path().string());
      EXPECT_TRUE(text.starts_with("[unsatzon_model]\n") || text.find("\n[unsatzon_model]\n") != std::string::npos)
          << name;
      if (name != "storage.ste_0") continue;
    }
    files[name] = test::ReadFile(entry.path().string());
  }
  // The model logs of all processes: which process writes a line depends on who owns the
  // cell, so their lines are compared as one sorted list.
  std::vector<std::string> lines;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("modell_")) {
      std::istringstream in(test::ReadFile(entry.path().string()));
      for (std::string line; std::getline(in, line);) {
        // The control cell's end line names the process that owns the cell.
        if (line.starts_with("(mpi_rank ")) line.erase(0, line.find(')') + 2);
        lines.push_back(line);
      }
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  files["model logs"] = joined;
  // The waterlevel-discharge tables of the channels go into the working directory.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("wq_ta")) files[name] = test::ReadFile(entry.path().string());
  }
  return files;
}

// The sum over all steps of one sub-basin's column (1 = the first sub-basin) of a statistics
// table with three header lines.
double ColumnSum(const std::string& table, int subbasin) {
  std::istringstream in(table);
  std::string line;
  for (int i = 0; i < 3; ++i) std::getline(in, line);
  double sum = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::vector<std::string> values;
    for (std::string value; row >> value;) values.push_back(value);
    sum += std::stod(values.at(static_cast<std::size_t>(3 + subbasin)));
  }
  return sum;
}

// The rows of a statistics table with three header lines, as numbers: year, month, day,
// hour, then the table's columns.
std::vector<std::vector<double>> TableRows(const std::string& table) {
  std::istringstream in(table);
  std::string line;
  for (int i = 0; i < 3; ++i) std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    rows.emplace_back();
    for (double x; row >> x;) rows.back().push_back(x);
  }
  return rows;
}

// The sum of one column of the rows of a day (day 0: of the whole month).
double Sum(const std::vector<std::vector<double>>& rows, std::size_t column, int month, int day = 0) {
  double sum = 0;
  for (const std::vector<double>& row : rows) {
    if (row.at(1) == month && (day == 0 || row.at(2) == day)) sum += row.at(column);
  }
  return sum;
}

using test::SummaryValue;

// The example starts from the state its spin-up left (the three months run again from the
// soil water and the aquifer heads of their end), so over its months the water tells a
// believable story: the basin's balance closes to a hundredth of a millimetre, no store
// gains or loses more than a tenth of the precipitation, the evapotranspiration fits
// January to March at 47.5 degrees N (the FAO-56 reference evapotranspiration of the Swiss
// plateau rises from about 0.3 mm a day in January to 1.5 in March), and the basin gives
// most but not all of its winter precipitation to the outlet: of about 5 mm a day of
// precipitation, 0.2 to 1.5 mm a day evaporate, and the stores and the underflow below the
// outlet take a few per cent, so the runoff coefficient lies between 0.5 and 0.9. The
// abstraction rarely reaches its cap. The ranges leave room for changes of the physics that
// move the numbers a little.
void ExpectBelievableWaterStory(const std::string& summary) {
  SCOPED_TRACE(summary);
  const double precipitation = SummaryValue(summary, "precipitation");
  ASSERT_GT(precipitation, 0);
  EXPECT_LT(std::abs(SummaryValue(summary, "remainder")), 0.01);
  // A hydrologist reads first where the water went, before the daily table.
  EXPECT_TRUE(summary.starts_with("Where the water went, 2020-01-01 to " + LastDay())) << summary;
  EXPECT_NE(summary.find("% direct runoff, "), std::string::npos);
  if (EndMonth() != 3) return;
  for (const char* store : {"soil water", "reservoirs", "runoff concentration", "channels", "lower aquifers", "snow",
                            "surface water", "interception"}) {
    EXPECT_LT(std::abs(SummaryValue(summary, store)), 0.1 * precipitation) << store;
  }
  const double runoff = SummaryValue(summary, "runoff coefficient");
  EXPECT_GT(runoff, 0.5);
  EXPECT_LT(runoff, 0.9);
  EXPECT_GT(SummaryValue(summary, "share of interflow") + SummaryValue(summary, "share of base flow"), 0.05);
  const double et_per_day = SummaryValue(summary, "real evapotranspiration") / 91;
  EXPECT_GT(et_per_day, 0.2);
  EXPECT_LT(et_per_day, 1.5);
  EXPECT_LT(SummaryValue(summary, "abstraction at its cap"), 0.5);
}

// The hillslopes of the example split their runoff within the range of the base flow
// indices of small catchments between impermeable clay and permeable chalk (Gustard et al.
// 1992, as examples/README.md says): the slow flow (interflow and base flow) makes 20 to 70 %
// of the runoff, base flow alone at least 10 %. Below the outlet leaves the underflow that
// Darcy's law lets into the two fixed-head cells of the outlet row from their four
// neighbours in the lower aquifer: transmissivity 1e-6 m/s times 20 m, times head drops of
// at most about 30 m each (terrain steps of 15 m to the north and 25 m to the sides, and a
// few metres of artesian head in the valley), is at most 2.4e-3 m3/s, 26 mm in three
// months, below 6 % of the precipitation. The
// outlet's lake stays within its level-volume table, whose top is the lake cell's elevation
// plus its largest ponding depth (W_V_Table_02.dat, first row).
void ExpectHillslopeSplitAndLake(const std::string& summary, const std::string& reservoir, const std::string& table) {
  SCOPED_TRACE(summary);
  if (EndMonth() != 3) return;
  const double slow = SummaryValue(summary, "share of interflow") + SummaryValue(summary, "share of base flow");
  EXPECT_GE(slow, 0.2);
  EXPECT_LE(slow, 0.7);
  EXPECT_GE(SummaryValue(summary, "share of base flow"), 0.1);
  EXPECT_LT(SummaryValue(summary, "aquifer outflow"), 0.06 * SummaryValue(summary, "precipitation"));
  std::istringstream levels(table);
  std::string line;
  std::getline(levels, line);
  std::getline(levels, line);
  double top = 0;
  levels >> top;
  ASSERT_GT(top, 0) << table;
  double highest = 0;
  for (const std::vector<double>& row : TableRows(reservoir)) highest = std::max(highest, row.at(4));
  EXPECT_LE(highest, top);
}

TEST(ExampleBasin, RunsWithTheSameResultsOnOneAndThreeProcesses) {
  test::TempDir one_dir;
  test::TempDir three_dir;
  std::map<std::string, std::string> one = RunExample(1, one_dir);
  std::map<std::string, std::string> three = RunExample(3, three_dir);

  // The decomposition grid says which process computes each cell: all 0 with one process.
  ASSERT_TRUE(one.contains("MPIRegions_0"));
  const std::vector<std::string> regions = GridValues(one["MPIRegions_0"]);
  EXPECT_EQ(regions.size(), 80u);
  EXPECT_EQ(std::count(regions.begin(), regions.end(), "0"), 74);
  ASSERT_TRUE(three.contains("MPIRegions_0"));
  const std::vector<std::string> shared = GridValues(three["MPIRegions_0"]);
  for (const char* rank : {"0", "1", "2"}) EXPECT_GT(std::count(shared.begin(), shared.end(), rank), 0) << rank;
  // The two point files of the special output, written by process 0 from every process's cells.
  for (const char* name : {"points_surface.txt", "points_soil.txt"}) EXPECT_TRUE(three.contains(name)) << name;
  // The soil model's start lines: the control point's water and the three means, then the
  // flow-time distributions of the soil model and of the surface routing (a heading and a
  // line per sub-basin each); at the end the control point's water and the means again.
  EXPECT_EQ(std::count(one["model logs"].begin(), one["model logs"].end(), '\n'), 14) << one["model logs"];
  EXPECT_NE(one["model logs"].find("soil water content (control point r=4 c=5) at model-end: "), std::string::npos);
  EXPECT_NE(one["model logs"].find("mean soil water content for all cells at model-end: "), std::string::npos);
  EXPECT_NE(one["model logs"].find("TG\t   2\t(  1\tZonen):\t1.000\n"), std::string::npos);
  // Heat transfer starts from the straight line between the air and the lower boundary of
  // the first step: the control point's temperature file gets a record per soil sub-step
  // (two per step), and the thaw-depth table a row per step.
  for (const char* name : {"soil_temperature.txt", "thaw_depth.stat"}) ASSERT_TRUE(one.contains(name)) << name;
  EXPECT_EQ(std::count(one["soil_temperature.txt"].begin(), one["soil_temperature.txt"].end(), '\n'), 2 * Steps() + 1);
  EXPECT_EQ(TableRows(one["thaw_depth.stat"]).size(), static_cast<std::size_t>(Steps()));
  EXPECT_NE(one["thaw_depth.stat"].find("soil thaw depth [m] "), std::string::npos);
  // The soil model's runoff per sub-basin: direct flow, interflow, base flow and their sum.
  for (const char* name : {"qd.stat", "qi.stat", "qb.stat", "qg.stat"}) EXPECT_TRUE(three.contains(name)) << name;
  EXPECT_NE(one["model logs"].find("soil water content (for control point r=4 c=5) at model-start:"),
            std::string::npos);
  EXPECT_NE(one["model logs"].find("partly or completely glacierized cells at model-start: 0.000000 m^3/m^2"),
            std::string::npos);
  // The discharge routing writes the table of its channel and the routed-discharge table.
  for (const char* name : {"wq_table.001", "Qstat.txt"}) EXPECT_TRUE(three.contains(name)) << name;
  // The reservoir at the outlet of sub-basin 2 writes its file with its header lines.
  ASSERT_TRUE(three.contains("reservoir_2.txt"));
  EXPECT_TRUE(one["reservoir_2.txt"].starts_with("YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\t"));
  EXPECT_NE(one["reservoir_2.txt"].find("\nreservoir_2\n"), std::string::npos);
  // The lake cell at the outlet of sub-basin 2 is the lake of that reservoir: its water
  // leaves only through the reservoir, never as direct runoff back into the reservoir's
  // own inflow, and sub-basin 2 makes less than twice its precipitation as direct runoff
  // (the lake's water going round gave ten times). The reservoir's volume is the water on
  // its lake cell: the routing takes the lake from the cell's ponding, which the soil
  // model left at the end of its last step (the POND grid written at the end of the run,
  // mm over the cell's 100 m x 100 m), and the last row's volume is that water with the
  // step's inflow less its outflow, irrigation and abstraction (the row's m3 columns).
  // Between earlier rows the lake cell's soil column, its aquifer, rain and evaporation
  // change the pond as well; a routing test checks those rows with a pond the test sets
  // (ALakesVolumeFollowsItsInflowOutflowAbstractionAndPonding).
  {
    std::istringstream in(one["reservoir_2.txt"]);
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(in, line);
    int rows = 0;
    double volume = std::nan(""), routed = std::nan("");
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::vector<double> v;
      for (double x; row >> x;) v.push_back(x);
      ASSERT_EQ(v.size(), 34u) << line;
      volume = v[6];
      routed = v[7] - v[10] - v[13] - v[28];  // Qin, Qout, Irrig, Abstr [m3]
      ++rows;
    }
    EXPECT_EQ(rows, Steps());
    ASSERT_TRUE(one.contains("state_pond.asc"));
    const std::vector<std::string> lakes =
        GridValues(test::ReadFile((test::ExampleBasinSource() / "lake_codes.asc").string()));
    const std::vector<std::string> pond = GridValues(one["state_pond.asc"]);
    ASSERT_EQ(lakes.size(), pond.size());
    double lake_m3 = 0;
    int lake_cells = 0;
    for (std::size_t i = 0; i < lakes.size(); ++i) {
      if (std::stod(lakes[i]) != 2) continue;
      lake_m3 += std::stod(pond[i]) / 1000 * 100 * 100;
      ++lake_cells;
    }
    EXPECT_EQ(lake_cells, 1);
    // Six digits printed: each value to 5e-6 of itself.
    EXPECT_NEAR(lake_m3 + routed, volume, 2e-5 * volume);
  }
  EXPECT_LT(ColumnSum(one["qd.stat"], 2), 2 * ColumnSum(one["precipitation_stat.txt"], 2));
  // The abstraction from it writes the water it takes in every step, at most 0.02 m3/s;
  // with the constant inflow the reservoir holds enough for it to take some.
  ASSERT_TRUE(three.contains("abstraction_1.txt"));
  EXPECT_TRUE(one["abstraction_1.txt"].starts_with("YY\tMM\tDD\tHH\tm^3/s"));
  EXPECT_NE(one["abstraction_1.txt"].find("\nabstraction_1\n"), std::string::npos);
  {
    std::istringstream in(one["abstraction_1.txt"]);
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(in, line);
    int rows = 0;
    double largest = 0;
    // Each row: date, water taken, tracer values.
    for (std::string row; std::getline(in, row); ++rows) {
      std::istringstream values(row);
      double y = 0, m = 0, d = 0, h = 0, q = 0;
      values >> y >> m >> d >> h >> q;
      largest = std::max(largest, q);
    }
    EXPECT_EQ(rows, Steps());
    EXPECT_GT(largest, 0);
    EXPECT_LE(largest, 0.02 + 1e-9);
  }
  // Irrigation asks 4.8 mm a day for the 19 field cells of sub-basin 1 (of its 37 cells)
  // every second day from 23 March, once the days are warm enough for the crops, four
  // times, from its river: 0.2 mm an hour, 0.1027 mm over the sub-basin. The table shows
  // what the cells got, at most that where the river carries less. Nothing comes from
  // groundwater, and nothing is irrigated in January and February.
  for (const char* name : {"irrigation_surface_water.stat", "irrigation_groundwater.stat"}) {
    ASSERT_TRUE(three.contains(name)) << name;
  }
  EXPECT_NE(one["irrigation_surface_water.stat"].find("irrigation water amount from  surface water [mm]"),
            std::string::npos);
  {
    const auto irrigated_rows = [](const std::string& table, int column) {
      std::istringstream in(table);
      std::string line;
      for (int i = 0; i < 3; ++i) std::getline(in, line);
      int irrigated = 0;
      for (double y, m, d, h, v1, v2, total; in >> y >> m >> d >> h >> v1 >> v2 >> total;) {
        if ((column == 1 ? v1 : v2) != 0) ++irrigated;
        if (column == 1 && v1 != 0) {
          EXPECT_LE(v1, 0.2 * 19 / 37 + 1e-4) << d << " " << h;
        }
      }
      return irrigated;
    };
    EXPECT_EQ(irrigated_rows(one["irrigation_surface_water.stat"], 1), EndMonth() == 3 ? 4 * 24 : 0);
    EXPECT_EQ(irrigated_rows(one["irrigation_surface_water.stat"], 2), 0);
    EXPECT_EQ(irrigated_rows(one["irrigation_groundwater.stat"], 1), 0);
  }
  EXPECT_NE(one["Qstat.txt"].find("routed discharge [mm per subbasin] _submodel:routing_model"), std::string::npos);
  // The groundwater model writes the heads of its two layers in every step.
  for (const char* name : {"gw_heads1.asc", "gw_heads2.asc"}) EXPECT_TRUE(three.contains(name)) << name;
  // Surface routing writes its surface-storage table and its velocity stack.
  for (const char* name : {"surface_storage.txt", "surface_velocity.stack"}) EXPECT_TRUE(three.contains(name)) << name;
  // The grid of the main velocity has a file of its own beside the stack.
  ASSERT_TRUE(three.contains("surface_velocity.stack.main"));
  EXPECT_NE(one["surface_velocity.stack"], one["surface_velocity.stack.main"]);
  // Over the three months the chain follows the weather. February's snowy cold spell
  // builds a pack that its mild spell melts, and none is left at the end of March. The
  // real evapotranspiration of March (warmer, longer and sunnier days) is well above
  // January's. On the day after each of March's two days of heavy rain (10 and 24 March)
  // the outlet (sub-basin 2) carries more than 1.5 times the discharge of the day before
  // the rain.
  if (EndMonth() >= 2) {
    const auto snow = TableRows(one["snowstorage.stat"]);
    ASSERT_FALSE(snow.empty());
    double february_most = 0;
    for (const std::vector<double>& row : snow) {
      if (row.at(1) == 2) february_most = std::max(february_most, row.back());
    }
    EXPECT_GT(february_most, 20);
    if (EndMonth() == 3) {
      EXPECT_LT(snow.back().back(), 0.001);
      const auto etr = TableRows(one["real_transpiration.txt"]);  // the total, basin in column 6
      EXPECT_GT(Sum(etr, 6, 3), 1.5 * Sum(etr, 6, 1));
      const auto discharge = TableRows(one["Qstat.txt"]);
      for (int day : {10, 24}) {
        EXPECT_GT(Sum(discharge, 5, 3, day + 1), 1.5 * Sum(discharge, 5, 3, day - 1)) << day << " March";
      }
    }
  }
  // The summary of the run lists every day at the outlet and takes the real
  // evapotranspiration from the model's total (real_transpiration.txt), whose parts
  // (transpiration, interception, soil and snow evaporation) it only names.
  {
    // Written outside the run folders, which are compared below.
    const test::TempDir summary_dir;
    const std::string summary_file = summary_dir.file("summary.txt");
    const std::string command =
        std::string(TOLVO_SOURCE_DIR) + "/scripts/example-summary " + one_dir.path().string() + " > " + summary_file;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string summary = test::ReadFile(summary_file);
    for (const std::string& day : {std::string("2020-01-01"), LastDay()}) {
      EXPECT_NE(summary.find("\n  " + day + " "), std::string::npos) << day << summary;
    }
    const std::string label = "  real evapotranspiration ";
    const std::size_t at = summary.find(label);
    ASSERT_NE(at, std::string::npos) << summary;
    EXPECT_NEAR(std::stod(summary.substr(at + label.size())), ColumnSum(one["real_transpiration.txt"], 3), 0.006)
        << summary;
    ExpectBelievableWaterStory(summary);
    ExpectHillslopeSplitAndLake(summary, one["reservoir_2.txt"], test::ReadFile(one_dir.file("W_V_Table_02.dat")));
  }
  // Every file either run wrote, value for value (the per-process files apart), and the
  // model logs' lines as one list.
  const std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  EXPECT_EQ(test::FirstOutputDifference(one_dir.path(), three_dir.path(), excluded, 0), "");
  EXPECT_EQ(one["model logs"], three["model logs"]);
  EXPECT_EQ(test::NonFiniteValues(one_dir.path(), test::InputFilesOf(test::ExampleBasinSource())), "");
}

// Seven processes deal the example's 74 cells in bands of one or two rows, most rows shared
// by two processes, and bands that begin beside cells outside the basin (where a halo row
// holds no value): the first day gives the files of one process, every sub-model at work.
// Also, over the first six hours, with the row-wise head solution of the groundwater model
// (which solves the runs of a shared row across its processes), and with lakes that lower
// the terrain at their cells (which the neighbours of another process read in their halo).
TEST(ExampleBasin, ThinBandsOfSevenProcessesWriteTheFilesOfOne) {
  const test::BasinMutation six_hours = test::ReplaceText("basin.ctl", "24    end hour", "6     end hour");
  const std::vector<test::BasinMutation> variants[] = {
      {},
      {test::ReplaceText("basin.ctl", "1     method: point iteration with over-relaxation", "2     method: rows"),
       six_hours},
      {test::ReplaceText("basin.ctl",
                         "1     initialization method: no change of grids (the lake cell starts saturated)",
                         "2     initialization method: the terrain of the lake cell lowered by its largest ponding"),
       six_hours},
  };
  const char* names[] = {"the example", "the row-wise groundwater solution", "lakes that lower the terrain"};
  for (std::size_t k = 0; k < std::size(variants); ++k) {
    SCOPED_TRACE(names[k]);
    const auto run = [&](const test::TempDir& dir, int processes, int threads) {
      fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
      fs::create_directories(dir.path() / "out");
      test::WriteFile(dir.file("basin.ctl"), test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 1, 1, 2020));
      for (const test::BasinMutation& edit : variants[k]) edit(dir.path());
      const test::ProgramRun program = test::RunProgram({"basin.ctl"}, dir.path(), processes, "", 0, threads);
      EXPECT_EQ(program.status, 0) << program.output;
    };
    test::TempDir one;
    test::TempDir seven;
    run(one, 1, 1);
    // The variants' seven processes run two threads each.
    run(seven, 7, k == 0 ? 1 : 2);
    const std::vector<std::string> bands = GridValues(test::ReadFile(seven.file("out/MPIRegions_0")));
    EXPECT_GT(std::count(bands.begin(), bands.end(), "6"), 0) << "the seventh process computes cells";
    const std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
    EXPECT_EQ(test::FirstOutputDifference(one.path(), seven.path(), excluded, 0), "");
  }
}

}  // namespace
}  // namespace tolvo
