/*
 * Checks how a modelobject fills and searches the grid table it is given. Registration splits a
 * write code into digits that decide which accumulator grids exist. Lookups scan entries from
 * index 1 and stop at the first gap, and failures end with code 12 or 33 and a logged message.
 * FreeGridEntry drops only what registration made, and TakeFreeEntries hands out runs of entries
 * after the used ones. The fixture owns the table, and the object writes into it through the
 * pointer set in the constructor.
 */
#include <gtest/gtest.h>

#include <memory>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "framework/modelobject.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::CodeOf;

class GridTableTest : public test::LogFixture {
 protected:
  GridTableTest() {
    object_.set_name("snow_model");
    object_.set_geometry({.ncols = 4, .nrows = 5});
    // The table must be attached before any Register call, since RegisterGrid fills entries of
    // this table.
    object_.set_grid_table(table_.get());
  }

  // Registers the grid under the identifier at the index with the write code.
  void Register(int index, const std::string& identifier, int write_code = 0, const std::string& file = "f.asc") {
    // Passes the fixture's values with no stack and rows 1 to 5, so each entry's first_row and
    // last_row are 1 and 5, and its accumulators span the same rows.
    object_.RegisterGrid(index, file, values_.view(), {}, 0, identifier, write_code, 1, 5);
  }

  modelobject object_{log_, "control.txt"};
  std::unique_ptr<grid_table> table_ = std::make_unique<grid_table>();
  // Rows 1 to 5 of a grid with 4 columns, matching the 4 by 5 geometry; the checks below see these
  // as sum.rows() 1..5 and ncols 4.
  Grid values_{1, 5, 4, 5};
};

TEST_F(GridTableTest, WriteCodeDigitsChooseTheAccumulators) {
  // 1234 splits into ones 4, tens 3, hundreds 2 and thousands 1. Hundreds 2 sets only the maximum
  // flag, so the minimum grid stays empty, while sum, maximum and vegetation_period are allocated
  // and named after the file.
  Register(3, "throughfall", 1234);
  const grid_entry& entry = (*table_)[3];
  EXPECT_EQ(entry.ones, 4);
  EXPECT_EQ(entry.tens, 3);
  EXPECT_EQ(entry.minimum_flag, 0);
  EXPECT_EQ(entry.maximum_flag, 1);
  EXPECT_EQ(entry.thousands, 1);
  EXPECT_FALSE(entry.sum.empty());
  EXPECT_TRUE(entry.minimum.empty());
  EXPECT_FALSE(entry.maximum.empty());
  EXPECT_FALSE(entry.vegetation_period.empty());
  EXPECT_EQ(entry.sum.rows().first, 1);
  EXPECT_EQ(entry.sum.rows().last, 5);
  EXPECT_EQ(entry.sum.ncols(), 4);
  EXPECT_EQ(entry.sum_name, "f.asc");
  EXPECT_EQ(entry.maximum_name, "f.asc");
  EXPECT_EQ(entry.vegetation_period_name, "f.asc");
  EXPECT_TRUE(entry.minimum_name.empty());
  EXPECT_EQ(entry.first_row, 1);
  EXPECT_EQ(entry.last_row, 5);

  // Hundreds digit: 1 minimum, 2 maximum, 3 both, anything else neither.
  const struct {
    int code, minimum, maximum;
  } hundreds[] = {{100, 1, 0}, {200, 0, 1}, {300, 1, 1}, {400, 0, 0}, {0, 0, 0}};
  for (const auto& c : hundreds) {
    SCOPED_TRACE(c.code);
    // Reusing index 4 each round relies on FreeGridEntry at the end of the loop clearing the
    // entry, so each code starts from an empty entry.
    Register(4, "x", c.code);
    EXPECT_EQ((*table_)[4].minimum_flag, c.minimum);
    EXPECT_EQ((*table_)[4].maximum_flag, c.maximum);
    EXPECT_EQ((*table_)[4].minimum.empty(), c.minimum == 0);
    EXPECT_EQ((*table_)[4].maximum.empty(), c.maximum == 0);
    object_.FreeGridEntry(4);
  }
}

TEST_F(GridTableTest, WriteCodeZeroAllocatesNoAccumulator) {
  Register(3, "theta", 0);
  const grid_entry& entry = (*table_)[3];
  EXPECT_TRUE(entry.sum.empty() && entry.minimum.empty() && entry.maximum.empty() && entry.vegetation_period.empty());
  EXPECT_EQ(entry.file_name, "f.asc");
  EXPECT_EQ(entry.identifier, "theta");
  EXPECT_EQ(entry.outname, "f.asc");
}

TEST_F(GridTableTest, FindGridStopsAtAnEntryWithoutValuesUnlessKeepSearching) {
  Register(1, "[zone_grid]");
  Register(2, "[elevation_model]");
  Stack stack(1, 5, 4, 3, 5);
  // Entry 3 holds a 3-layer stack and no grid values, so a search that does not keep searching
  // stops there and misses throughfall at entry 4.
  object_.RegisterGrid(3, "soil.stk", {}, stack.view(), 3, "theta", 0, 1, 5);
  Register(4, "throughfall");
  EXPECT_EQ(object_.FindGrid("[zone_grid]", false), 1);
  EXPECT_EQ(object_.FindGrid("[elevation_model]", false), 2);
  // A result of 0 means not found.
  EXPECT_EQ(object_.FindGrid("throughfall", false), 0);
  EXPECT_EQ(object_.FindGrid("throughfall", true), 4);
  EXPECT_EQ(object_.FindGrid("theta", true), 3);
  EXPECT_EQ(object_.FindGrid("Throughfall", true), 0);  // case matters
  EXPECT_EQ(object_.FindGrid("through", true), 0);      // whole identifier
  EXPECT_EQ(object_.RequireGrid("throughfall"), 4);
}

TEST_F(GridTableTest, RequireGridReachesEntry999AndIndex1000IsRefused) {
  // Filling indices 1 to 999 shows that 999 is still usable. Each index tried below is refused
  // with code 12 and the no free grid message.
  for (int i = 1; i <= 999; ++i) {
    std::string identifier = "g";
    identifier += std::to_string(i);
    Register(i, identifier);
  }
  EXPECT_EQ(object_.RequireGrid("g999"), 999);
  EXPECT_EQ(object_.FindGrid("g999", false), 999);
  for (const int index : {1000, 0, -1, 5000}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(CodeOf([&] { Register(index, "late"); }), 12);
  }
  EXPECT_NE(console_.str().find("no free grid in memory,(max. 1000)!"), std::string::npos);
}

TEST_F(GridTableTest, RequireOneOfSeveralTakesTheFirstPresentInOrder) {
  Register(1, "[zone_grid]");
  Register(2, "snowcover_outflow");
  Register(3, "precipitation");
  // The first name is absent, so the second, at entry 2, wins. On the next line the first present
  // name wins although a later one is also present, and names never registered are passed over.
  EXPECT_EQ(object_.RequireOneOf3Grids("interception_outflow", "snowcover_outflow", "precipitation"), 2);
  EXPECT_EQ(object_.RequireOneOf3Grids("precipitation", "snowcover_outflow", "x"), 3);
  EXPECT_EQ(object_.RequireOneOf4Grids("a", "b", "c", "precipitation"), 3);
}

TEST_F(GridTableTest, MissingRequiredGridsFailWith33AndNameTheObject) {
  Register(1, "[zone_grid]");
  EXPECT_EQ(CodeOf([&] { object_.RequireGrid("throughfall"); }), 33);
  EXPECT_NE(console_.str().find("\n---------------- !!! ERROR !!!  --------------------------\n"
                                "throughfall not found in memory,\nThese data are needed within snow_model \n"
                                "if they are interpolated data, please specify an interpolator for\n"
                                "throughfall in the control file or read it in as a standardfile,\n"),
            std::string::npos);
  EXPECT_EQ(CodeOf([&] { object_.RequireOneOf3Grids("a", "b", "c"); }), 33);
  EXPECT_NE(console_.str().find("Wether a, b or c \nwhere found in memory,\n"
                                "One of these data sets has to be present within snow_model \n"
                                "If the data are to be interpolated, please specify an interpolatior for\n"
                                "a, b or c in the control file,\n"),
            std::string::npos);
  EXPECT_EQ(CodeOf([&] { object_.RequireOneOf4Grids("a", "b", "c", "d"); }), 33);
  EXPECT_NE(console_.str().find("Wether a, b, c or d \nwhere found"), std::string::npos);
  // The scan ends at the first entry without an identifier.
  Register(3, "late");
  EXPECT_EQ(CodeOf([&] { object_.RequireGrid("late"); }), 33);
}

TEST_F(GridTableTest, FreeGridEntryDropsOnlyWhatTheRegistrationCreated) {
  // An output name given before the registration is kept; one the registration made is freed.
  (*table_)[3].outname = "given_out.asc";
  Register(3, "a", 12);
  Register(4, "b", 12);
  EXPECT_EQ((*table_)[3].outname, "given_out.asc");
  EXPECT_EQ((*table_)[4].outname, "f.asc");
  for (const int index : {3, 4}) {
    object_.FreeGridEntry(index);
    const grid_entry& entry = (*table_)[index];
    EXPECT_FALSE(entry.file_name.has_value());
    EXPECT_FALSE(entry.identifier.has_value());
    EXPECT_FALSE(entry.has_values());
    EXPECT_EQ(entry.ones, 0);
    EXPECT_TRUE(entry.sum.empty());
  }
  EXPECT_EQ((*table_)[3].outname, "given_out.asc");
  EXPECT_FALSE((*table_)[4].outname.has_value());
  // The owner's values are untouched.
  values_(2, 3) = 7.5;
  EXPECT_EQ(values_(2, 3), 7.5);
  // An index outside the table is ignored rather than failing.
  object_.FreeGridEntry(1001);  // ignored
}

TEST_F(GridTableTest, ReRegistrationKeepsTheNames) {
  Register(3, "first", 0, "first.asc");
  // Re-registering index 3 keeps the names of the first registration but takes the new write code.
  // Tens 1 allocates a sum named after first.asc, not second.asc.
  Register(3, "first", 10, "second.asc");
  const grid_entry& entry = (*table_)[3];
  EXPECT_EQ(entry.file_name, "first.asc");
  EXPECT_EQ(entry.identifier, "first");
  EXPECT_EQ(entry.sum_name, "first.asc");
  EXPECT_EQ(entry.tens, 1);
}

// Entries are handed out right after the used prefix, n at a time, within the bounds of
// the caller; when they do not fit, the caller's message is the FATAL entry and the code 12.
TEST_F(GridTableTest, TakeFreeEntriesHandsOutConsecutiveEntriesAfterTheUsedOnes) {
  grid_table& table = *table_;
  using Bounds = grid_table::EntryBounds;
  constexpr auto kByIdentifier = grid_table::TakenBy::kIdentifier;
  // Entries 1 to 4 carry identifiers and values, so the used prefix ends at 4.
  for (int i = 1; i <= 4; ++i) Register(i, std::to_string(i));
  // A grid of the set-up lists placed by file name, not registered yet: taken for the
  // set-up, still free for a sub-model's registration.
  table[5].file_name = "placed.asc";
  // Handing out reserves nothing: each call starts over, so default bounds give 6 for one or three
  // entries alike. Entry 5 counts as taken by its file name unless taken_by is kIdentifier, and
  // then 5 is free. kLastGridIndex - 5 entries from 6 end exactly at kLastGridIndex, and a first
  // bound below 1 still starts after the prefix.
  const struct {
    int n;
    Bounds bounds;
    int first;
  } fits[] = {{1, {}, 6},
              {3, {}, 6},
              {2, {.taken_by = kByIdentifier}, 5},
              {1, {.first = 7}, 7},
              {kLastGridIndex - 5, {}, 6},
              {1, {.first = -2, .last = 6}, 6}};
  for (const auto& c : fits) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", from " << c.bounds.first << " to " << c.bounds.last);
    EXPECT_EQ(table.TakeFreeEntries(c.n, c.bounds, log_, "unused"), c.first);
  }
  EXPECT_FALSE(Logged("FATAL"));

  // Each case overruns. kLastGridIndex - 4 entries from 6 would end one past kLastGridIndex, last
  // 6 leaves room for only one, last 5 ends on the taken entry 5, and a first bound past
  // kLastGridIndex leaves nothing.
  const struct {
    int n;
    Bounds bounds;
  } full[] = {{kLastGridIndex - 4, {}}, {2, {.last = 6}}, {1, {.last = 5}}, {1, {.first = kLastGridIndex + 1}}};
  for (const auto& c : full) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", from " << c.bounds.first << " to " << c.bounds.last);
    console_.str("");
    EXPECT_EQ(CodeOf([&] { table.TakeFreeEntries(c.n, c.bounds, log_, "no free grid left (max. 1000)\n"); }),
              kGridEntryError);
    EXPECT_TRUE(Logged("no free grid left (max. 1000)\n")) << console_.str();
  }

  // Index 1000 only where the caller's bound reaches it.
  for (int i = 5; i <= kLastGridIndex; ++i) Register(i, std::to_string(i));
  // With every entry up to kLastGridIndex in use, the only free index is the one past it. It is
  // handed out only when the caller's last bound includes it, so default bounds fail.
  EXPECT_EQ(table.TakeFreeEntries(1, {.last = kLastGridIndex + 1}, log_, "unused"), kLastGridIndex + 1);
  EXPECT_EQ(CodeOf([&] { table.TakeFreeEntries(1, {}, log_, "full"); }), kGridEntryError);
}

}  // namespace
}  // namespace tolvo
