// A fatal error raised in one call writes the same entry as the pieces written by hand,
// at FATAL level, and throws its code; a condition that holds writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "framework/fatal.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

class FatalTest : public test::LogFixture {};

TEST_F(FatalTest, WritesTheEntryFromItsPiecesAndThrowsTheCode) {
  const std::string file = "soil.ctl";
  const std::string_view what = "layers";
  const int code = test::CodeOf(
      [&] { fatal(log_, kMissingControlItem, "cannot read ", what, " of ", file, " in line ", 12, " (", 0.5, ")"); });
  EXPECT_EQ(code, kMissingControlItem);
  EXPECT_TRUE(Logged("cannot read layers of soil.ctl in line 12 (0.5)"));
}

TEST_F(FatalTest, RequireRaisesOnlyWhenTheConditionFails) {
  EXPECT_EQ(test::CodeOf([&] { require(true, log_, kReadErrorCode, "never written"); }), 0);
  EXPECT_FALSE(Logged("never written"));
  EXPECT_EQ(test::CodeOf([&] { require(false, log_, kReadErrorCode, "count ", -1, " below zero"); }), kReadErrorCode);
  EXPECT_TRUE(Logged("count -1 below zero"));
}

}  // namespace
}  // namespace tolvo
