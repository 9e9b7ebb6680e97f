#pragma once
// The glacier method, the first value of "[ice_firn]":
//   1  static glaciers ("ice_firn" codes), degree-day melt of snow, firn and ice
//   2  static glaciers, melt by a degree-day factor with a radiation term (Hock 1999)
//  11  dynamic glaciers (firn levels, a snow store on the glacier, yearly area change),
//      melt as method 1
//  12  dynamic glaciers, melt as method 2
//  13  dynamic glaciers whose snow melts by the snow model's own method; firn and ice
//      melt as method 2

#include <optional>

namespace tolvo {

enum class GlacierMethod {
  kTemperatureIndex,
  kRadiation,
  kDynamicTemperatureIndex,
  kDynamicRadiation,
  kDynamicSnowMethod
};

// The method numbered `number` in the control file; none for any other number.
constexpr std::optional<GlacierMethod> glacier_method_of(int number) {
  switch (number) {
    case 1: return GlacierMethod::kTemperatureIndex;
    case 2: return GlacierMethod::kRadiation;
    case 11: return GlacierMethod::kDynamicTemperatureIndex;
    case 12: return GlacierMethod::kDynamicRadiation;
    case 13: return GlacierMethod::kDynamicSnowMethod;
    default: return std::nullopt;
  }
}

// Whether the glaciers change: they carry firn levels and a snow store of their own, and
// their area follows their mass balance once a year.
constexpr bool is_dynamic(GlacierMethod method) {
  switch (method) {
    case GlacierMethod::kTemperatureIndex:
    case GlacierMethod::kRadiation: return false;
    case GlacierMethod::kDynamicTemperatureIndex:
    case GlacierMethod::kDynamicRadiation:
    case GlacierMethod::kDynamicSnowMethod: return true;
  }
  return false;
}

// Whether firn and ice (and the glacier's snow, unless the snow model's method melts it)
// melt by the degree-day factor with a radiation term, which needs a radiation grid.
constexpr bool melts_with_radiation(GlacierMethod method) {
  switch (method) {
    case GlacierMethod::kTemperatureIndex:
    case GlacierMethod::kDynamicTemperatureIndex: return false;
    case GlacierMethod::kRadiation:
    case GlacierMethod::kDynamicRadiation:
    case GlacierMethod::kDynamicSnowMethod: return true;
  }
  return false;
}

}  // namespace tolvo
