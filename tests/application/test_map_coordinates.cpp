// Map coordinates of a national grid (a lower-left corner at 3500003 m / 5300007 m) survive
// the program's own files: a run continues from the ASCII state grids of an earlier run,
// and gives the same values as the same basin at a round corner. "%g" would write the
// corner as 3.5e+06, 3 m and 7 m off, and the continued run would refuse its own grids.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

constexpr double kShiftX = 3;  // m
constexpr double kShiftY = 7;  // m

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string Number(double value) {
  std::ostringstream text;
  text.precision(17);
  text << value;
  return text.str();
}

// Every grid and stack header, station and point of the basin copy moved by the shift.
void ShiftBasin(const fs::path& dir) {
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    const std::string path = entry.path().string();
    std::string text = test::ReadFile(path);
    if (ext == ".asc" || ext == ".stk") {
      // Grid and stack headers: "xllcorner 3500000", "xllcorner\t3.5e+06", "xll\t3.5e+06".
      std::istringstream in(text);
      std::string out;
      int n = 0;
      for (std::string line; std::getline(in, line); ++n) {
        std::istringstream words(line);
        std::string key;
        double value = 0;
        if (n < 12 && words >> key >> value) {
          if (key == "xllcorner" || key == "xll") line = key + "\t" + Number(value + kShiftX);
          if (key == "yllcorner" || key == "yll") line = key + "\t" + Number(value + kShiftY);
        }
        out += line + "\n";
      }
      text = out;
    } else if (ext == ".txt") {
      // Station files: the third and fourth lines hold the stations' x and y.
      std::istringstream in(text);
      std::string out;
      int n = 0;
      for (std::string line; std::getline(in, line); ++n) {
        if (n == 2 || n == 3) {
          std::istringstream words(line);
          std::string word;
          std::string shifted;
          for (int w = 0; words >> word; ++w) {
            if (w > 0) shifted += ' ';
            shifted += w < 4 ? word : Number(std::stod(word) + (n == 2 ? kShiftX : kShiftY));
          }
          line = shifted;
        }
        out += line + "\n";
      }
      text = out;
    } else {
      continue;
    }
    test::WriteFile(path, text);
  }
  // The special output's points: "Xcoords=a,b;" and "Ycoords=a,b;".
  std::string control = test::ReadFile((dir / "basin.ctl").string());
  for (const auto& [key, shift] : {std::pair{"Xcoords=", kShiftX}, std::pair{"Ycoords=", kShiftY}}) {
    for (std::size_t at = control.find(key); at != std::string::npos; at = control.find(key, at + 1)) {
      const std::size_t first = at + std::string(key).size();
      const std::size_t end = control.find(';', first);
      std::istringstream numbers(control.substr(first, end - first));
      std::string moved;
      for (std::string number; std::getline(numbers, number, ',');) {
        if (!moved.empty()) moved += ',';
        moved += Number(std::stod(number) + shift);
      }
      control.replace(first, end - first, moved);
    }
  }
  test::WriteFile((dir / "basin.ctl").string(), control);
}

using Outputs = std::map<std::string, std::string>;

// Runs the moved basin in `dir` from the start of `first_day` to the end of `last_day` of
// January, with its state written in the example's ASCII grids; with `state_from`, the
// run starts from the state another run left there. The files it wrote.
Outputs RunMovedBasin(const fs::path& dir, int first_day, int last_day, const fs::path& state_from = {}) {
  fs::copy(test::ExampleBasinSource(), dir, fs::copy_options::recursive);
  fs::create_directories(dir / "out");
  ShiftBasin(dir);
  std::vector<std::pair<std::string, std::string>> edits = test::ExampleStateWritten();
  edits.erase(edits.begin());  // ASCII grids, as the example writes them, not doubles
  if (!state_from.empty()) {
    for (const auto& edit : test::ExampleStateRead()) edits.push_back(edit);
    for (const fs::directory_entry& entry : fs::directory_iterator(state_from)) {
      fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
  std::string control = test::WithRunEnd(test::ReadFile((dir / "basin.ctl").string()), last_day, 1, 2020);
  control = Replaced(control, "1     start day", std::to_string(first_day) + "     start day");
  for (const auto& [from, to] : edits) control = Replaced(control, from, to);
  test::WriteFile((dir / "basin.ctl").string(), control);
  const test::ProgramRun result = test::RunProgram({"basin.ctl"}, dir, 1);
  EXPECT_EQ(result.status, 0) << result.output.substr(result.output.size() > 3000 ? result.output.size() - 3000 : 0);
  Outputs out;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "out")) {
    out[entry.path().filename().string()] = test::ReadFile(entry.path().string());
  }
  return out;
}

// The numbers of the lines of a text that begin with a digit or a minus sign (table rows,
// grid rows), in order.
std::vector<double> RowNumbers(const std::string& text) {
  std::vector<double> numbers;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) continue;
    std::istringstream words(line);
    for (double value = 0; words >> value;) numbers.push_back(value);
  }
  return numbers;
}

TEST(MapCoordinates, ARunContinuesFromItsOwnAsciiStateGridsAtASevenDigitCorner) {
  test::TempDir whole, first, second;
  const Outputs two_days = RunMovedBasin(whole.path(), 1, 2);
  RunMovedBasin(first.path(), 1, 1);
  const Outputs continued = RunMovedBasin(second.path(), 2, 2, first.path() / "out");

  // The corners and the points' coordinates read back as given.
  for (const char* name : {"state_theta.asc", "soil_temperature.stk", "points_surface.txt"}) {
    ASSERT_TRUE(continued.contains(name)) << name;
  }
  EXPECT_NE(continued.at("state_theta.asc").find("xll\t3500003\nyll\t5300007\n"), std::string::npos);
  EXPECT_NE(continued.at("soil_temperature.stk").find("xll\t3500003\nyll\t5300007\n"), std::string::npos);
  EXPECT_NE(continued.at("points_surface.txt").find("alb/3500253/5300457"), std::string::npos);

  // The state went through six significant digits: the second day's discharge and the
  // soil water at its end agree with the unbroken run's to that precision.
  for (const char* name : {"Qstat.txt", "state_theta.asc", "snowtotal.asc"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(continued.contains(name));
    const std::vector<double> all = RowNumbers(two_days.at(name));
    const std::vector<double> last = RowNumbers(continued.at(name));
    ASSERT_FALSE(last.empty());
    ASSERT_GE(all.size(), last.size());
    const std::size_t skip = all.size() - last.size();
    for (std::size_t i = 0; i < last.size(); ++i) {
      EXPECT_NEAR(last[i], all[skip + i], 1e-4 * (1 + std::abs(all[skip + i]))) << "number " << i;
    }
  }
}

}  // namespace
}  // namespace tolvo
