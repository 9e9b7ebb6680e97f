// The groundwater model's control point records: the header, the records appended once the
// buffer is flushed, and the files that cannot be written.
#include <gtest/gtest.h>

#include <string>

#include "subsurface/groundwater/control_point_fluxes.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::CodeOf;

class ControlPointFluxesTest : public test::LogFixture {};

// Record k stores v + 0.5·k for value v, so the first record holds 1.5 to 12.5 and the second 2 to
// 13; the expected text shows whole numbers written without a decimal part.
TEST_F(ControlPointFluxesTest, RecordsReachTheFileWhenAppended) {
  ControlPointFluxes point;
  const std::string file = dir_.file("cp.txt");
  // The cell (3, 4) and the 2 layers reappear in the header as control_point_fluxes[3][4] and as
  // one block of columns per layer.
  ASSERT_EQ(CodeOf([&] { point.create(log_, file, 3, 4, 2); }), 0);
  EXPECT_TRUE(point.holds_cell());
  // By hand: 2097152 bytes / ((6 * 2 + 1) * 8 + 32) bytes per record.
  EXPECT_EQ(point.capacity(), 15420U);
  for (int k = 1; k <= 2; ++k) {
    ControlPointRecord& record = point.next_record();
    record.year = 2020;
    record.month = 5;
    record.day = k;
    record.hour = 6;
    // Values are indexed from 1 to 12, that is 6 per layer for each of the 2 layers.
    for (int v = 1; v <= 12; ++v) record.values[static_cast<std::size_t>(v)] = v + 0.5 * k;
  }
  EXPECT_EQ(point.size(), 2U);
  EXPECT_FALSE(point.full());
  // Appending writes the buffered records and empties the buffer, so the size falls back to 0.
  point.append(log_);
  EXPECT_EQ(point.size(), 0U);
  // (6 values per layer + 5) · 2 records · 8 bytes.
  EXPECT_TRUE(Logged("write " + file + "(272 of 2097152 buffer-bytes)")) << console_.str();
  const std::string layer = "[lr: %, 1]\t[lr: %, 2]\t[lr: %, 3]\t[lr: %, 4]\t[lr: %, up]\t[lr: %, down]\t";
  std::string header = "YY\tMM\tDD\tHH\tcontrol_point_fluxes[3][4]";
  for (const char n : {'1', '2'}) {
    std::string l = layer;
    // Each '%' in the layer template becomes the layer's digit.
    for (char& ch : l) ch = ch == '%' ? n : ch;
    header += l;
  }
  const std::string expected = header +
                               "\n2020\t5\t1\t6\t1.5\t2.5\t3.5\t4.5\t5.5\t6.5\t7.5\t8.5\t9.5\t10.5\t11.5\t12.5\n"
                               "2020\t5\t2\t6\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\n";
  EXPECT_EQ(test::ReadFile(file), expected);
  // Nothing buffered: nothing is written.
  point.append(log_);
  EXPECT_EQ(test::ReadFile(file), expected);
}

TEST_F(ControlPointFluxesTest, AFileThatCannotBeWrittenStops) {
  ControlPointFluxes point;
  const std::string missing = dir_.file("no/such/folder/cp.txt");
  // Creating in a missing folder returns code 62, but the point still accepts records.
  EXPECT_EQ(CodeOf([&] { point.create(log_, missing, 1, 1, 1); }), 62);
  EXPECT_TRUE(Logged("error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"));
  // A buffered record makes append try to open the file, which fails with code 65.
  point.next_record();
  EXPECT_EQ(CodeOf([&] { point.append(log_); }), 65);
  EXPECT_TRUE(Logged("error opening file " + missing));
}

}  // namespace
}  // namespace tolvo
