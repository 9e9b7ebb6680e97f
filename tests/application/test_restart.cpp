// A run continued from the state it left behind: days of the example basin in one run
// write the same files for the last days as a run of the first days followed by a run of
// the last days that starts from the first run's storage content file and state grids
// (64-bit binary grids). The storage content file replaces the one of an earlier run only
// once it is whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

using Edits = std::vector<std::pair<std::string, std::string>>;

std::string Edited(std::string text, const Edits& edits) {
  for (const auto& [from, to] : edits) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The files a run wrote into its output folder, by name.
using Outputs = std::map<std::string, std::string>;

constexpr const char* kStorageName = "storage.ste name of the storage content file";

// How the three runs of a case are made: on how many processes of how many threads, and
// with which control file of the example and which edits beyond those of the days.
struct Runs {
  int processes = 1;
  int threads = 1;
  // Every run starts the lake's reservoir from its cells' ponding.
  bool lake_from_cells = false;
  // The storage content file is named by its whole path, in the output folder, where the
  // start state's files are put.
  bool absolute_storage_name = false;
  Edits more = {};       // edits of every run
  Edits more_read = {};  // edits of the continued run alone
  // The tracer example, basin_tracers.ctl, instead of basin.ctl.
  bool tracers = false;

  const char* control() const { return tracers ? "basin_tracers.ctl" : "basin.ctl"; }
};

// Runs the basin with the edits in `dir` and returns its output files.
Outputs Run(const fs::path& dir, Edits edits, const Runs& runs, const fs::path& state_from = {}) {
  fs::copy(test::ExampleBasinSource(), dir, fs::copy_options::recursive);
  fs::create_directories(dir / "out");
  if (runs.absolute_storage_name) edits.emplace_back(kStorageName, (dir / "out").string() + "/" + kStorageName);
  const std::string control = test::ReadFile((dir / runs.control()).string());
  test::WriteFile((dir / runs.control()).string(), Edited(control, edits));
  if (!state_from.empty()) {
    for (const fs::directory_entry& entry : fs::directory_iterator(state_from)) {
      // The state the earlier run left replaces the example's own start state.
      fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
  for (int p = 0; runs.absolute_storage_name && p < runs.processes; ++p) {
    const std::string name = "storage.ste_" + std::to_string(p);
    fs::copy_file(dir / name, dir / "out" / name, fs::copy_options::overwrite_existing);
  }
  const test::ProgramRun run = test::RunProgram({runs.control()}, dir, runs.processes, "", 0, runs.threads);
  EXPECT_EQ(run.status, 0) << run.output;
  Outputs out;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "out")) {
    out[entry.path().filename().string()] = test::ReadFile(entry.path().string());
  }
  return out;
}

// A row of a table: a line that begins with the year.
bool IsRow(std::string_view line) {
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  return line.size() > 5 && std::all_of(line.begin(), line.begin() + 4, digit) && (line[4] == '\t' || line[4] == ' ');
}

std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (IsRow(line)) rows.push_back(line);
  }
  return rows;
}

bool IsText(const std::string& bytes) { return bytes.find('\0') == std::string::npos; }

// Where the continued run's file differs from the unbroken run's, or "" where it does not:
// a table's rows must be the last rows of the unbroken run's table (its header, and
// blocks written at the end of a run over the whole run, may differ); any other file
// (grids and stacks of doubles, the storage content files with their sections) must be
// the same byte for byte.
std::string Difference(const std::string& unbroken, const std::string& continued) {
  if (unbroken == continued) return "";
  if (IsText(continued) && IsText(unbroken)) {
    const std::vector<std::string> all = Rows(unbroken);
    const std::vector<std::string> rows = Rows(continued);
    const bool sections = continued.starts_with('[') || continued.find("\n[") != std::string::npos;
    if (rows.empty() || sections) return test::FirstDifferentLine(unbroken, continued);
    if (rows.size() > all.size()) return "more rows than the unbroken run's table";
    const std::size_t skip = all.size() - rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] != all[skip + i]) return "row " + std::to_string(i + 1) + ":\n  " + all[skip + i] + "\n  " + rows[i];
    }
    return "";
  }
  if (unbroken.size() != continued.size()) {
    return "size " + std::to_string(unbroken.size()) + " against " + std::to_string(continued.size());
  }
  // The file's doubles after its header (the header's length is a whole number of
  // doubles, and any text before it is shorter than one).
  const std::size_t first = continued.size() % sizeof(double);
  for (std::size_t at = first; at + sizeof(double) <= continued.size(); at += sizeof(double)) {
    if (std::memcmp(unbroken.data() + at, continued.data() + at, sizeof(double)) == 0) continue;
    double a = 0;
    double b = 0;
    std::memcpy(&a, unbroken.data() + at, sizeof a);
    std::memcpy(&b, continued.data() + at, sizeof b);
    std::ostringstream text;
    text.precision(17);
    text << "value " << (at - first) / sizeof(double) << " (counting the header's): " << a << " against " << b;
    return text.str();
  }
  return "the bytes before the first value";
}

// A table of daily rows (fewer rows than the run's hours) or a grid of a day's sums or
// means (a name ending in ".<digits>s" or ".<digits>m").
bool OfDays(const std::string& name, const std::string& unbroken, int hours) {
  if (IsText(unbroken) && !Rows(unbroken).empty()) return Rows(unbroken).size() < static_cast<std::size_t>(hours);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() < dot + 3) return false;
  const std::string_view suffix = std::string_view(name).substr(dot + 1);
  const bool digits = std::all_of(suffix.begin(), suffix.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
  return digits && (suffix.back() == 's' || suffix.back() == 'm');
}

// Days of the run: the first run holds those from `start` to `split`, the continued one
// those after it up to `end` (all of one month).
struct Split {
  int month;
  int start;
  int split;
  int end;
  int irrigation_day;    // the fields are irrigated every second day from it
  int split_hour = 24;   // the first run ends with this hour of the day `split`
};

// 11 and 12 January: snow lies on the basin, and the fields of sub-basin 1 are irrigated
// on the 12th with the river water the routing offered at the end of the 11th.
constexpr Split kJanuary{1, 11, 11, 12, 10};
// 12 to 15 February: the snow of these days (some 30 mm at the split) melts on the 15th,
// and at midnight of the 14th water runs over the cells, where surface routing starts the
// velocities of the next step from those of the last; the fields are irrigated on the 13th
// and the 15th.
constexpr Split kFebruary{2, 12, 14, 15, 13};
// 12 January split at noon, under snow: the continued run goes on summing the relative
// sunshine of a day whose morning the first run summed (Penman-Monteith's mean for the
// night), and its first step's evapotranspiration takes the albedo the snow model left.
constexpr Split kJanuaryNoon{1, 11, 12, 12, 10, 12};

// The run from hour `first_hour` of day `first` to hour `last_hour` of day `last`.
Edits Days(const Split& s, const Runs& runs, int first, int last, int first_hour = 1, int last_hour = 24) {
  Edits edits = runs.tracers ? test::ExampleTracerStateWritten() : test::ExampleStateWritten();
  edits.emplace_back("1     start hour\n1     start day\n1     start month",
                     std::to_string(first_hour) + "     start hour\n" + std::to_string(first) + "    start day\n" +
                         std::to_string(s.month) + "     start month");
  edits.emplace_back("24    end hour\n31    end day\n3     end month",
                     std::to_string(last_hour) + "    end hour\n" + std::to_string(last) + "    end day\n" +
                         std::to_string(s.month) + "     end month");
  char irrigation[64];
  std::snprintf(irrigation, sizeof irrigation, "starting from %02d %02d with", s.month, s.irrigation_day);
  edits.emplace_back("starting from 01 10 with", irrigation);
  return edits;
}

void ExpectRestartIsExact(const Split& split, const Runs& runs = {}) {
  test::TempDir whole;
  test::TempDir first;
  test::TempDir second;
  const bool at_midnight = split.split_hour == 24;
  Edits both = Days(split, runs, split.start, split.end);
  Edits day1 = Days(split, runs, split.start, split.split, 1, split.split_hour);
  Edits day2 = at_midnight ? Days(split, runs, split.split + 1, split.end)
                           : Days(split, runs, split.split, split.end, split.split_hour + 1);
  // The example's soil starts from the state grids of its spin-up (read code 3), the
  // tracer example's from a state it computes (0); the continued run reads its own (1).
  for (auto& edit : test::ExampleStateRead(runs.tracers ? 0 : 3)) day2.push_back(edit);
  if (runs.lake_from_cells) {
    for (Edits* edits : {&both, &day1, &day2}) edits->emplace_back("0     readgrids:", "1     readgrids:");
  }
  for (Edits* edits : {&both, &day1, &day2}) edits->insert(edits->end(), runs.more.begin(), runs.more.end());
  day2.insert(day2.end(), runs.more_read.begin(), runs.more_read.end());

  const Outputs two_days = Run(whole.path(), both, runs);
  Run(first.path(), day1, runs);
  const Outputs continued = Run(second.path(), day2, runs, first.path() / "out");

  // Every file the continued run wrote, byte for byte where it is not a table: the grids and
  // stacks of the end of the run (the snow, the interception, the silting-up, the surface
  // water the surface routing left, the ponding with the lake, the soil water of the
  // columns and their temperatures, the groundwater heads of both layers), the grids of
  // every step and every day, and the whole storage content file of every process. Sums
  // and means over the whole run (".sum", ".mit", ".min", ".max") cover two days in the
  // unbroken run and are left out.
  for (const auto& [name, text] : continued) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.ends_with(".partial")) << "a storage content file was left unfinished";
    if (name.ends_with(".sum") || name.ends_with(".mit") || name.ends_with(".min") || name.ends_with(".max")) continue;
    ASSERT_TRUE(two_days.contains(name)) << "the unbroken run did not write " << name;
    // Split within a day, the continued run's first day sums or means only its own hours.
    if (!at_midnight && OfDays(name, two_days.at(name), 24 * (split.end - split.start + 1))) continue;
    const std::string difference = Difference(two_days.at(name), text);
    EXPECT_EQ(difference, "") << "first difference of " << name;
  }
  // The routed discharge, the reservoir, the soil model's runoff, the snow, the
  // interception, the silting-up and the surface routing all keep tables of the second day.
  for (const char* name :
       {"Qstat.txt", "reservoir_2.txt", "qd.stat", "qi.stat", "qb.stat", "snowstorage.stat", "interception_storage.txt",
        "silting_disposition.txt", "surface_storage.txt", "irrigation_surface_water.stat"}) {
    ASSERT_TRUE(continued.contains(name)) << name;
    EXPECT_EQ(Rows(continued.at(name)).size(), 24u * static_cast<unsigned>(split.end - split.split) +
                                                   static_cast<unsigned>(24 - split.split_hour))
        << name;
  }
  for (const char* name :
       {"snowsolid.asc", "interception_storage.asc", "rain_pause.asc", "state_pond.asc", "state_gwlevel.asc",
        "state_theta.asc", "state_hh.asc", "state_gwst.asc", "state_gwth.asc", "qb.asc", "qu.asc",
        "soil_temperature.stk", "gw_heads1.asc", "gw_heads2.asc", "SurfStorSiltingUp.asc", "surface_velocity.stack", "storage.ste_0"}) {
    EXPECT_TRUE(continued.contains(name)) << name;
  }
  // Every sub-model's tracer state: the snow, the canopy, the silting-up store (the
  // surface water's), surface routing's own, the soil stack, both aquifer layers and the
  // tracer the top layer owes.
  for (const char* tracer : {"chl", "rad"}) {
    for (const char* state : {"snow_", "inter", "Silti", "Surfa", "unsat", "1grou", "2grou", "1grou_owed"}) {
      const std::string name = std::string(tracer) + state + ".asc";
      EXPECT_EQ(continued.contains(name), runs.tracers) << name;
    }
  }
}

TEST(ExampleBasinRestart, SecondDayContinuedFromTheStorageEqualsTheTwoDayRun) { ExpectRestartIsExact(kJanuary); }

TEST(ExampleBasinRestart, SecondDayContinuedFromTheStorageEqualsTheTwoDayRunOnThreeProcesses) {
  ExpectRestartIsExact(kJanuary, {.processes = 3});
}

// The lake's reservoir takes its start content from the ponding of its cells ("readgrids"
// 1), which on three processes are gathered from their owners; the continued run reads
// the stored lake all the same. The runs split at noon.
TEST(ExampleBasinRestart, ALakeStartedFromItsCellsContinuesExactlyFromNoonOnThreeProcesses) {
  ExpectRestartIsExact(kJanuaryNoon, {.processes = 3, .lake_from_cells = true});
}

// Every sub-model of the example at work across the split, with water running over the
// cells at midnight: surface routing continues from its velocities, and every section of
// the storage content file is found under a name given as a whole path.
TEST(ExampleBasinRestart, ARunContinuedWhileTheSnowMeltsEqualsTheUnbrokenRun) {
  ExpectRestartIsExact(kFebruary, {.absolute_storage_name = true});
}

TEST(ExampleBasinRestart, ARunContinuedWhileTheSnowMeltsEqualsTheUnbrokenRunOnThreeProcesses) {
  ExpectRestartIsExact(kFebruary, {.processes = 3});
}

// Snow slides carry snow across the bands of three processes while the snow melts; each
// process reads back only its own rows of the snow pack and goes on exactly.
TEST(ExampleBasinRestart, SnowSlidesContinueExactlyOnThreeProcesses) {
  const Edits slides = {
      {"1     method for snow model: degree-day", "8     method for snow model: degree-day with slides"},
      {"     read code of the snow storage grids: start without snow\n",
       "     read code of the snow storage grids: start without snow\n"
       "snowtemp.asc\n0\nsnowtemp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\ninputmass.asc\n0\ninputmass.stat 0\n"
       "mobilemass.asc\n0\nmobilemass.stat 0\ndeposition.asc\n0\ndeposition.stat 0\n"
       "55 maximum slope of deposition\n1 maximum deposition factor\n10 minimum slope of slides\n"
       "0.5 share of the mobile snow that slides\n1\n1\n1\n"},
      {"29 number of standard grids\n",  // the 28 of the example and the one a restart keeps
       "33 number of standard grids\n"
       "slidefraction1.asc slidefraction1 0 readcode = 0 defaultValue = 0.25\n"
       "slidefraction2.asc slidefraction2 0 readcode = 0 defaultValue = 0.25\n"
       "slidefraction3.asc slidefraction3 0 readcode = 0 defaultValue = 0.25\n"
       "slidefraction4.asc slidefraction4 0 readcode = 0 defaultValue = 0.25\n"}};
  ExpectRestartIsExact(kFebruary, {.processes = 3, .more = slides});
}

// Wells in the top aquifer layer (`rate` m/s from every cell) draw more than the soil above
// some cells can give: the top layer keeps what the soil could not give as a deficit that
// its later gains repay, which the continued run takes from the stored deficit grid. The
// standard grids of the control file number `grids` before the deficit's grid joins them.
Runs WellsThatOutrunTheSoil(Runs runs, int grids, const std::string& rate = "-2e-6") {
  runs.more.emplace_back(std::to_string(grids) + " number of standard grids",
                         std::to_string(grids + 1) + " number of standard grids");
  runs.more.emplace_back("gw_boundary_fix_q_1 0 readcode = 0 defaultValue = -9999",
                         "gw_boundary_fix_q_1 0 readcode = 0 defaultValue = " + rate + "\n"
                         "gw_hand_back_deficit.asc gw_hand_back_deficit 0 readcode = 0 defaultValue = 0 writecode = 3");
  runs.more_read.emplace_back("gw_hand_back_deficit 0 readcode = 0", "gw_hand_back_deficit 0 readcode = 1");
  return runs;
}

// 2e-6 m/s on three processes of two threads each.
TEST(ExampleBasinRestart, AWellThatOutrunsTheSoilContinuesExactlyOnThreeProcessesOfTwoThreads) {
  ExpectRestartIsExact(kJanuary, WellsThatOutrunTheSoil({.processes = 3, .threads = 2}, 29));
}

// With tracers, wells of 1e-5 m/s leave the top layer owing water in many cells at the
// split. The tracer it owes with that water is state written with the layers'
// concentrations ("chl1grou_owed.asc", "rad1grou_owed.asc"): the continued run reads it
// with them and the deficit and goes on exactly.
TEST(ExampleBasinRestart, TracersOfAWellThatOutrunsTheSoilContinueExactlyOnThreeProcessesOfTwoThreads) {
  ExpectRestartIsExact(kJanuary, WellsThatOutrunTheSoil({.processes = 3, .threads = 2, .tracers = true}, 31, "-1e-5"));
}

// The tracer example: chloride of the rain and radon of the aquifers in the snow, the
// canopy, the soil columns with their surface stores, the surface water, both aquifer
// layers, the lake, the runoff concentration and the channels, while the fields of
// sub-basin 1 are irrigated from the river on the 12th. Every tracer state is written at
// the end of the first run and read back by the continued one, which goes on exactly;
// radon decays once per step whether or not the run was split.
TEST(ExampleBasinRestart, TracersContinueExactlyFromMidnight) { ExpectRestartIsExact(kJanuary, {.tracers = true}); }

TEST(ExampleBasinRestart, TracersContinueExactlyFromNoonOnThreeProcessesOfTwoThreads) {
  ExpectRestartIsExact(kJanuaryNoon, {.processes = 3, .threads = 2, .tracers = true});
}

// The fields irrigated from the groundwater instead: the first step of the continued run
// gives them the top soil layer's concentrations that the earlier run's last step left.
TEST(ExampleBasinRestart, TracersOfIrrigationFromTheGroundwaterContinueExactly) {
  ExpectRestartIsExact(kJanuary, {.more = {{"1 field 2 2 80 30", "1 field 2 1 80 30"}}, .tracers = true});
}

// A storage content file that cannot be written whole (here the partial file of process
// 0 leads to a full device) ends the run with the write error and leaves every process's
// file of the earlier run as it was: a continued run never starts from a file cut after
// some of its sections, nor from files of two runs.
TEST(StorageContentFile, AFailedWriteLeavesTheFilesOfTheEarlierRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const int processes : {1, 3}) {
    SCOPED_TRACE(processes);
    test::TempDir dir;
    fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
    fs::create_directories(dir.path() / "out");
    Edits edits = {{"31    end day\n3     end month", "1     end day\n1     end month"}};
    test::WriteFile(dir.file("basin.ctl"), Edited(test::ReadFile(dir.file("basin.ctl")), edits));
    for (int p = 0; p < processes; ++p) {
      test::WriteFile(dir.file("out/storage.ste_" + std::to_string(p)), "the earlier run's state\n");
    }
    fs::create_symlink("/dev/full", dir.path() / "out" / "storage.ste_0.partial");

    const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
    const std::string diagnostics = test::ReadFile(dir.file("Tolvo_Diag_0.xml"));
    EXPECT_EQ(test::AbortCodeInLog(diagnostics), 18) << run.output;
    EXPECT_NE(diagnostics.find("error writing the section [routing_model] of the storage content file"),
              std::string::npos);
    for (int p = 0; p < processes; ++p) {
      EXPECT_EQ(test::ReadFile(dir.file("out/storage.ste_" + std::to_string(p))), "the earlier run's state\n") << p;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "out" / "storage.ste_0.partial")));
  }
}

}  // namespace
}  // namespace tolvo
