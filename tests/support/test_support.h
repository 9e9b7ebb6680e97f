#pragma once
// Helpers of the tests: temporary folders, files, runs of the program, error codes, small
// grids and a fixture with a diagnostics log.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/matrix.h"

namespace tolvo::test {

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// What ncdump shows of a netCDF file, header and values, without its first line (which
// names the file): two files with the same dimensions, variables, attributes and values
// show the same text.
std::string NetCDFDump(const std::string& path);
// The first line in which two texts differ, with both versions, or "" when they are equal.
std::string FirstDifferentLine(const std::string& a, const std::string& b);

struct ProgramRun {
  int status;          // exit status of the job (8 bits)
  std::string output;  // standard output and standard error
};

// Runs the program with the arguments in `workdir`, under mpirun with `processes`
// processes (or directly when processes is 0), with standard input from `input`. With a
// timeout, the job is ended after that many seconds (status 124). Each process computes
// with `threads` OpenMP threads.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& workdir,
                      int processes = 0, const std::string& input = "", int timeout_seconds = 0, int threads = 1);

// The code of the "Program aborted with exit code N" entry of a diagnostics file, or -1.
int AbortCodeInLog(const std::string& diagnostics);

// The code of the ErrorCode the call raises; 0 when it returns.
int CodeOf(const std::function<void()>& body);

// A whole grid (rows 1..n) of the given rows, all of the same length, row 1 first.
Grid GridOf(const std::vector<std::vector<double>>& rows);

// Half a unit of the last digit of a printed number: the most its printing may have
// rounded it by. Tables of fixed decimals show their last digit ("3.935": 0.0005); numbers
// printed with `significant` digits drop trailing zeros ("0.01" may stand for 0.0100000),
// so for them the digit comes from the magnitude (5e-8 for 0.01 and six digits; 0 stays
// exactly 0).
double HalfUnit(const std::string& number, int significant = 0);

// The values of an ASCII grid file after its six header lines, row by row.
std::vector<double> AsciiGridValues(const std::string& path);

// Writes an ASCII grid with the six header lines of `model` (its ncols and nrows) and
// value(r, c) in row r, column c (from 1).
void WriteAsciiGridLike(const std::string& model, const std::string& path, double (*value)(int, int));

// A grid or stack of binary doubles: twelve header numbers (ncols, nrows, corners, cell
// size, no-data value, ...), then the values, the levels of a cell together.
struct Doubles {
  int ncols = 0;
  int nrows = 0;
  double cellsize = 0;
  double nodata = -9999;
  std::vector<double> values;
  int levels() const { return ncols * nrows > 0 ? static_cast<int>(values.size()) / (ncols * nrows) : 0; }
  double at(int r, int c, int level = 0) const {
    return values[static_cast<std::size_t>((r * ncols + c) * levels() + level)];
  }
};

// A grid or stack file of binary doubles (a failed expectation when it is shorter than its
// header).
Doubles ReadDoubles(const std::filesystem::path& path);

// The rows of a table after its header lines, as texts.
std::vector<std::vector<std::string>> TableRows(const std::filesystem::path& path, std::size_t header_lines = 3);

// Makes `path` the working directory for the object's lifetime (for code that writes into
// the working directory), then returns to the one before.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// A fixture with a temporary folder and a diagnostics log (level 4, file "d.xml" in the
// folder) whose console text goes to a string.
class LogFixture : public ::testing::Test {
 protected:
  // Whether the console shows the text.
  bool Logged(const std::string& text) const { return console_.str().find(text) != std::string::npos; }

  TempDir dir_;
  std::ostringstream console_;
  DiagnosticsLog log_{dir_.file("d.xml"), 4, console_};
};

}  // namespace tolvo::test
