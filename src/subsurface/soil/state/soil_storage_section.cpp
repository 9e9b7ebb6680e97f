/*
 * Writes and reads the soil model's "[unsatzon_model]" section of a storage content file as
 * line-based text, and looks for its lake mark. Writing prints the sub-basin codes and six
 * parameter rows. Then, for the water (tracer 0) and each tracer, it prints each sub-basin's
 * flow-time queues of direct runoff and interflow and their outflows. Reading follows the same
 * order through SectionReader: it compares counts, codes and parameters with the current structure
 * and raises a fatal error on any difference, and takes the queue records and outflows over into
 * the runoff concentration. Writer and reader must stay in step, since each trailing label is
 * skipped by whole lines.
 */
#include "subsurface/soil/state/soil_storage_section.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/file_handle.h"

namespace tolvo {
namespace {

// Line buffer for the heading scans. fgets reads a longer line in several pieces.
constexpr int kLineLength = 1200;

// The last line of the section when lakes were on: the lake cells' columns in the state
// grids written with this file are the model's own, so a run that continues from them
// must not saturate them again. Files of runs without lakes, and older files, lack it.
constexpr const char* kLakeStateLabel = "(lake cells hold the state of the writing run)";

// Consumes the rest of the current line, including its newline, so the next fscanf starts after
// the trailing label; it stops at end of file.
void SkipLine(std::FILE* file) {
  int ch = 0;
  while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
  }
}

// The open file while its section is read, and the checks of the values read.
class SectionReader {
 public:
  SectionReader(DiagnosticsLog& log, const std::string& path, std::FILE* file) : log_(log), path_(path), file_(file) {}

  // Declared noreturn. The checks below rely on it not returning, for example require_finite never
  // sees a value that failed to read.
  [[noreturn]] void mismatch(const std::string& label, double current, double stored) {
    log_ << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   " << current
         << "\nbut value in storage file is: " << stored << "\nTolvo throws..."
         << "[end-entry]";
    RaiseError(kStorageFileMismatch);
  }
  [[noreturn]] void unreadable(const std::string& label, double current) {
    log_ << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   " << current
         << "\nbut the storage file holds no readable value there (" << path_ << ", line " << LineAtPosition(file_)
         << ")"
         << "\nTolvo throws..."
         << "[end-entry]";
    RaiseError(kStorageFileMismatch);
  }
  // A value that is no finite number would reach the statistics and the next storage
  // content file: FATAL naming the file and the line.
  void require_finite(double value, const std::string& label) {
    if (std::isfinite(value)) return;
    log_ << "FATAL: error in storage file content reading " << label << " in " << path_ << ", line "
         << LineAtPosition(file_) << ": " << value << " is no finite number"
         << "[end-entry]";
    RaiseError(kStorageFileMismatch);
  }
  // An integer that must equal the current one.
  void exact(const std::string& label, int current) {
    int stored = 0;
    // A failed read, from text that is no integer or from end of file, is reported as unreadable
    // before any comparison.
    if (std::fscanf(file_, "%d", &stored) != 1) unreadable(label, current);
    if (stored != current) mismatch(label, current, stored);
  }
  // A parameter that must agree with the current one within 1e-5 relative.
  void check(double current, const std::string& label) {
    double v = 0;
    if (std::fscanf(file_, "%lf", &v) != 1) unreadable(label, current);
    require_finite(v, label);
    // The difference is taken relative to the stored value, and a stored 0 needs an exact current
    // 0. Example: stored 100 and current 100.0009 give 9e-6, which is accepted; current 100.002
    // gives 2e-5, which is a mismatch.
    const bool differ = v != 0 ? std::fabs((v - current) / v) > 1e-5 : current != 0;
    if (differ) mismatch(label, current, v);
  }
  void record(ZoneRecord& r, const std::string& label) {
    // The five fields go straight into the runoff's record. fscanf returns EOF, a negative number,
    // at end of file; this is clamped to 0, so the message shows how many of the 5 fields were
    // read.
    const int n = std::fscanf(file_, "%lf %lf %lf %lf %lf", &r.n, &r.sx, &r.zonenwert, &r.rel, &r.RelCellSum);
    if (n != 5) mismatch(label, 5, std::max(n, 0));
    for (const double v : {r.n, r.sx, r.zonenwert, r.rel, r.RelCellSum}) require_finite(v, label);
    SkipLine(file_);
  }
  void value(double& v, const std::string& label) {
    // The current value named in the message is the outflow the runoff held before the read.
    if (std::fscanf(file_, "%lf", &v) != 1) unreadable(label, v);
    require_finite(v, label);
    SkipLine(file_);
  }
  void skip_line() { SkipLine(file_); }

 private:
  DiagnosticsLog& log_;
  // Holds a reference, so the caller's path string must outlive the reader, as the local reader in
  // read_soil_storage_section does.
  const std::string& path_;
  std::FILE* file_;
};

}  // namespace

void write_soil_storage_section(DiagnosticsLog& log, const std::string& path, bool append,
                                const SoilStorageStructure& structure, const SoilRunoffConcentration& runoff,
                                bool lakes) {
  // With append the section follows whatever the file already holds; otherwise the file is
  // truncated.
  FilePtr file(std::fopen(path.c_str(), append ? "a" : "w"));
  require(file != nullptr, log, kWriteErrorCode, "error opening storage content file ", path, " for writing");
  std::FILE* f = file.get();
  const int N = structure.subbasins.zone_count;
  // A negative tracer count counts as none, so the loop below always writes at least tracer 0, the
  // water.
  const int T = std::max(structure.n_tracers, 0);
  const SubbasinParameters& sp = structure.parameters;
  const std::span<const int> zone_counts = runoff.zone_counts();
  std::fprintf(f, "[unsatzon_model]\n");
  std::fprintf(f, "%d (number of subasins)\n", N);
  for (int s = 1; s <= N; ++s) {
    // Sub-basins are 1-based, and slot 0 of the zones and parameter vectors is never written.
    // Codes are printed without decimals; the reader compares them as integers with the truncated
    // current code.
    std::fprintf(f, "%.0f\t", structure.subbasins.zones[static_cast<std::size_t>(s)].zonenwert);
  }
  std::fprintf(f, "(code)\n");
  const auto row = [&](const std::vector<double>& v, const char* label) {
    for (int s = 1; s <= N; ++s) std::fprintf(f, "%.17g ", v[static_cast<std::size_t>(s)]);
    std::fprintf(f, "%s\n", label);
  };
  row(sp.kelsqd, "(kelsqd in min)");
  row(sp.kelsqi, "(kelsqi in min)");
  row(sp.flussdichte, "(drainage density)");
  row(sp.kelsqlat, "(inverse recession constant for baseflow [needed when using no groundwater model])");
  row(sp.max_baseflow, "(max. baseflow [needed when using no groundwater model])");
  row(sp.SR_Anteil, "(surface runoff fraction of snowmelt)");
  std::fprintf(f, "%d (number of tracers)\n", T);
  for (int t = 0; t <= T; ++t) {
    const auto ti = static_cast<std::size_t>(t);
    std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
    for (int s = 1; s <= N; ++s) {
      const auto si = static_cast<std::size_t>(s);
      // Each sub-basin line carries its index and zone count. The reader checks both against the
      // current set-up before it takes over that sub-basin's records.
      std::fprintf(f, "%d %d (zone %d and maxzeit)\n", s, zone_counts[si], s);
      for (int z = 1; z <= zone_counts[si]; ++z) {
        const auto zi = static_cast<std::size_t>(z);
        // Queues are indexed [tracer][sub-basin][zone], with zones 1 to the sub-basin's zone
        // count.
        const ZoneRecord& d = runoff.direct_queues()[ti][si][zi];
        const ZoneRecord& i = runoff.interflow_queues()[ti][si][zi];
        std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n", d.n, d.sx,
                     d.zonenwert, d.rel, d.RelCellSum);
        std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n", i.n, i.sx,
                     i.zonenwert, i.rel, i.RelCellSum);
      }
      std::fprintf(f, "%.17g (QDd[%d][%d])\n", runoff.direct_outflow()[ti][si], t, s);
      std::fprintf(f, "%.17g (QIi[%d][%d])\n", runoff.interflow_outflow()[ti][si], t, s);
    }
  }
  // The mark is the section's last line and begins with 1. stored_lake_columns_are_own_state reads
  // that 1 with atoi.
  if (lakes) std::fprintf(f, "1 %s\n", kLakeStateLabel);
  std::fprintf(f, "\n");
  // The error flag is read before closing. The file is released from FilePtr and closed here, so a
  // failed close is reported too. Write and close errors both give kWriteErrorCode.
  const bool write_failed = std::ferror(f) != 0;
  require(std::fclose(file.release()) == 0 && !write_failed, log, kWriteErrorCode,
          "error writing storage content file ", path);
}

// A line starting with '[' is a heading. It opens the section if it names unsatzon_model, and any
// later heading ends the search with false.
bool stored_lake_columns_are_own_state(const std::string& path) {
  const FilePtr file(std::fopen(path.c_str(), "rt"));
  if (!file) return false;
  char line[kLineLength + 1];
  bool in_section = false;
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    if (line[0] == '[') {
      if (in_section) return false;
      in_section = std::strstr(line, "unsatzon_model") != nullptr;
    } else if (in_section && std::strstr(line, kLakeStateLabel) != nullptr) {
      // atoi reads the line's leading integer: only 1 counts as the writing run's own state.
      return std::atoi(line) == 1;
    }
  }
  return false;
}

void read_soil_storage_section(DiagnosticsLog& log, const std::string& path, const SoilStorageStructure& structure,
                               SoilRunoffConcentration& runoff) {
  FilePtr file(std::fopen(path.c_str(), "rt"));
  require(file != nullptr, log, kStorageFileOpenError, "error opening storage content file ", path);
  char line[kLineLength + 1];
  bool found = false;
  // Here any line containing the name counts as the heading, not only one starting with '['.
  // Reading then goes on from the line after it.
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    if (std::strstr(line, "unsatzon_model") != nullptr) {
      found = true;
      break;
    }
  }
  require(found, log, kStorageFileMismatch, "error locking for the section [unsatzon_model] in ", path);
  SectionReader in(log, path, file.get());
  const int N = structure.subbasins.zone_count;
  const int T = std::max(structure.n_tracers, 0);
  const SubbasinParameters& sp = structure.parameters;
  const std::span<const int> zone_counts = runoff.zone_counts();
  in.exact("number of subbasins", N);
  // Skips the label of the count line.
  in.skip_line();
  for (int s = 1; s <= N; ++s) {
    in.exact("subbasin code", static_cast<int>(structure.subbasins.zones[static_cast<std::size_t>(s)].zonenwert));
  }
  // Skips the "(code)" label after the codes.
  in.skip_line();
  const auto row = [&](const std::vector<double>& v, const std::string& label) {
    // Each parameter row is compared value by value before its label is skipped; the labels given
    // here only appear in messages.
    for (int s = 1; s <= N; ++s) in.check(v[static_cast<std::size_t>(s)], label);
    in.skip_line();
  };
  row(sp.kelsqd, "m");
  row(sp.kelsqi, "kelsqi");
  row(sp.flussdichte, "flussdichte");
  row(sp.kelsqlat, "kelsqlat");
  row(sp.max_baseflow, "Q0");
  row(sp.SR_Anteil, "SR_Anteil");
  in.exact("number of tracers", T);
  in.skip_line();
  for (int t = 0; t <= T; ++t) {
    const auto ti = static_cast<std::size_t>(t);
    // Tracer headers and zone lines must match exactly, so reading stops at the first one that
    // differs from the current set-up.
    in.exact("actual tracers(0=runoff)", t);
    in.skip_line();
    for (int s = 1; s <= N; ++s) {
      const auto si = static_cast<std::size_t>(s);
      in.exact("actual zone", s);
      in.exact("maxzeit of actual subbasin", zone_counts[si]);
      in.skip_line();
      for (int z = 1; z <= zone_counts[si]; ++z) {
        const auto zi = static_cast<std::size_t>(z);
        in.record(runoff.direct_queues()[ti][si][zi], "number of fields for zonal statistics QD");
        in.record(runoff.interflow_queues()[ti][si][zi], "number of fields for zonal statistics QI");
      }
      in.value(runoff.direct_outflow()[ti][si], "QDd");
      in.value(runoff.interflow_outflow()[ti][si], "QIi");
    }
  }
}

}  // namespace tolvo
