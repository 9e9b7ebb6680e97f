#pragma once
// A queue of flow-time zones of one sub-basin: zone z holds the runoff that reaches the
// sub-basin's outlet z model steps after it was formed; zone 1 is the inflow of the
// sub-basin's storages. Records 0..n_z (zone 0 unused): n, sx and RelCellSum hold the
// sums of the cells' shares, zonenwert the zone number and rel its area share. Every
// sub-model that concentrates runoff by flow times moves its queues with these.

#include <span>

#include "framework/zone_record.h"

namespace tolvo {

// The queue moves one step towards the outlet: n, sx and RelCellSum of zone z - 1 take
// those of zone z for z = 2..last, and the last zone is emptied; the codes and shares
// (zonenwert, rel) and zone 0 stay. records: zones 0..last.
void ShiftFlowTimeQueue(std::span<ZoneRecord> records);

// Runoff of a zone [mm]: sx / RelCellSum, 0 when no cell weight reached the zone.
inline double ZoneRunoff(const ZoneRecord& zone) { return zone.RelCellSum > 0 ? zone.sx / zone.RelCellSum : 0; }

}  // namespace tolvo
