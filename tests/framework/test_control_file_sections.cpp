// Sections of a control file that nothing reads are named with the nearest known name.
#include "framework/control_file_sections.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_support.h"

namespace tolvo {
namespace {

using Names = std::set<std::string, std::less<>>;

class ControlFileSectionsTest : public test::LogFixture {};

TEST_F(ControlFileSectionsTest, HeadersAreTheBracketedFirstTokensOfLines) {
  test::WriteFile(dir_.file("a.ctl"),
                  "[model_time]\n1 start hour [h]\n  [snow_model]  the snow\n[x\n[]\ntext [not_a_header]\n[R01]\n");
  EXPECT_EQ(SectionHeaders(dir_.file("a.ctl")), (std::vector<std::string>{"[model_time]", "[snow_model]", "[R01]"}));
}

TEST_F(ControlFileSectionsTest, NearestNameIgnoresCaseAndCountsEdits) {
  const Names known = {"[LayeredSnowModel]", "[LayeredSnowProperties]", "[heat_transfer]", "[snow_model]"};
  const struct {
    const char* name;
    const char* nearest;
  } cases[] = {{"[LayerdSnowModel]", "[LayeredSnowModel]"},
               {"[layeredsnowmodel]", "[LayeredSnowModel]"},
               {"[heat_tranfser]", "[heat_transfer]"},
               {"[Snow_Model]", "[snow_model]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NearestName(c.name, known), c.nearest);
  }
  EXPECT_EQ(NearestName("[x]", {}), "");
}

// Only headers that no object looked for and that are no fixed name of the model are
// reported: a switched-off sub-model's section and numbered rule tables pass.
TEST_F(ControlFileSectionsTest, WarnsOfHeadersNoObjectLookedFor) {
  test::WriteFile(dir_.file("a.ctl"),
                  "[model_time]\n1\n[LayerdSnowModel]\n1\n[ice_firn]\n0\n[abstraction_rule_reservoir_12]\n"
                  "[temperature]\n2\n[abstraction_rule_reservoir_x]\n");
  WarnUnknownSections(log_, dir_.file("a.ctl"), {"[model_time]", "[temperature]"});
  EXPECT_TRUE(Logged("section [LayerdSnowModel] of the control file " + dir_.file("a.ctl") +
                     " is read by no part of the model: its values are not used. The nearest section name the model "
                     "knows is [LayeredSnowModel]"));
  EXPECT_TRUE(Logged("section [abstraction_rule_reservoir_x]"));
  EXPECT_FALSE(Logged("[ice_firn]"));
  EXPECT_FALSE(Logged("[abstraction_rule_reservoir_12]"));
  EXPECT_FALSE(Logged("[temperature] of"));
}

}  // namespace
}  // namespace tolvo
