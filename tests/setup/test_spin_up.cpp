/*
 * Tests the spin-up set-up: how a cell value becomes a class key, how the "[SpinUp]" control
 * section is read or rejected, and how hydrologic response units are built from classification
 * grids or renumbered from a given unit grid. The fixture builds a fresh grid table with the zone
 * grid at entry 1 and the test's grids after it, then writes a control file and calls InitSpinUp.
 * The registration callback counts each grid that InitSpinUp adds. Results are checked through the
 * unit list and through the ASCII grids written to the test folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "framework/modelobject.h"
#include "setup/spin_up.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::AsciiGridValues;
using test::CodeOf;
using test::GridOf;

// Short name so that nodata cells fit in the grid literals below.
constexpr double N = kNodata;

TEST(HruKey, ClassesStandAsFourDigitsAndAnApostrophe) {
  struct Case {
    double value;
    double width;
    bool sqrt_spacing;
    const char* key;
  };
  // Worked cases: 250/100 and 299/100 both give class 2, so values are cut down; -250/100 gives
  // -3, so they are rounded downward and the sign takes one of the four places. With square-root
  // spacing, 400 and -400 both give 20. A negative zero prints as "0000'".
  const Case cases[] = {
      {250, 100, false, "0002'"},  {37, 10, false, "0003'"},      {299, 100, false, "0002'"},
      {-250, 100, false, "-003'"}, {400, 1, true, "0020'"},       {-400, 1, true, "0020'"},
      {0, 1, true, "0000'"},       {999999, 100, false, "9999'"}, {-0.0, 10, false, "0000'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HruKeyPart(HruClass(c.value, {"g", c.width, c.sqrt_spacing})), c.key);
  }
}

class SpinUpTest : public test::LogFixture {
 protected:
  void SetUp() override {
    // InitSpinUp registers its grids in table_, and ASCII output lets Output read them back.
    reader_.set_grid_table(&table_);
    reader_.set_output_formats({.ascii = true});
  }
  // The zone grid (entry 1) and grids at the following entries, with identifiers.
  void SetGrids(const std::vector<std::vector<double>>& zone,
                const std::vector<std::pair<std::string, std::vector<std::vector<double>>>>& grids) {
    // A fresh table and counter, so entries from an earlier SetGrids call in the same test do not
    // stay.
    table_ = grid_table{};
    registered_ = 0;
    zone_ = GridOf(zone);
    // The row count is the zone grid's last row, and the strip spans rows 1 to nrows, so this
    // process holds the whole grid.
    const int nrows = zone_.rows().last;
    reader_.set_geometry({.ncols = zone_.ncols(), .nrows = nrows, .cellsize = 100, .nodata_value = N});
    reader_.set_strip({1, nrows});
    reader_.RegisterGrid(1, "zones.asc", zone_.view(), {}, 0, "[zone_grid]", 0, 1, nrows);
    grids_.clear();
    // Reserving first means no push_back reallocates the vector after earlier grids have handed
    // their views to reader_.
    grids_.reserve(grids.size());
    for (const auto& [identifier, values] : grids) {
      grids_.push_back(GridOf(values));
      // Grids take entries 2, 3, … in the order given; the file name is the identifier plus
      // ".asc".
      reader_.RegisterGrid(static_cast<int>(grids_.size()) + 1, identifier + ".asc", grids_.back().view(), {}, 0,
                           identifier, 0, 1, nrows);
    }
  }
  SpinUpSettings Init(const std::string& section) {
    // An empty section leaves the file without any "[SpinUp]" block.
    test::WriteFile(dir_.file("control.txt"), "[model_time]\n1\n" + section + "[end]\n");
    // The grids are held whole here: no row lies outside the band.
    return units_.InitSpinUp(reader_, [&] { ++registered_; }, [](int, const auto&) { ADD_FAILURE(); });
  }
  std::vector<double> Output(const std::string& name) { return AsciiGridValues(dir_.file(name)); }

  // The reader's output directory is the test folder, ending in a slash so that file names can be
  // appended.
  modelobject reader_{log_, dir_.file("control.txt"), {}, "", dir_.path().string() + "/"};
  grid_table table_;
  Grid zone_;
  std::vector<Grid> grids_;
  HydrologicResponseUnits units_;
  int registered_ = 0;
};

// Both a missing section and a switch of 0 give zero settings, add no grid, and leave only the
// empty record at index 0 of the unit list.
TEST_F(SpinUpTest, SettingsAreZeroWithoutSectionOrSwitch) {
  SetGrids({{1}}, {});
  for (const char* section : {"", "[SpinUp]\n0 off\n1 1\n2 grids\n"}) {
    SCOPED_TRACE(section);
    const SpinUpSettings settings = Init(section);
    EXPECT_EQ(settings.spin_up, 0);
    EXPECT_EQ(settings.do_temperature_pre_spin_up, 0);
    EXPECT_EQ(settings.repeat_count, 0);
    EXPECT_EQ(units_.list(), std::vector<HruRecord>{HruRecord{}});
    EXPECT_EQ(registered_, 0);
  }
}

// Section layout: the switch, then the pre-spin-up flag with the repeat count, then the number of
// grids, then one line per grid with identifier, class width and "lin" or "sqrt".
TEST_F(SpinUpTest, SectionValuesAndTheirErrors) {
  SetGrids({{1}}, {});
  test::WriteFile(dir_.file("control.txt"),
                  "[SpinUp]\n2 switch\n1 4 pre-spin-up, four runs\n2 grids\nslope 0.5 lin\nelevation 100 sqrt\n");
  ASSERT_TRUE(reader_.OpenControlFile(dir_.file("control.txt")));
  const SpinUpSection section = ReadSpinUpSection(reader_);
  EXPECT_EQ(section.settings.spin_up, 2);
  EXPECT_EQ(section.settings.do_temperature_pre_spin_up, 1);
  EXPECT_EQ(section.settings.repeat_count, 4);
  EXPECT_TRUE(section.classify);
  ASSERT_EQ(section.grids.size(), 2u);
  EXPECT_EQ(section.grids[0].identifier, "slope");
  EXPECT_EQ(section.grids[0].class_width, 0.5);
  EXPECT_FALSE(section.grids[0].sqrt_spacing);
  EXPECT_TRUE(section.grids[1].sqrt_spacing);

  // Each of these texts fails with kMissingControlItem, whether an item is not a number, is
  // missing, or is a class width of 0.
  const char* bad[] = {
      "[SpinUp]\non\n",                                 // switch
      "[SpinUp]\n1\nyes 3\n0\n",                        // doTemperaturePreSpinUp
      "[SpinUp]\n1\n1\n",                               // repeatCnt missing
      "[SpinUp]\n1\n1 1\nall grids\n",                  // numGrids
      "[SpinUp]\n1\n1 1\n2\nslope 10 lin\nslope 10\n",  // a grid line short of its spacing
      "[SpinUp]\n1\n1 1\n1\nslope 0 lin\n",             // a class width of 0
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    test::WriteFile(dir_.file("control.txt"), text);
    ASSERT_TRUE(reader_.OpenControlFile(dir_.file("control.txt")));
    EXPECT_EQ(CodeOf([&] { ReadSpinUpSection(reader_); }), kMissingControlItem);
  }
  EXPECT_NE(console_.str().find("error reading HRU defintions"), std::string::npos);
}

TEST_F(SpinUpTest, UnitsFromClassificationGrids) {
  // Grid a in classes of 100, grid b in classes of 10. By hand, in scan order:
  // (1,1) 250/37 and (1,2) 299/30: "0002'0003'" = unit 1; (1,3) b nodata: "0002'" = 2;
  // (1,4) a nodata and (2,1) outside the zone: no unit; (2,2) 100/1: "0001'0000'" = 3;
  // (2,3) 37/2: "0000'0000'" = 4; (2,4) 250/37: unit 1.
  SetGrids({{1, 1, 1, 1}, {N, 1, 1, 1}},
           {{"a", {{250, 299, 250, N}, {250, 100, 37, 250}}}, {"b", {{37, 30, N, 5}, {37, 1, 2, 37}}}});
  // "0 2" means no temperature pre-spin-up and two repeats.
  const SpinUpSettings settings = Init("[SpinUp]\n1 on\n0 2\n2 grids\na 100 lin\nb 10 lin\n");
  EXPECT_EQ(settings.spin_up, 1);
  EXPECT_EQ(settings.repeat_count, 2);
  // Two grids are added: the unit grid and the master grid.
  EXPECT_EQ(registered_, 2);
  const std::vector<HruRecord> expected = {
      {}, {1, "0002'0003'", 1, 1, 0}, {2, "0002'", 1, 3, 0}, {3, "0001'0000'", 2, 2, 0}, {4, "0000'0000'", 2, 3, 0}};
  EXPECT_EQ(units_.list(), expected);

  const int units = reader_.FindGrid("HydrologicResponseUnits", true);
  const int masters = reader_.FindGrid("MasterHydrologicResponseUnits", true);
  // Entries 4 and 5 follow the zone grid and grids a and b.
  EXPECT_EQ(units, 4);
  EXPECT_EQ(masters, 5);
  EXPECT_EQ(table_[units].file_name, "All_HydrologicResponseUnits");
  EXPECT_EQ(table_[masters].file_name, "Master_HydrologicResponseUnits");
  const std::vector<double> unit_values = {1, 1, 2, N, N, 3, 4, 1};
  // The master grid keeps a unit only at its first cell: unit 1 stands at (1,1) but not at (1,2)
  // or (2,4).
  const std::vector<double> master_values = {1, N, 2, N, N, 3, 4, N};
  // Each output is written both under its name and with the "_000" suffix.
  for (const char* suffix : {"", "_000"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(Output(std::string("All_HydrologicResponseUnits") + suffix), unit_values);
    EXPECT_EQ(Output(std::string("Master_HydrologicResponseUnits") + suffix), master_values);
  }
}

TEST_F(SpinUpTest, ClassLimitsAndGridNames) {
  // 9999 classes are allowed; a class of 10000 is not.
  SetGrids({{1, 1}}, {{"a", {{999900, 5}}}});
  Init("[SpinUp]\n1\n0 1\n1\na 100 lin\n");
  // 999900/100 gives class 9999 and becomes unit 1; 5/100 gives class 0 and becomes the last unit.
  EXPECT_EQ(units_.list().back().key, "0000'");
  EXPECT_EQ(units_.list()[1].key, "9999'");

  SetGrids({{1, 1}}, {{"a", {{5, 1000000}}}});
  // 1000000/100 gives class 10000, one above the limit, at row 1, column 2.
  EXPECT_EQ(CodeOf([&] { Init("[SpinUp]\n1\n0 1\n1\na 100 lin\n"); }), kHruClassTooLarge);
  EXPECT_NE(console_.str().find("Creating HRUs resulted in a re-classify result of 10000 for grid a at row=1 and "
                                "col=2. Only 10'000 Classes are allowed"),
            std::string::npos);

  // "zone_grid" names the zone grid; a grid that is not there fails with 33.
  SetGrids({{3, 7}}, {});
  // The zone codes 3 and 7 form two units, plus the empty record at index 0.
  Init("[SpinUp]\n1\n0 1\n1\nzone_grid 1 lin\n");
  EXPECT_EQ(units_.list().size(), 3u);
  // A grid identifier that is not registered fails with code 33.
  EXPECT_EQ(CodeOf([&] { Init("[SpinUp]\n1\n0 1\n1\nslope 1 lin\n"); }), 33);

  // A negative count reads no grid line and leaves every cell without a unit.
  SetGrids({{3, 7}}, {});
  Init("[SpinUp]\n1\n0 1\n-1\n");
  EXPECT_EQ(units_.list().size(), 1u);
  EXPECT_EQ(Output("All_HydrologicResponseUnits"), (std::vector<double>{N, N}));
}

TEST_F(SpinUpTest, UnitsFromAGivenGridAreRenumberedInScanOrder) {
  // Codes 50, 60, nodata and 7 become 1, 2, 3 and 4; nodata forms a unit of its own.
  SetGrids({{1, 1, 1}, {N, 1, 1}}, {{"HydrologicResponseUnits", {{50, 50, 60}, {N, 60, 7}}}});
  // With 0 grids no classification runs, and the given "HydrologicResponseUnits" grid is
  // renumbered; only the master grid is added.
  Init("[SpinUp]\n1\n0 1\n0 grids\n");
  EXPECT_EQ(registered_, 1);
  const std::vector<HruRecord> expected = {
      {}, {1, "50", 1, 1, 0}, {2, "60", 1, 3, 0}, {3, "-9999", 2, 1, 0}, {4, "7", 2, 3, 0}};
  EXPECT_EQ(units_.list(), expected);
  EXPECT_EQ(table_[reader_.FindGrid("MasterHydrologicResponseUnits", true)].file_name, "MasterHydrologicResponseUnits");
  // The given grid is rewritten in place, and a cell outside the zone, (2,1), still receives unit
  // 3.
  EXPECT_EQ(Output("HydrologicResponseUnits.asc"), (std::vector<double>{1, 1, 2, 3, 2, 4}));
  EXPECT_EQ(Output("HydrologicResponseUnits.asc_000"), (std::vector<double>{1, 1, 2, 3, 2, 4}));
  EXPECT_EQ(Output("MasterHydrologicResponseUnits"), (std::vector<double>{1, N, 2, 3, N, 4}));

  SetGrids({{1}}, {});
  // A 0-grid section without a registered unit grid fails with kHruGridMissing.
  EXPECT_EQ(CodeOf([&] { Init("[SpinUp]\n1\n0 1\n0 grids\n"); }), kHruGridMissing);
  EXPECT_NE(console_.str().find("standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond "
                                "Units, HRU; used for SpinUp mode)"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvo
