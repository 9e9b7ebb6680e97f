/*
 * Tests the control-file reading of modelobject. A fixture writes a control file into a temporary
 * directory and opens it under the object name "soil_model". Each test then finds a position with
 * FindSection and takes values with ReadItem and ReadItemPair. It checks both the parsed values
 * and the console text logged when a read ends with code 17. Further tests cover the write and
 * read error raisers, the weighted RunningStatistic, and free helpers for path prefixing,
 * interpolation, date keys and month lengths.
 */
#include <gtest/gtest.h>

#include "framework/error_code.h"
#include "framework/modelobject.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::CodeOf;
using test::TempDir;
using test::WriteFile;

class ModelObjectTest : public test::LogFixture {
 protected:
  // A model object reading a control file with the given text.
  modelobject& WithControlFile(const std::string& text) {
    // Every call overwrites the same file, so a test works with one control text. The name set
    // here shows up in error entries, as "soil_modelnot found!" shows below.
    WriteFile(dir_.file("control.txt"), text);
    object_.set_name("soil_model");
    EXPECT_TRUE(object_.OpenControlFile(dir_.file("control.txt")));
    return object_;
  }

  // Error entries print this bare name "control.txt", while the file actually opened is the full
  // path under dir_.
  modelobject object_{log_, "control.txt"};
};

TEST_F(ModelObjectTest, FindSectionMatchesOnlyTheFirstTokenOfALine) {
  modelobject& object = WithControlFile(
      "# a [snow] in text\n"
      "[snow] text behind the header\n"
      "1 first\n"
      "  x [meteo]\n"
      "[last]");
  // Only the second line starts with "[snow]"; the comment line and the indented "x [meteo]" hold
  // their header elsewhere. So 1 means found and 0 means not found, and reading continues on the
  // line after the match.
  EXPECT_EQ(object.FindSection("[snow]", false), 1);
  int value = 0;
  object.ReadItem(value, "first value");
  EXPECT_EQ(value, 1);
  EXPECT_EQ(object.FindSection("[meteo]", false), 0);
  // A header on the last line without a line end counts as not found.
  EXPECT_EQ(object.FindSection("[last]", false), 0);
  // With true, a missing header is fatal. CodeOf captures exit code 17, and the entry names the
  // header followed by "(EOF)".
  EXPECT_EQ(CodeOf([&] { object.FindSection("[gone]", true); }), 17);
  EXPECT_NE(console_.str().find("error in control file, [gone]; (EOF)not found!"), std::string::npos);
}

TEST_F(ModelObjectTest, ReadItemTakesFirstTokensOfLinesAndSkipsTheRest) {
  modelobject& object = WithControlFile(
      "[s]\n"
      "\n"
      "   12abc  the count\n"
      "2.5e1 a real 7\n"
      "long_name text\n"
      "3 4 a pair\n"
      "word instead of a number\n");
  // The blank line is skipped. Each item takes the first token of its line and ignores the rest:
  // "12abc" still gives 12 and "2.5e1" gives 25.
  object.FindSection("[s]", true);
  int count = 0;
  double real = 0;
  std::string text;
  int a = 0, b = 0;
  object.ReadItem(count, "count");
  object.ReadItem(real, "real");
  // The 100 is a length limit on the text; the next test shows that a 101-character token is
  // refused.
  object.ReadItem(text, "name", 100);
  object.ReadItemPair(a, b, "pair");
  EXPECT_EQ(count, 12);
  EXPECT_EQ(real, 25.0);
  EXPECT_EQ(text, "long_name");
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  // The last line starts with a word, so the integer read fails with 17. The console shows the
  // line it read, then the item text with the object name, then the reason.
  EXPECT_EQ(CodeOf([&] { object.ReadItem(count, "soil layers"); }), 17);
  const std::string shown = console_.str();
  EXPECT_NE(shown.find("--> In .\n  Next line in Tolvo control file: \n(mpi-rank  0) word\n"), std::string::npos);
  EXPECT_NE(shown.find("error in control file, soil layers; soil_modelnot found!\ncontrol.txt: \"word\" does not "
                       "begin with an integer"),
            std::string::npos)
      << shown;
}

TEST_F(ModelObjectTest, OverlongTextsAndOutOfRangeNumbersAreRefused) {
  // One token of 101 characters, one number above the int range, then the end of the file.
  modelobject& object = WithControlFile("[s]\n" + std::string(101, 'x') + "\n99999999999 big\n");
  object.FindSection("[s]", true);
  std::string text;
  int value = 0;
  EXPECT_EQ(CodeOf([&] { object.ReadItem(text, "identifier", 100); }), 17);
  // Searching the header again gives a known position, and skipping one line moves past the
  // overlong text to the number.
  object.FindSection("[s]", true);
  object.control_file().SkipLine();
  EXPECT_EQ(CodeOf([&] { object.ReadItem(value, "count"); }), 17);
  // The entry says why the value was not taken, after the item's own text.
  EXPECT_NE(console_.str().find("control.txt: \"99999999999\" lies beyond the range of an integer"), std::string::npos)
      << console_.str();
  // Skips the number line, so only the end of the file remains for the real read.
  object.control_file().SkipLine();
  double real = 0;
  EXPECT_EQ(CodeOf([&] { object.ReadItem(real, "latitude"); }), 17);
  EXPECT_NE(console_.str().find("latitude; soil_modelnot found!\ncontrol.txt: the control file ends before it"),
            std::string::npos)
      << console_.str();
}

TEST_F(ModelObjectTest, GenericRaisers) {
  // WriteError passes its number through as the exit code, while ReadError exits with 19 and only
  // prints the 5. Both print the path with the number.
  EXPECT_EQ(CodeOf([&] { object_.WriteError("out/x.grd", 18); }), 18);
  EXPECT_EQ(CodeOf([&] { object_.ReadError("in/y.grd", 5); }), 19);
  EXPECT_NE(console_.str().find("write error out/x.grd ! (18)"), std::string::npos);
  EXPECT_NE(console_.str().find("read error in/y.grd ! (5)"), std::string::npos);
}

TEST(RunningStatistic, WeightsThresholdAndSpread) {
  RunningStatistic s;
  s.Reset(-9999);
  s.Add(5, 0.5);
  s.Add(7, 0.5);
  s.Add(-9999, 1);  // below threshold + 1: not counted
  StatisticSummary r = s.Get();
  EXPECT_EQ(r.minimum, 5);
  EXPECT_EQ(r.maximum, 7);
  EXPECT_EQ(r.weight_sum, 1);
  EXPECT_EQ(r.mean, 6);
  // With a weight sum of only 1, the spread is reported as the threshold value -9999 instead of a
  // computed deviation.
  EXPECT_EQ(r.standard_deviation, -9999);

  s.Reset(-9999);
  for (int i = 0; i < 3; ++i) s.Add(2.0, 1);
  // Three equal values give a spread of exactly 0; 1, 2, 3 give the sample deviation 1.
  EXPECT_EQ(s.Get().standard_deviation, 0.0);
  s.Reset(-9999);
  for (double v : {1.0, 2.0, 3.0}) s.Add(v, 1);
  EXPECT_DOUBLE_EQ(s.Get().standard_deviation, 1.0);  // sample variance of 1, 2, 3 is 1
  // Values that differ only beyond rounding never give a negative spread.
  s.Reset(-9999);
  for (int i = 0; i < 10; ++i) s.Add(0.1 + 1e-17 * i, 1);
  EXPECT_GE(s.Get().standard_deviation, 0.0);

  s.Reset(-9999);
  // An empty statistic reports the threshold as its mean but 0 as its minimum.
  EXPECT_EQ(s.Get().mean, -9999);
  EXPECT_EQ(s.Get().minimum, 0);
}

TEST(ModelObjectHelpers, PathsInterpolationAndDates) {
  EXPECT_EQ(PrefixPath("out/", "x.grd"), "out/x.grd");
  // PrefixPath joins the strings without adding a separator, and leaves paths starting with "/" or
  // "~" unchanged.
  EXPECT_EQ(PrefixPath("out", "x.grd"), "outx.grd");
  EXPECT_EQ(PrefixPath("out/", "/abs/x.grd"), "/abs/x.grd");
  EXPECT_EQ(PrefixPath("out/", "~/x.grd"), "~/x.grd");
  EXPECT_EQ(PrefixPath("", "x.grd"), "x.grd");
  // When both x values are equal (1 and 1), the result is the first y, 10; x = 2.5 between 0 and
  // 10 maps to 25.
  EXPECT_EQ(modelobject::LinearInterpolation(1, 10, 1, 20, 5), 10);
  EXPECT_EQ(modelobject::LinearInterpolation(0, 0, 10, 100, 2.5), 25);
  EXPECT_EQ(DateKey(2000, 1, 1, 24), 186008024);
  // Keys order in time across month and year ends.
  EXPECT_LT(DateKey(2000, 1, 31, 24), DateKey(2000, 2, 1, 1));
  EXPECT_LT(DateKey(1999, 12, 31, 24), DateKey(2000, 1, 1, 1));
  // Leap years follow the Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
}

}  // namespace
}  // namespace tolvo
