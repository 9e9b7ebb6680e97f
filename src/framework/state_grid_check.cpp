/*
 * Checks every cell of the given rows and columns that `own` accepts, and stops the run at the
 * first one whose value is not finite or lies outside [low, high]. The message names the file (or
 * the identifier when no file is known), the cell and the value.
 */
#include "framework/state_grid_check.h"

#include <cmath>
#include <string>

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {

void RequireStateValuesWithin(DiagnosticsLog& log, const grid_entry& entry, RowRange rows, int ncols,
                              const std::function<bool(int, int)>& own, double low, double high,
                              std::string_view meaning) {
  const ConstGridView values = entry.values;
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!own(r, c)) continue;
      const double v = values(r, c);
      // isfinite turns away NaN, and also an infinity that an infinite bound would let through.
      if (std::isfinite(v) && v >= low && v <= high) continue;
      fatal(log, kGridReadError, "error reading ", entry.file_name.value_or(*entry.identifier), " (",
            *entry.identifier, ") at row ", r, ", col ", c, ": ", v, " is no value a run can go on from; ",
            std::string(meaning));
    }
  }
}

}  // namespace tolvo
