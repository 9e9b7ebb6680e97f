/*
 * Rebuilds a grid entry's write code from its ones, tens and thousands digits and its two flags.
 */
#include "setup/own_rows.h"

#include "framework/grid_table.h"

namespace tolvo {

int WriteCodeOf(const grid_entry& entry) {
  // Both flags make the hundreds digit 3; e.g. ones 3, tens 2, minimum only, thousands 1 gives
  // 1123.
  const int hundreds = (entry.minimum_flag != 0 ? 1 : 0) + (entry.maximum_flag != 0 ? 2 : 0);
  return entry.ones + 10 * entry.tens + 100 * hundreds + 1000 * entry.thousands;
}

}  // namespace tolvo
