#pragma once
// Grids that process 0 reads or makes whole at the set-up, because a decision over the
// whole domain needs them there (the decomposition deals the cells of the zone grid and
// the river links; the response units are numbered over the whole grid and written
// whole), and keeps for the run only over its own rows and halo, as every other process
// does. No sub-model reads such a grid outside the rows it computes.

#include "framework/matrix.h"

namespace tolvo {

class modelobject;
struct grid_entry;

// The write code of a registered entry, rebuilt from its digits.
int WriteCodeOf(const grid_entry& entry);

// Replaces `grid`, registered at grid-table position `index`, by a copy of its rows of
// the process's strip with halo, and registers the copy at the same position with the
// entry's file name, identifier and write code. Nothing changes when the grid holds just
// these rows already, or when the process computes no row.
void KeepOwnRows(modelobject& reader, int index, Grid& grid);

// Makes `own` a copy of the rows of the process's strip with halo of `whole` (which holds
// them) and registers it at grid-table position `index` with the entry's file name,
// identifier and write code; `whole` stays as it is. Nothing happens when the process
// computes no row.
void RegisterOwnRowsOf(modelobject& reader, int index, ConstGridView whole, Grid& own);

}  // namespace tolvo
