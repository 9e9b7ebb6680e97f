#pragma once
// The soil model's section "[unsatzon_model]" of the storage content file: what a later
// run needs to go on where this one stopped. The section holds the sub-basin structure
// (codes and the parameters of the control file, compared on reading: the values in force
// come from the control file) and, per tracer (0: water) and sub-basin, the flow-time
// queues of direct runoff and interflow and the outflows of their linear storages (taken
// over on reading); when lakes were on, a last line marks the lake cells' columns in the
// state grids as the writing run's own. Every real is written with 17 significant digits,
// so that a run restarted from the file continues exactly. Each process writes and reads
// its own file.
//
// Reads and writes no grid: the runoff concentration (soil_runoff_concentration.h) holds
// the queues and outflows.

#include <string>

#include "framework/diagnostics_log.h"
#include "framework/zone_ranking.h"
#include "subsurface/soil/runoff_concentration/soil_runoff_concentration.h"
#include "subsurface/soil/soil_settings.h"

namespace tolvo {

// The structure a section belongs to, as the current control file gives it.
struct SoilStorageStructure {
  const ZoneRanking& subbasins;          // codes of sub-basins 1..N
  const SubbasinParameters& parameters;  // per sub-basin 0..N
  int n_tracers = 0;
};

// Writes the section into the file at `path`, appended or new; a file that cannot be
// opened or written fails with kWriteErrorCode.
void write_soil_storage_section(DiagnosticsLog& log, const std::string& path, bool append,
                                const SoilStorageStructure& structure, const SoilRunoffConcentration& runoff,
                                bool lakes);

// Reads the section of the file at `path` into the queues and outflows of `runoff`, whose
// zones the set-up made. A missing file fails with kStorageFileOpenError; a missing
// section, a structure that does not fit (a code, count or zone count that differs, a
// parameter off by more than 1e-5 relative) or a value that is unreadable or no finite
// number fails with kStorageFileMismatch, naming the item and, for unreadable values, the
// file and line.
void read_soil_storage_section(DiagnosticsLog& log, const std::string& path, const SoilStorageStructure& structure,
                               SoilRunoffConcentration& runoff);

// Whether the section of the file at `path` marks the stored lake columns as the state a
// lake run left behind (false without file, section or mark).
bool stored_lake_columns_are_own_state(const std::string& path);

}  // namespace tolvo
