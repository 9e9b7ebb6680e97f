// The groundwater model's section settings: the old-heads name, the control point that
// must lie in the grid (FATAL entry and code), and the tuning section's key lines.
// Expected values by hand from the section texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "framework/error_code.h"
#include "subsurface/groundwater/groundwater_fixture.h"
#include "subsurface/groundwater/groundwater_settings.h"

namespace tolvo {
namespace {

// A basin of 4 rows and 3 columns of 100 m with two layers.
class GroundwaterSettingsTest : public test::AquiferFixture {
 protected:
  // The 4 × 3 basin sets the bounds the control-point messages quote: rows 1 to 4 and columns 1 to
  // 3.
  GroundwaterSettingsTest() { MakeBasin(4, 3, 100, 2); }
};

TEST(GroundwaterNames, OldHeadsNameGoesBeforeTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"heads.asc", "heads_old.asc"},
      {"gw/heads", "gw/heads_old"},
      {"out/gw.1/heads.asc", "out/gw.1/heads_old.asc"},
      {"out/gw.1/heads", "out/gw.1/heads_old"},
  };
  // The "_old" suffix goes before the extension of the last path part only, so the dot in the
  // directory "gw.1" is not taken as an extension, and a name without an extension gets the suffix
  // at its end.
  for (const auto& [name, old] : cases) EXPECT_EQ(OldHeadsName(name), old) << name;
}

TEST_F(GroundwaterSettingsTest, ControlPointOutsideTheGridIsFatal) {
  struct Case {
    int row, col, code;
    const char* text;
  };
  // Row -1 comes with column 0, so two bad indices give the row's code and text.
  const Case cases[] = {
      {5, 1, kControlRowError, "row index (5) for output-cell must be between 1 and 4 (Input as row col) or 0 0 "},
      {-1, 0, kControlRowError, "row index (-1) for output-cell"},
      {1, 4, kControlColumnError, "column index (4) for output-cell must be between 1 and 3 (Input as row col) "},
  };
  for (const Case& k : cases) {
    test::GroundwaterSection s;
    s.control_row = k.row;
    s.control_col = k.col;
    EXPECT_EQ(Build(s), k.code) << k.row << " " << k.col;
    // Each entry is expected right after the module's header line.
    EXPECT_TRUE(Logged(std::string("in modul groundwater_flow:\n") + k.text)) << console_.str();
  }
  test::GroundwaterSection s;
  // A negative layer count fails the build with kMissingControlItem, not with a control-point
  // code.
  s.layers = -1;
  EXPECT_EQ(Build(s), kMissingControlItem);
}

TEST_F(GroundwaterSettingsTest, TuningSectionIsReadWithEitherLineEnd) {
  struct Case {
    const char* tuning;
    double scaling;
  };
  // A blank line or a new section header ends the key lines, so the later 3s are ignored. Within
  // the section the last value wins (4 over 2). Empty text leaves the scaling at 1.
  const Case cases[] = {
      {"[groundwater_tuning]\nfrozenDepthScaling = 0.5\n", 0.5},
      {"[groundwater_tuning]\r\n  frozenDepthScaling = 0.25\r\n", 0.25},
      {"[groundwater_tuning]\r\nfrozenDepthScaling = 0.25\r\n\r\nfrozenDepthScaling = 3\r\n", 0.25},
      {"[groundwater_tuning]\nfrozenDepthScaling = 0.5\n[other]\nfrozenDepthScaling = 3\n", 0.5},
      {"[groundwater_tuning]\nfrozenDepthScaling =2\nfrozenDepthScaling = 4", 4},
      {"", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tuning);
    test::GroundwaterSection s;
    s.extra = k.tuning;
    // ASSERT stops the case before model_ is read after a failed build.
    ASSERT_EQ(Build(s), 0);
    EXPECT_DOUBLE_EQ(model_->groundwater_settings().frozen_depth_scaling, k.scaling);
  }
  test::GroundwaterSection s;
  // A value that is not a number fails the build.
  s.extra = "[groundwater_tuning]\nfrozenDepthScaling = deep\n";
  EXPECT_EQ(Build(s), kMissingControlItem);
}

}  // namespace
}  // namespace tolvo
