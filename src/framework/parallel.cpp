#include "framework/parallel.h"

#include <cstdlib>

namespace tolvo {

long long min_cells_per_thread() {
  // Read once per process: the environment does not change during a run.
  static const long long cells = std::getenv("OMP_NUM_THREADS") != nullptr ? 1 : kMinCellsPerThread;
  return cells;
}

}  // namespace tolvo
