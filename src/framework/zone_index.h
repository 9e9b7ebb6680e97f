#pragma once
// The dense index of a zone value through a zone ranking's code index (zone code -> index,
// entries 0..largest code). A value belongs to the zone of its code truncated toward zero,
// as the ranking counts it (4.6 to code 4); 0 for a code that was not ranked, lies outside
// 0..largest code or is not a number (nodata among them), so that callers count such cells
// to no zone.

#include <cmath>
#include <cstddef>
#include <span>

namespace tolvo {

inline int zone_index_of(std::span<const int> code_index, double value) {
  const double code = std::trunc(value);
  if (!(code >= 0) || code > static_cast<double>(code_index.size()) - 1) return 0;
  return code_index[static_cast<std::size_t>(code)];
}

}  // namespace tolvo
