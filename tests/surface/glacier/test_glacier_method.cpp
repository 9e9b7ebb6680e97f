// The glacier method numbers of "[ice_firn]" and what each selects: 1 and 2 static
// glaciers, 11 to 13 dynamic ones; 2, 12 and 13 melt firn and ice with the radiation term.
#include <gtest/gtest.h>

#include <optional>

#include "surface/glacier/glacier_method.h"

namespace tolvo::test {
namespace {

TEST(GlacierMethod, ControlFileNumbersSelectTheMethodAndItsMelt) {
  const struct {
    int number;
    std::optional<GlacierMethod> method;
    bool dynamic, radiation;
  } cases[] = {
      {0, std::nullopt, false, false},
      {1, GlacierMethod::kTemperatureIndex, false, false},
      {2, GlacierMethod::kRadiation, false, true},
      {3, std::nullopt, false, false},
      {10, std::nullopt, false, false},
      {11, GlacierMethod::kDynamicTemperatureIndex, true, false},
      {12, GlacierMethod::kDynamicRadiation, true, true},
      {13, GlacierMethod::kDynamicSnowMethod, true, true},
      {14, std::nullopt, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.number);
    const std::optional<GlacierMethod> method = glacier_method_of(k.number);
    ASSERT_EQ(method, k.method);
    if (!method) continue;
    EXPECT_EQ(is_dynamic(*method), k.dynamic);
    EXPECT_EQ(melts_with_radiation(*method), k.radiation);
  }
}

}  // namespace
}  // namespace tolvo::test
