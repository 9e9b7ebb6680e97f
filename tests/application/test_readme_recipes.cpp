// The commands that README.md gives for opening the outputs in other tools work on a short
// run of the example basin, and read what the program wrote: the day's discharge that
// pandas sums is the summary's, the netCDF value that xarray reads at a cell is that of the
// ASCII grid of the same run, the stack recipe finds the values of its cell. A recipe whose
// tool is not installed (pandas, xarray, numpy, GDAL) is skipped; the files that the
// README's table of results names are checked in every case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

struct CodeBlock {
  std::string language;
  std::string text;
};

// The fenced code blocks of a Markdown text with their language tag.
std::vector<CodeBlock> CodeBlocks(const std::string& markdown) {
  std::vector<CodeBlock> blocks;
  std::istringstream in(markdown);
  CodeBlock* open = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      if (open == nullptr) {
        blocks.push_back({line.substr(3), ""});
        open = &blocks.back();
      } else {
        open = nullptr;
      }
    } else if (open != nullptr) {
      open->text += line + "\n";
    }
  }
  return blocks;
}

// Runs a shell command in `folder`; its status and its standard output.
std::pair<int, std::string> Shell(const fs::path& folder, const std::string& command) {
  const test::TempDir capture;
  const std::string full = "cd '" + folder.string() + "' && { " + command + "\n} > '" + capture.file("out") + "' 2>&1";
  const int status = std::system(full.c_str());
  return {status, test::ReadFile(capture.file("out"))};
}

// A Python interpreter that can import every module the block imports, or "".
std::string PythonFor(const std::string& block) {
  std::string imports;
  const std::regex import_line(R"(^import (\w+))", std::regex::multiline);
  for (auto it = std::sregex_iterator(block.begin(), block.end(), import_line); it != std::sregex_iterator(); ++it) {
    imports += (imports.empty() ? "" : ", ") + (*it)[1].str();
  }
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(python) + " -c 'import " + imports + "' > /dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return "";
}

// Every command of a shell block names a program that is installed.
bool ToolsInstalled(const std::string& block) {
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) {
    const std::string tool = line.substr(0, line.find(' '));
    if (!tool.empty() && std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) != 0) return false;
  }
  return true;
}

// Two days of the example, with its grids as ASCII or as netCDF files.
void RunTwoDays(const test::TempDir& dir, bool netcdf) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  std::string text = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 2, 1, 2020);
  if (netcdf) text.replace(text.find("WriteAsciiGrids = 1"), 19, "WriteNetcdfGrids = 1");
  test::WriteFile(dir.file("basin.ctl"), text);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), 1);
  ASSERT_EQ(run.status, 0) << run.output;
}

// The numbers of the last line of a text.
std::vector<double> LastLineNumbers(const std::string& text) {
  std::string last;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) last = line;
  }
  std::vector<double> numbers;
  const std::regex number(R"([-+]?\d+(\.\d*)?(e[-+]?\d+)?)");
  for (auto it = std::sregex_iterator(last.begin(), last.end(), number); it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stod(it->str()));
  }
  return numbers;
}

TEST(ReadmeRecipes, OpenTheOutputsOfTheExample) {
  const test::TempDir ascii;
  const test::TempDir netcdf;
  RunTwoDays(ascii, false);
  RunTwoDays(netcdf, true);
  const std::string readme = test::ReadFile(std::string(TOLVO_SOURCE_DIR) + "/README.md");

  // The table of results names files of the run's out/ folder (a "*" stands for any text).
  const std::size_t table = readme.find("| result | file |");
  ASSERT_NE(table, std::string::npos);
  const std::string rows = readme.substr(table, readme.find("\n\n", table) - table);
  const std::regex file_name("`([^`]+)`");
  int named = 0;
  for (auto it = std::sregex_iterator(rows.begin(), rows.end(), file_name); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1].str();
    const std::string stem = name.substr(0, name.find('*'));
    bool found = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(ascii.path() / "out")) {
      const std::string file = entry.path().filename().string();
      found = found || (name.find('*') == std::string::npos ? file == name : file.starts_with(stem));
    }
    EXPECT_TRUE(found) << name;
    ++named;
  }
  EXPECT_GT(named, 5);

  const std::string summary = test::ExampleSummary(ascii.path(), "basin.ctl");
  const std::vector<double> outlet_grid = test::AsciiGridValues(ascii.file("out/gw_heads2.asc"));
  int run_recipes = 0;
  for (const CodeBlock& block : CodeBlocks(readme)) {
    SCOPED_TRACE(block.text);
    const bool reads_netcdf = block.text.find(".nc") != std::string::npos;
    const fs::path folder = reads_netcdf ? netcdf.path() : ascii.path();
    std::string command;
    if (block.language == "python") {
      const std::string python = PythonFor(block.text);
      if (python.empty()) continue;
      test::WriteFile((folder / "recipe.py").string(), block.text);
      command = python + " recipe.py";
    } else if (block.language == "sh") {
      if (!ToolsInstalled(block.text)) continue;
      command = block.text;
    } else {
      continue;
    }
    const auto [status, output] = Shell(folder, command);
    ASSERT_EQ(status, 0) << output;
    ++run_recipes;
    const std::vector<double> last = LastLineNumbers(output);
    if (block.text.find("Qstat.txt") != std::string::npos) {
      // The first day's discharge at the outlet, in mm: the summary's daily table.
      const std::size_t day = summary.find("\n  2020-01-01 ");
      ASSERT_NE(day, std::string::npos) << summary;
      std::istringstream values(summary.substr(day + 14));
      double m3s = 0, mm = 0;
      values >> m3s >> mm;
      const std::regex first_day(R"(2020-01-01\s+([-+0-9.e]+))");
      std::smatch match;
      ASSERT_TRUE(std::regex_search(output, match, first_day)) << output;
      EXPECT_NEAR(std::stod(match[1].str()), mm, 1e-3) << output;
    } else if (reads_netcdf && block.language == "python") {
      // The head of the lower aquifer at the outlet cell (row 8, column 5) after the last
      // step, as the ASCII grid of the same run holds it.
      ASSERT_FALSE(last.empty()) << output;
      EXPECT_NEAR(last.back(), outlet_grid.at(7 * 10 + 4), 1e-3) << output;
    } else if (block.text.find(".stk") != std::string::npos) {
      // Row 5, column 4 of the stack: its levels stand together after the twelve header
      // lines, cell after cell from the north-western one.
      std::istringstream stack(test::ReadFile(ascii.file("out/soil_temperature.stk")));
      std::string line;
      double levels = 0;
      for (int i = 0; i < 12; ++i) {
        std::getline(stack, line);
        if (line.starts_with("numlevels")) levels = std::stod(line.substr(10)) + 1;
      }
      std::vector<double> values;
      for (double v; stack >> v;) values.push_back(v);
      const auto first = static_cast<std::size_t>((4 * 10 + 3) * levels);
      ASSERT_EQ(last.size(), static_cast<std::size_t>(levels)) << output;
      for (std::size_t l = 0; l < last.size(); ++l) EXPECT_NEAR(last[l], values.at(first + l), 1e-4) << l;
    } else if (block.text.find("gdalinfo") != std::string::npos) {
      EXPECT_NE(output.find("Size is 10, 8"), std::string::npos) << output;
    }
  }
  if (run_recipes == 0) GTEST_SKIP() << "neither pandas, xarray, numpy nor GDAL is installed";
}

}  // namespace
}  // namespace tolvo
