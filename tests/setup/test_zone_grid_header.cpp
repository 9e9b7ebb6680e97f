/*
 * Tests ReadGridHeader, which opens the zone grid's file named in the grid table and returns its
 * geometry. It reads three kinds of head: six ASCII lines of a word and a value each, twelve
 * binary doubles, or twelve binary floats widened to doubles. The binary heads differ by whether
 * the sixth double or the sixth float is -9999. Failures raise ErrorCode with kGridOpenError or
 * kGridReadError and log a message naming the file's path.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "setup/zone_grid_header.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::TempDir;
using test::WriteFile;

// Writes the values raw, in the machine's own layout, with no text.
template <typename T>
void WriteBinary(const std::string& path, const std::vector<T>& values) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(values.data(), sizeof(T), values.size(), file);
  std::fclose(file);
}

class ZoneGridHeaderTest : public test::LogFixture {
 protected:
  void SetUp() override {
    reader_.set_grid_table(&table_);
    // The input directory is the test folder, so "zone.grd" is found there.
    reader_.set_directories(dir_.path().string() + "/", "");
    table_.zone_grid().file_name = "zone.grd";
  }
  // Returns the code of a raised ErrorCode, or 0 if the read succeeds.
  int CodeOfRead() {
    try {
      ReadGridHeader(reader_);
    } catch (const ErrorCode& error) {
      return error.code;
    }
    return 0;
  }
  std::string path() const { return dir_.file("zone.grd"); }

  grid_table table_;
  modelobject reader_{log_, "control.txt"};
};

TEST_F(ZoneGridHeaderTest, AsciiHeadGivesTheGeometry) {
  // The words are not compared; counts with a fraction are cut down; any nodata value.
  WriteFile(path(), "ncols 4.7\nrows 3.2\nx 100.5\ny -20\ncellsize 25\nnodata -1\n1 2 3 4\n");
  // Filling with 42 shows which header values the read overwrites.
  reader_.grid_file_header().values.fill(42);
  const GridGeometry g = ReadGridHeader(reader_);
  EXPECT_EQ(g.ncols, 4);
  EXPECT_EQ(g.nrows, 3);
  EXPECT_EQ(g.xllcorner, 100.5);
  EXPECT_EQ(g.yllcorner, -20);
  EXPECT_EQ(g.cellsize, 25);
  EXPECT_EQ(g.nodata_value, -1);
  // Header values not read keep what they held.
  EXPECT_EQ(reader_.grid_file_header().values[6], 42);
}

TEST_F(ZoneGridHeaderTest, BinaryHeadsOfDoublesAndFloats) {
  // Twelve doubles with -9999 as the sixth; all twelve are copied into the header values.
  const std::array<double, 12> head{5, 6, 1, 2, 10, -9999, 30, 0, 1, 2, 3, 4};
  WriteBinary(path(), std::vector<double>(head.begin(), head.end()));
  GridGeometry g = ReadGridHeader(reader_);
  EXPECT_EQ(g.ncols, 5);
  EXPECT_EQ(g.nrows, 6);
  EXPECT_EQ(g.cellsize, 10);
  EXPECT_EQ(reader_.grid_file_header().values, head);

  // Sixth float -9999 (its sixth double is not): a float head, widened value by value.
  WriteBinary(path(), std::vector<float>{7, 8, 0.5f, 1.5f, 50, -9999, 0, 0, 0, 0, 0, 9, 1, 1, 1, 1});
  g = ReadGridHeader(reader_);
  EXPECT_EQ(g.ncols, 7);
  EXPECT_EQ(g.nrows, 8);
  EXPECT_EQ(g.xllcorner, 0.5);
  EXPECT_EQ(g.nodata_value, -9999);
  // The twelfth float is copied as the twelfth header value.
  EXPECT_EQ(reader_.grid_file_header().values[11], 9);
}

TEST_F(ZoneGridHeaderTest, UnreadableHeadsFail) {
  struct Case {
    const char* name;
    std::function<void()> write;
    int code;
    const char* entry;
  };
  const std::string p = path();
  // Each case writes the file, or writes nothing, then expects a code and a log entry that ends
  // with the path.
  const Case cases[] = {
      {"no file", [] {}, kGridOpenError, "error opening "},
      {"capital NCOLS", [&] { WriteFile(p, "NCOLS 4\nNROWS 3\nX 0\nY 0\nCELLSIZE 1\nNODATA -9999\n"); }, kGridReadError,
       "could not recognise file format (ascii, double or double) for "},
      {"ascii head ends early", [&] { WriteFile(p, "ncols 4\nnrows 3\nxllcorner 0\n"); }, kGridReadError,
       "error reading "},
      {"binary nodata other than -9999",
       [&] {
         // A sixth double other than -9999 leaves the head unrecognised.
         WriteBinary(p, std::vector<double>{4, 3, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0});
       },
       kGridReadError, "could not recognise file format (ascii, double or double) for "},
      {"double head shorter than twelve",
       [&] {
         // Seven doubles are fewer than the twelve a double head needs.
         WriteBinary(p, std::vector<double>{4, 3, 0, 0, 1, -9999, 0});
       },
       kGridReadError, "error reading double value from the header of "},
      {"float head shorter than twelve",
       [&] {
         // Eight floats: the read fails at the ninth.
         WriteBinary(p, std::vector<float>{4, 3, 0, 0, 1, -9999, 0, 0});
       },
       kGridReadError, "error reading double value #9 from the header of "},
      {"no rows", [&] { WriteFile(p, "ncols 4\nnrows 0\nx 0\ny 0\ncellsize 1\nnodata -9999\n"); }, kGridReadError,
       "error reading "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first gives the "no file" case no file and makes each case start from
    // nothing.
    std::remove(p.c_str());
    c.write();
    // Clearing the console ensures the entry found comes from this case only.
    console_.str("");
    EXPECT_EQ(CodeOfRead(), c.code);
    EXPECT_NE(console_.str().find(std::string(c.entry) + p), std::string::npos) << console_.str();
  }
}

// These heads are read in full but describe no usable grid, or they hold a word where a value
// should stand.
TEST_F(ZoneGridHeaderTest, HeadsThatPlaceNoGridFail) {
  struct Case {
    const char* name;
    const char* head;  // the lines after ncols and nrows
    const char* entry;
  };
  const Case cases[] = {
      {"cell size 0", "xllcorner 0\nyllcorner 0\ncellsize 0\n", "the header's cellsize 0 is no finite number above 0"},
      {"negative cell size", "xllcorner 0\nyllcorner 0\ncellsize -100\n", "the header's cellsize -100 is no"},
      {"cell size not a number", "xllcorner 0\nyllcorner 0\ncellsize nan\n", "the header's cellsize nan is no"},
      {"infinite corner", "xllcorner inf\nyllcorner 0\ncellsize 100\n",
       "the header's xllcorner inf is no finite number"},
      // Unreadable heads say what stands where a value was expected.
      {"cell size a word", "xllcorner 0\nyllcorner 0\ncellsize abc\n", "its value #5 (cellsize) \"abc\" is no number"},
      {"a line of the head missing", "xllcorner 0\ncellsize 100\n",
       "the header ends before its value #6 (nodata_value)"},
  };
  const std::string p = path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ncols and nrows lines are fixed, and the nodata_value line closes every head.
    WriteFile(p, std::string("ncols 4\nnrows 3\n") + c.head + "nodata_value -9999\n");
    console_.str("");
    EXPECT_EQ(CodeOfRead(), kGridReadError);
    EXPECT_NE(console_.str().find("error reading " + p + ": " + c.entry), std::string::npos) << console_.str();
  }
}

}  // namespace
}  // namespace tolvo
