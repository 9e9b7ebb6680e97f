/*
 * Writes and reads back the "[SurfaceRoutingModel]" section of the storage content file. The
 * writer prints the sub-basin and tracer counts, then, for each tracer 0..n_tracers and each
 * sub-basin 1..n_subbasins, a line with the sub-basin's zone count, one QD and one QI zone line
 * per zone, and the two outflows. The reader walks the same list line by line. It takes each
 * sub-basin's zone count from `state`, not from the file, so the file's count must match the
 * set-up's. Every count and index read is checked against the set-up, and the first difference is
 * fatal.
 */
#include "runoff/surface_routing/routing_state.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/file_handle.h"

namespace tolvo {
namespace {

// Appended to both cold-start warnings of the reader.
constexpr const char* kColdStartNote =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff and "
    "interflow, as it was before version 9.08.06.";

// The leading numbers of a line (at most `count`); the commentary behind them is skipped.
// A number that is not finite ends them and is kept in `non_finite`.
std::vector<double> LeadingNumbers(const std::string& line, std::size_t count, std::optional<double>& non_finite) {
  // Example: "3 2 (zone 3 and maxzeit)" with count 2 gives {3, 2}; with count 5 parsing stops at
  // "(" and gives only two values.
  std::vector<double> values;
  const char* p = line.c_str();
  while (values.size() < count) {
    char* end = nullptr;
    // strtod skips leading whitespace and also parses "inf" and "nan", which the finiteness check
    // below catches.
    const double v = std::strtod(p, &end);
    // No number at p: the commentary or the line's end has been reached.
    if (end == p) break;
    if (!std::isfinite(v)) {
      non_finite = v;
      break;
    }
    values.push_back(v);
    p = end;
  }
  return values;
}

// `current` is the set-up's value and `stored` is the file's; for a short line, `stored` is the
// count of numbers that could be read.
[[noreturn]] void StorageMismatch(DiagnosticsLog& log, const std::string& label, double current, double stored) {
  fatal(log, kSurfaceStateMismatch, "error in storage file content reading ", label,
        ":\nvalue in actual control is:   ", current, "\nbut value in storage file is: ", stored, "\nTolvo throws...");
}

}  // namespace

void WriteSurfaceRoutingState(DiagnosticsLog& log, const std::string& path, bool append,
                              const FlowTimeQueueState& state, int n_subbasins, int n_tracers) {
  // A section that is missing or cut would start the continued run's flow-time zones cold.
  const auto fail = [&] {
    fatal(log, kWriteErrorCode, "error writing the section [SurfaceRoutingModel] of the storage content file ", path);
  };
  // "a" puts the section behind those already in the file; "w" starts the file anew.
  FilePtr out(std::fopen(path.c_str(), append ? "a" : "w"));
  if (!out) fail();
  std::FILE* file = out.get();
  std::fprintf(file, "[SurfaceRoutingModel]\n%d (number of subasins)\n%d (number of tracers)\n", n_subbasins,
               n_tracers);
  const auto zone_line = [&](const ZoneRecord& z, const char* name) {
    // %.17g prints enough digits for every finite double to read back as the same value.
    std::fprintf(file, "%.17g %.17g %.17g %.17g %.17g (%s.n/.sx/.zonenwert/.rel/.RelCellSum)\n", z.n, z.sx, z.zonenwert,
                 z.rel, z.RelCellSum, name);
  };
  // Block 0 is the water itself and 1..n_tracers the tracers, so n_tracers + 1 blocks in all.
  for (int i = 0; i <= n_tracers; ++i) {
    const auto t = static_cast<std::size_t>(i);
    std::fprintf(file, "%d (0=runoff, 1...9 = tracers)\n", i);
    for (int j = 1; j <= n_subbasins; ++j) {
      const auto k = static_cast<std::size_t>(j);
      // zone_counts is indexed by sub-basin number, starting at 1.
      const int n_z = static_cast<int>(state.zone_counts[k]);
      std::fprintf(file, "%d %d (zone %d and maxzeit)\n", j, n_z, j);
      for (int z = 1; z <= n_z; ++z) {
        zone_line(state.direct_runoff[t][k][static_cast<std::size_t>(z)], "zoneFZT_QD");
        zone_line(state.interflow[t][k][static_cast<std::size_t>(z)], "zoneFZT_QI");
      }
      std::fprintf(file, "%.17g (QDd[%d][%d])\n", state.direct_outflow[t][k], i, j);
      std::fprintf(file, "%.17g (QIi[%d][%d])\n", state.interflow_outflow[t][k], i, j);
    }
  }
  std::fprintf(file, "\n");
  // The error flag is taken before fclose; release() hands the file to fclose so FilePtr does not
  // close it a second time.
  const bool written = std::ferror(file) == 0;
  if (std::fclose(out.release()) != 0 || !written) fail();
}

void ReadSurfaceRoutingState(DiagnosticsLog& log, const std::string& path, FlowTimeQueueState& state, int n_subbasins,
                             int n_tracers) {
  std::ifstream file(path);
  if (!file) {
    log << "WARNING: error opening storage content file " << path << kColdStartNote << "[end-entry]";
    return;
  }
  std::string line;
  long line_number = 0;  // of the line last read
  bool found = false;
  // The first line that contains the name anywhere counts as the header, and reading goes on from
  // the line after it.
  while (std::getline(file, line)) {
    ++line_number;
    if (line.find("SurfaceRoutingModel") != std::string::npos) {
      found = true;
      break;
    }
  }
  if (!found) {
    log << "WARNING: error locking for the section [SurfaceRoutingModel] in " << path << kColdStartNote
        << "[end-entry]";
    return;
  }
  // Every line holds its numbers first; a line that is missing or holds fewer numbers
  // than its item needs fails as a mismatch with the count that could be read.
  // A value that is no finite number would reach the runoff and the next storage content
  // file: FATAL naming the file and the line.
  const auto next = [&](std::size_t count, const std::string& label, double expected) {
    std::vector<double> values;
    std::optional<double> non_finite;
    // At the end of the file, `values` stays empty, so the count check below reports zero numbers
    // read.
    if (std::getline(file, line)) {
      ++line_number;
      values = LeadingNumbers(line, count, non_finite);
    }
    if (non_finite) {
      fatal(log, kSurfaceStateMismatch, "error in storage file content reading ", label, " in ", path, ", line ",
            line_number, ": ", *non_finite, " is no finite number");
    }
    if (values.size() < count) StorageMismatch(log, label, expected, static_cast<double>(values.size()));
    return values;
  };
  const auto check = [&](double stored, double current, const std::string& label) {
    if (stored != current) StorageMismatch(log, label, current, stored);
  };
  // The counts are compared exactly as doubles; the writer prints them as integers with %d.
  check(next(1, "number of subbasins", n_subbasins)[0], n_subbasins, "number of subbasins");
  check(next(1, "number of tracers", n_tracers)[0], n_tracers, "number of tracers");
  for (int i = 0; i <= n_tracers; ++i) {
    const auto t = static_cast<std::size_t>(i);
    check(next(1, "actual tracers(0=runoff)", i)[0], i, "actual tracers(0=runoff)");
    for (int j = 1; j <= n_subbasins; ++j) {
      const auto k = static_cast<std::size_t>(j);
      // The set-up's count; head[1] below must equal it, or the zone lines would be read out of
      // step.
      const int n_z = static_cast<int>(state.zone_counts[k]);
      const std::vector<double> head = next(2, "actual zone", j);
      check(head[0], j, "actual zone");
      check(head[1], n_z, "maxzeit of actual subbasin");
      for (int z = 1; z <= n_z; ++z) {
        // QD before QI for each zone, the order the writer uses.
        for (auto [zones, label] : {std::pair{&state.direct_runoff, "number of fields for zonal statistics QD"},
                                    std::pair{&state.interflow, "number of fields for zonal statistics QI"}}) {
          const std::vector<double> v = next(5, label, 5);
          ZoneRecord& record = (*zones)[t][k][static_cast<std::size_t>(z)];
          record = {v[0], v[1], v[2], v[3], v[4]};
        }
      }
      state.direct_outflow[t][k] = next(1, "QDd[" + std::to_string(i) + "][" + std::to_string(j) + "]", 1)[0];
      state.interflow_outflow[t][k] = next(1, "QIi[" + std::to_string(i) + "][" + std::to_string(j) + "]", 1)[0];
    }
  }
}

}  // namespace tolvo
