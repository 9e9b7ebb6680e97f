/*
 * Moves a sub-basin's flow-time queue one zone towards the outlet: each zone's sums pass to the
 * zone before it, and the last zone is emptied.
 */
#include "framework/flow_time_queue.h"

namespace tolvo {

void ShiftFlowTimeQueue(std::span<ZoneRecord> records) {
  if (records.size() < 2) return;
  // Zone 1's old sums are overwritten; with zones 0..3, zone 1 takes zone 2's sums and zone 2
  // takes zone 3's.
  for (std::size_t z = 2; z < records.size(); ++z) {
    records[z - 1].n = records[z].n;
    records[z - 1].sx = records[z].sx;
    records[z - 1].RelCellSum = records[z].RelCellSum;
  }
  ZoneRecord& last = records.back();
  last.n = last.sx = last.RelCellSum = 0;
}

}  // namespace tolvo
