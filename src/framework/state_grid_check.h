#pragma once
// A state grid that a continued run reads from a file (the day's sunshine, a hand-back
// deficit) must hold a value the model can go on from at every cell the process computes.

#include <functional>
#include <string_view>

#include "framework/diagnostics_log.h"
#include "framework/grid_table.h"
#include "framework/matrix.h"

namespace tolvo {

// Raises error 22 with a FATAL entry naming the file, the cell and the value where an own
// cell (`own`) of `rows` holds a value outside [low, high] or none at all; `meaning` says
// what the grid holds and why the range.
void RequireStateValuesWithin(DiagnosticsLog& log, const grid_entry& entry, RowRange rows, int ncols,
                              const std::function<bool(int, int)>& own, double low, double high,
                              std::string_view meaning);

}  // namespace tolvo
