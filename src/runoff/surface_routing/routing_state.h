#pragma once
// State of surface routing that survives a restart: the section "[SurfaceRoutingModel]" of
// the storage content file, holding per tracer (0: water) and sub-basin the flow-time
// queues of direct runoff and interflow and the outflows of their two linear storages
// (FlowTimeQueueState). Every value is written with full precision ("%.17g") and read
// back by the same list; each line holds its numbers first and a commentary behind them.

#include <string>

#include "framework/diagnostics_log.h"
#include "runoff/surface_routing/flow_time_queues.h"

namespace tolvo {

// Writes the section into the file at `path`, appended or new; a file that cannot be
// opened or written fails with kWriteErrorCode.
void WriteSurfaceRoutingState(DiagnosticsLog& log, const std::string& path, bool append,
                              const FlowTimeQueueState& state, int n_subbasins, int n_tracers);

// Reads the section of the file at `path` into `state`, whose zone counts are the set-up's.
// A file or section that is missing gives a WARNING and leaves the state (a cold start);
// a section that does not fit the set-up, or a value that is no finite number, fails with
// kSurfaceStateMismatch.
void ReadSurfaceRoutingState(DiagnosticsLog& log, const std::string& path, FlowTimeQueueState& state, int n_subbasins,
                             int n_tracers);

}  // namespace tolvo
