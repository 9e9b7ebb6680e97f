#pragma once
// Runoff concentration of a sub-basin: the runoff of its cells travels through the queue of
// flow-time zones (zone z reaches the outlet z model steps after it was formed) into two
// single linear storages, one for direct runoff and one for interflow, whose outflows
// together with the baseflow make the total runoff of the sub-basin
// (framework/linear_storage.h). Runoff and outflows are millimetres per step over the sub-basin.

#include <span>

#include "framework/zone_record.h"

namespace tolvo {

// The queue moves one step towards the outlet: n, sx and RelCellSum of zone z - 1 take
// those of zone z for z = 2..last, and the last zone is emptied; the codes and shares
// (zonenwert, rel) and zone 0 stay. records: zones 0..last.
void ShiftFlowTimeQueue(std::span<ZoneRecord> records);

// Runoff of zone 1 [mm]: sx / RelCellSum, 0 when no cell weight reached the zone.
inline double ZoneRunoff(const ZoneRecord& zone) { return zone.RelCellSum > 0 ? zone.sx / zone.RelCellSum : 0; }

}  // namespace tolvo
