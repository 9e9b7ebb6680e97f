#pragma once
// The dense index of a zone grid value through a zone ranking's code index (zone code ->
// index, entries 0..largest code): 0 for nodata, for a code outside the index and for a
// code that does not occur, so that callers count such cells to no zone.

#include <cstddef>
#include <span>

namespace tolvo {

inline int ZoneIndexOf(std::span<const int> code_index, double value, double nodata) {
  if (value == nodata) return 0;
  const int code = static_cast<int>(value);
  if (code < 0 || static_cast<std::size_t>(code) >= code_index.size()) return 0;
  return code_index[static_cast<std::size_t>(code)];
}

}  // namespace tolvo
