#pragma once
// The write code of a grid-table entry, for a grid that is registered anew at its entry
// (read again over other rows) with the settings the entry was given.

namespace tolvo {

struct grid_entry;

// The write code of a registered entry, rebuilt from its digits.
int WriteCodeOf(const grid_entry& entry);

}  // namespace tolvo
