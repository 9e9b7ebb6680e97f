#pragma once
// The example basin of examples/basin, copied for a test into one folder that every
// process of the test's job shares.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolvo::test {

// Copies the example basin without its station data (WithoutStationData) into a fresh
// folder named by process 0 and shared by every process (collective); each edit replaces the first occurrence of a text
// of the control file by another. The folder is removed by the destructor (process 0).
class SharedExampleBasin {
 public:
  using Edits = std::vector<std::pair<std::string, std::string>>;
  explicit SharedExampleBasin(const Edits& control_file_edits = {});
  ~SharedExampleBasin();
  SharedExampleBasin(const SharedExampleBasin&) = delete;
  SharedExampleBasin& operator=(const SharedExampleBasin&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The example basin's source folder.
std::filesystem::path ExampleBasinSource();

// The control file text of the example basin without its station data: no meteorological
// input, the silting-up model's water input a fixed precipitation grid of 60 mm per
// step, a start state that the model computes, and a run to the end of January. Tests that drive the basin with their
// own inputs start from it.
std::string WithoutStationData(std::string control_file);

// The control file with its run ending at the end of the given day (hour 24), whatever end
// it had: the values of its "end hour", "end day", "end month" and "end year" lines.
std::string WithRunEnd(std::string control_file, int day, int month, int year);

// Edits of the example's control file that write the state of every sub-model at the end
// of the run (grids and stacks in binary doubles, the storage content file), and edits
// that make a run start from that state (the soil's storage read code of the control file
// replaced by 1).
std::vector<std::pair<std::string, std::string>> ExampleStateWritten();
std::vector<std::pair<std::string, std::string>> ExampleStateRead(int soil_read_code = 3);
// The same for the tracer example (basin_tracers.ctl), whose runs write the state of every
// tracer as well and start from a state the soil model computes (read code 0);
// ExampleStateRead(0) makes a run start from their state.
std::vector<std::pair<std::string, std::string>> ExampleTracerStateWritten();

// The entries of a diagnostics file that speak of an error ("error", "ERROR", "FATAL" in
// any case), one per line: a normal run of the example has none. The entry of a routing
// model without observed discharge ("none": the synthetic basin has no gauge) is left out;
// the program words it as an error to open that file.
std::string ErrorEntries(const std::string& diagnostics);

// What scripts/example-summary prints for a finished run of the example: its folder and
// control file. The summary is written outside the run folder, which tests compare.
std::string ExampleSummary(const std::filesystem::path& run, const std::string& control_file);

// The number on the summary's line that starts with `label` (after its indentation); NaN,
// and a failed expectation, without that line.
double SummaryValue(const std::string& summary, const std::string& label);

}  // namespace tolvo::test
