#include "framework/parallel.h"

#include <cstdlib>

namespace tolvo {

long long min_cells_per_thread() {
  static const long long cells = [] {
    const char* text = std::getenv("TOLVO_MIN_CELLS_PER_THREAD");
    if (text == nullptr) return kMinCellsPerThread;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= 1 ? value : kMinCellsPerThread;
  }();
  return cells;
}

}  // namespace tolvo
