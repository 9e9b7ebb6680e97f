/*
 * Hands out runs of free grid entries and, for debug checks, verifies that used entries form an
 * unbroken prefix.
 */
#include "framework/grid_table.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/zonal_statistic.h"

namespace tolvo {

// Out of line: the entry owns its statistics table, whose type is only declared in the header.
grid_entry::grid_entry() = default;
grid_entry::~grid_entry() = default;
grid_entry::grid_entry(grid_entry&&) noexcept = default;
grid_entry& grid_entry::operator=(grid_entry&&) noexcept = default;

int grid_table::TakeFreeEntries(int n, EntryBounds bounds, DiagnosticsLog& log, std::string_view message) const {
  assert(n >= 1);
  assert(UsedEntriesFormPrefix());
  const bool by_file_name = bounds.taken_by == TakenBy::kFileName;
  const auto free = [&](int i) { return by_file_name ? !(*this)[i].file_name : !(*this)[i].identifier; };
  // Bounds are clamped to 1..1000, so entry 0 is never handed out.
  const int last = std::min(bounds.last, size() - 1);
  int first = std::max(bounds.first, 1);
  while (first + n - 1 <= last) {
    int taken = first;
    while (taken < first + n && free(taken)) ++taken;
    if (taken == first + n) return first;
    // No run that contains the taken entry can fit, so the search restarts just past it. Example:
    // entries 1..3 taken, n = 2, gives first 4, and 4 is returned when 4 and 5 are free.
    first = taken + 1;
  }
  fatal(log, kGridEntryError, std::string(message));
}

bool grid_table::UsedEntriesFormPrefix() const {
  int i = 1;
  while (i <= kLastGridIndex && (*this)[i].file_name) ++i;
  // Past the prefix, no entry may hold a file name or an identifier.
  for (; i <= kLastGridIndex; ++i) {
    if ((*this)[i].file_name || (*this)[i].identifier) return false;
  }
  return true;
}

}  // namespace tolvo
