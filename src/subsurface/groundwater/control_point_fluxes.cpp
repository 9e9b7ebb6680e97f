/*
 * Buffers the control point's records in memory and writes them out as tab-separated text. create
 * sizes the buffer and rewrites the file's header; the caller fills records through next_record
 * until full. append then writes the buffered records to the end of the file and empties the
 * buffer, so create must come first.
 */
#include "subsurface/groundwater/control_point_fluxes.h"

#include <algorithm>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "framework/file_handle.h"
#include "framework/signals.h"

namespace tolvo {

void ControlPointFluxes::create(DiagnosticsLog& log, const std::string& file, int row, int col, int n_layers) {
  file_ = file;
  n_layers_ = n_layers;
  const long long n = n_layers;
  // Records per buffer is kBufferBytes over one record's estimated size, at least 1; e.g. 2 layers
  // give 2097152 / (13·8 + 32) = 15420.
  const long long capacity = std::max(1LL, kBufferBytes / ((6 * n + 1) * 8 + 32));
  // One extra entry because next_record pre-increments count_, so entry 0 stays unused.
  records_.assign(static_cast<std::size_t>(capacity) + 1, ControlPointRecord());
  // 6n + 1 values so layer k's six values sit at indices 6k − 5 to 6k.
  for (ControlPointRecord& record : records_) record.values.assign(static_cast<std::size_t>(6 * n + 1), 0.0);
  count_ = 0;
  // "wt" truncates any earlier file.
  FilePtr out(std::fopen(file_.c_str(), "wt"));
  if (!out) {
    log << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"
        << "[end-entry]";
    RaiseError(kPointFileOpenError);
  }
  std::fprintf(out.get(), "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", row, col);
  for (int k = 1; k <= n_layers; ++k) {
    std::fprintf(out.get(), "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t", k, k,
                 k, k, k, k);
  }
  std::fprintf(out.get(), "\n");
}

void ControlPointFluxes::append(DiagnosticsLog& log) {
  // With nothing buffered the file is not opened.
  if (count_ == 0) return;
  ShieldFileWorkFromCtrlC();
  log << "write " << file_;
  FilePtr out(std::fopen(file_.c_str(), "a+"));
  if (!out) {
    log << "[end-entry]";
    log << "FATAL: error opening file " << file_ << "[end-entry]";
    // Re-armed before raising, so a failure does not leave Ctrl-C shielded.
    ArmCtrlCHandler();
    RaiseError(kPointFileAppendError);
  }
  for (std::size_t i = 1; i <= count_; ++i) {
    const ControlPointRecord& rec = records_[i];
    std::fprintf(out.get(), "%ld\t%ld\t%ld\t%ld", static_cast<long>(rec.year), static_cast<long>(rec.month),
                 static_cast<long>(rec.day), static_cast<long>(rec.hour));
    for (int n = 1; n <= n_layers_; ++n) {
      // Offset so that v[1] to v[6] are layer n's values.
      const double* v = rec.values.data() + 6 * (n - 1);
      std::fprintf(out.get(), "\t%g\t%g\t%g\t%g\t%g\t%g", v[1], v[2], v[3], v[4], v[5], v[6]);
    }
    std::fprintf(out.get(), "\n");
  }
  out.reset();
  log << "(" << (6LL * n_layers_ + 5) * static_cast<long long>(count_) * 8 << " of " << kBufferBytes << " buffer-bytes)"
      << "[end-entry]";
  // The buffer refills from entry 1.
  count_ = 0;
  ArmCtrlCHandler();
}

void ControlPointFluxes::clear() {
  // An empty buffer makes holds_cell false and capacity 0.
  records_.clear();
  count_ = 0;
}

}  // namespace tolvo
