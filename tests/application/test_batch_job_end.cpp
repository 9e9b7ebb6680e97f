// A batch job that ends before its run does keeps what it computed: a job killed outright
// keeps the rows of every model day it completed in its statistics tables, point series and
// reservoir outputs, and a job asked to stop (SIGUSR1 through mpirun, or SIGINT without a
// terminal) ends after its step with every file written, from which a continued run goes on
// exactly as the unbroken run.
#include <gtest/gtest.h>

#include <compare>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/background_program.h"
#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

using Edits = std::vector<std::pair<std::string, std::string>>;

// A step of the example's hourly data (hours 1 to 24).
struct Hour {
  int month;
  int day;
  int hour;
  auto operator<=>(const Hour&) const = default;
};

// The hour after `h` in January 2020.
Hour Next(Hour h) { return h.hour < 24 ? Hour{h.month, h.day, h.hour + 1} : Hour{h.month, h.day + 1, 1}; }

// The control file with its run from `start` to `end` (2020): the first word of each
// "start ..." and "end ..." line of its model time replaced.
std::string WithModelTime(std::string text, Hour start, Hour end) {
  const std::pair<const char*, int> values[] = {
      {" start hour", start.hour}, {" start day", start.day}, {" start month", start.month}, {" start year", 2020},
      {" end hour", end.hour},     {" end day", end.day},     {" end month", end.month},     {" end year", 2020}};
  for (const auto& [key, value] : values) {
    const std::size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos) continue;
    const std::size_t line = text.rfind('\n', at) + 1;
    text.replace(line, text.find_first_of(" \t", line) - line, std::to_string(value));
  }
  return text;
}

// Copies the example basin into `dir` with the edits and the run's time.
void PrepareBasin(const fs::path& dir, const Edits& edits, Hour start, Hour end) {
  fs::copy(test::ExampleBasinSource(), dir, fs::copy_options::recursive);
  fs::create_directories(dir / "out");
  std::string text = test::ReadFile((dir / "basin.ctl").string());
  for (const auto& [from, to] : edits) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  test::WriteFile((dir / "basin.ctl").string(), WithModelTime(text, start, end));
}

// The files a run wrote into its output folder, by name.
std::map<std::string, std::string> Outputs(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "out")) {
    files[entry.path().filename().string()] = test::ReadFile(entry.path().string());
  }
  return files;
}

// A buffered table or series: a text whose header begins with the date columns.
bool IsTable(const std::string& text) { return text.starts_with("YY\tMM\tDD\tHH"); }

// The rows of a table: the lines that begin with a year.
std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const bool dated = line.size() > 5 && line.compare(0, 4, "2020") == 0 && (line[4] == '\t' || line[4] == ' ');
    if (dated) rows.push_back(line);
  }
  return rows;
}

// The step a row closed.
Hour HourOf(const std::string& row) {
  std::istringstream in(row);
  double year = 0;
  double month = 0;
  double day = 0;
  double hour = 0;
  in >> year >> month >> day >> hour;
  return {static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour)};
}

// Files written over the whole run (sums, means, extremes) differ between a run and its
// parts.
bool IsRunAggregate(const std::string& name) {
  for (const char* suffix : {".sum", ".mit", ".min", ".max"}) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

// The example basin, 8 January on, on one process: killed outright (kill -9) after its
// progress lines of 11 January, it has written every row of its tables that the three days
// before closed, the same rows as a run that was not killed, and each row whole.
TEST(BatchJobEnd, AKilledRunKeepsTheRowsOfEveryModelDayItCompleted) {
  test::TempDir reference;
  test::TempDir killed;
  // The reference runs past the kill by four days, more than the killed run can go on for
  // between its progress line and the signal.
  PrepareBasin(reference.path(), {}, {1, 8, 1}, {1, 15, 24});
  const test::ProgramRun unbroken = test::RunProgram({"basin.ctl"}, reference.path(), 0);
  ASSERT_EQ(unbroken.status, 0) << unbroken.output;

  // The killed run would go on to the end of March.
  PrepareBasin(killed.path(), {}, {1, 8, 1}, {3, 31, 24});
  test::BackgroundProgram job({"basin.ctl"}, killed.path(), 0);
  ASSERT_TRUE(job.WaitForOutput(" 11.1.2020 24. h", 120)) << job.Output();
  test::BackgroundProgram::Signal(job.RankProcesses(), SIGKILL);
  EXPECT_EQ(job.Wait(60), 128 + SIGKILL);

  const std::map<std::string, std::string> expected = Outputs(reference.path());
  const std::map<std::string, std::string> kept = Outputs(killed.path());
  int tables = 0;
  for (const auto& [name, text] : expected) {
    if (!IsTable(text)) continue;
    SCOPED_TRACE(name);
    ++tables;
    ASSERT_TRUE(kept.contains(name));
    const std::string& file = kept.at(name);
    EXPECT_TRUE(file.ends_with('\n')) << "a torn last row";
    const std::vector<std::string> all = Rows(text);
    const std::vector<std::string> rows = Rows(file);
    ASSERT_LE(rows.size(), all.size()) << "the kill came after the end of the reference run";
    std::size_t closed_by_day_10 = 0;
    while (closed_by_day_10 < all.size() && HourOf(all[closed_by_day_10]) <= Hour{1, 10, 24}) ++closed_by_day_10;
    EXPECT_GE(rows.size(), closed_by_day_10);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i], all[i]) << "row " << i + 1;
    }
    // The rows end with a model day.
    if (!rows.empty()) {
      EXPECT_EQ(HourOf(rows.back()).hour, 24);
    }
  }
  // The statistics of the sub-models and the grid lists, the discharge, the reservoir, the
  // abstraction and the points of the special output.
  EXPECT_GE(tables, 30);
  for (const char* name : {"Qstat.txt", "reservoir_2.txt", "abstraction_1.txt", "points_soil.txt", "qd.stat"}) {
    EXPECT_TRUE(expected.contains(name)) << name;
  }
}

// Outputs of a period that a run continued within the period cannot repeat: sums, means
// and extremes over the run, and the daily sums and means ("_YYMM.DDs", "_YYMM.DDm").
bool IsPeriodOutput(const std::string& name) {
  static const std::regex daily(R"(.*_\d{4}\.\d{2}[sm])");
  return IsRunAggregate(name) || std::regex_match(name, daily);
}

// How a batch job asks the run to stop.
struct StopCase {
  const char* name;
  int signal_number;
  bool to_mpirun;  // else to the process of the highest rank alone
  const char* logged;
};

// The example basin from the afternoon of 11 January to the end of the 12th, on three
// processes, with the state of every sub-model written at the end of the run (binary double
// grids, the storage content files). A run asked to stop at the end of 11 January (the
// signal follows its progress line of the last hour) ends after the step in which the processes
// agree on the request, with exit status 99, and writes the same files, bit for bit, as a
// run that ends at that step by its end date. A run continued from its files to the end
// goes on as the unbroken run: its state at the end and the grids of its steps are the
// unbroken run's bit for bit, and the rows of the step tables of both parts together are
// the unbroken run's rows. (Tables of longer intervals and daily sums and means count their
// period from the start of a run: a run continued within a day gives other ones.)
TEST(BatchJobEnd, AStoppedRunWritesEverythingAndContinuesExactlyOnThreeProcesses) {
  constexpr int kProcesses = 3;
  const Hour first{1, 11, 13};
  const Hour last{1, 12, 24};
  test::TempDir whole;
  PrepareBasin(whole.path(), test::ExampleStateWritten(), first, last);
  const test::ProgramRun unbroken = test::RunProgram({"basin.ctl"}, whole.path(), kProcesses);
  ASSERT_EQ(unbroken.status, 0) << unbroken.output;
  const std::map<std::string, std::string> expected = Outputs(whole.path());
  const std::size_t n_steps = Rows(expected.at("Qstat.txt")).size();

  const StopCase cases[] = {
      {"SIGUSR1 to mpirun, which forwards it to every process", SIGUSR1, true,
       "stop requested (SIGUSR1): the run ends after this step"},
      {"SIGINT to one process, without a terminal", SIGINT, false,
       "Ctrl-C (SIGINT) without a terminal to answer the menu: the run ends after this step"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The stopped run would go on to the end of January: the request reaches it long
    // before, however quickly the few steps after the progress line are computed.
    test::TempDir stopped;
    PrepareBasin(stopped.path(), test::ExampleStateWritten(), first, {1, 31, 24});
    {
      test::BackgroundProgram job({"basin.ctl"}, stopped.path(), kProcesses);
      ASSERT_TRUE(job.WaitForOutput(" 11.1.2020 24. h", 120)) << job.Output();
      test::BackgroundProgram::Signal({c.to_mpirun ? job.pid() : job.RankProcesses().back()}, c.signal_number);
      EXPECT_EQ(job.Wait(120), 99) << job.Output();
      const std::string console = job.Output();
      EXPECT_NE(console.find(c.logged), std::string::npos);
      EXPECT_EQ(console.find("choose one of the above options"), std::string::npos);
      EXPECT_NE(console.find("exitcode 99"), std::string::npos);
      // Every process received the request; process 0 alone says so on the console.
      const std::size_t echoed = console.find("SIGUSR1 received");
      EXPECT_EQ(echoed == std::string::npos, c.signal_number != SIGUSR1) << console;
      if (echoed != std::string::npos) {
        EXPECT_EQ(console.find("SIGUSR1 received", echoed + 1), std::string::npos) << console;
      }
    }
    const std::map<std::string, std::string> first_part = Outputs(stopped.path());
    ASSERT_TRUE(first_part.contains("Qstat.txt"));
    const std::vector<std::string> discharge = Rows(first_part.at("Qstat.txt"));
    ASSERT_FALSE(discharge.empty());
    const Hour stop = HourOf(discharge.back());
    ASSERT_LT(stop, last) << "the run ended before the request reached it";
    EXPECT_GE(stop, (Hour{1, 11, 24}));

    // The files of a run that ends at that step by its end date.
    test::TempDir ended;
    PrepareBasin(ended.path(), test::ExampleStateWritten(), first, stop);
    const test::ProgramRun reference = test::RunProgram({"basin.ctl"}, ended.path(), kProcesses);
    ASSERT_EQ(reference.status, 0) << reference.output;
    const std::map<std::string, std::string> at_end = Outputs(ended.path());
    for (const auto& [name, text] : at_end) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(first_part.contains(name));
      EXPECT_TRUE(first_part.at(name) == text) << "the file differs from the run that ended by its end date";
    }
    EXPECT_EQ(first_part.size(), at_end.size());

    // The continued run starts from every file the stopped run wrote.
    test::TempDir continued;
    Edits resumed = test::ExampleStateWritten();
    for (const auto& edit : test::ExampleStateRead()) resumed.push_back(edit);
    PrepareBasin(continued.path(), resumed, Next(stop), last);
    for (const fs::directory_entry& entry : fs::directory_iterator(stopped.path() / "out")) {
      fs::copy_file(entry.path(), continued.path() / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    const test::ProgramRun rest = test::RunProgram({"basin.ctl"}, continued.path(), kProcesses);
    ASSERT_EQ(rest.status, 0) << rest.output;
    const std::map<std::string, std::string> second_part = Outputs(continued.path());
    for (const auto& [name, text] : second_part) {
      EXPECT_TRUE(expected.contains(name)) << "only the continued run wrote " << name;
    }
    int step_tables = 0;
    for (const auto& [name, text] : expected) {
      SCOPED_TRACE(name);
      if (IsTable(text)) {
        if (Rows(text).size() != n_steps) continue;
        ++step_tables;
        ASSERT_TRUE(first_part.contains(name) && second_part.contains(name));
        std::vector<std::string> rows = Rows(first_part.at(name));
        for (const std::string& row : Rows(second_part.at(name))) rows.push_back(row);
        EXPECT_EQ(rows, Rows(text));
        continue;
      }
      // Written again by the continued run (the state at the end, grids of every step) or
      // last by the stopped one (grids of its own dates).
      if (second_part.contains(name)) {
        if (!IsPeriodOutput(name)) {
          EXPECT_TRUE(second_part.at(name) == text) << "the continued run's file differs";
        }
      } else {
        ASSERT_TRUE(first_part.contains(name));
        EXPECT_TRUE(first_part.at(name) == text) << "the stopped run's file differs";
      }
    }
    // The discharge, the reservoir, the abstraction, the special output's points and most
    // statistics tables have a row every step.
    EXPECT_GE(step_tables, 10);
  }
}

}  // namespace
}  // namespace tolvo
