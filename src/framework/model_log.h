#pragma once
// The per-process model log "modell_<rank>.log": plain lines that the sub-models append at
// the start and the end of a run (mean water contents, flow-time distributions, the water
// a response unit's copies took over), which the basin's balance reads.

#include <string_view>

#include "framework/diagnostics_log.h"

namespace tolvo {

// Appends `text` to the model log of process `rank`; a log that cannot be opened or
// written loses the text and leaves "WARNING: the model log <name> cannot be written; its
// <what> is skipped" in the diagnostics.
void AppendModelLog(DiagnosticsLog& log, int rank, std::string_view text, std::string_view what = "start line");

}  // namespace tolvo
