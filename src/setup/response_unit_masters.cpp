/*
 * Packs the values of the master cells this process computes into records of the unit number
 * followed by every grid value and every level of every stack, gathers the records of all
 * processes with one all-gather, and files them by unit so that any cell can copy its master's
 * values. Also reduces the water taken over by those copies and writes it, per basin cell, into
 * the model log on process 0.
 */
#include "setup/response_unit_masters.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/model_log.h"

namespace tolvo {

void ResponseUnitMasterValues::Exchange(const RunContext& run, std::span<const HruRecord> units,
                                        std::span<const ConstGridView> grids, std::span<const ConstStackView> stacks,
                                        const std::function<bool(int, int)>& computes) {
  // Grids come first, then each stack's levels 0..level_count, so a stack adds level_count + 1
  // values: two grids and one stack of 3 levels give offset 2, width 6 and a record of 7.
  width_ = grids.size();
  stack_offsets_.clear();
  for (const ConstStackView& s : stacks) {
    stack_offsets_.push_back(width_);
    width_ += static_cast<std::size_t>(s.level_count()) + 1;
  }
  // Each record: the unit number, then its values.
  const std::size_t record = width_ + 1;
  std::vector<double>& packed = packed_;
  packed.clear();
  // Unit 0 is unused, so the scan starts at 1.
  for (std::size_t u = 1; u < units.size(); ++u) {
    const int mr = units[u].master_row;
    const int mc = units[u].master_col;
    // Only masters on this process's strip, within the columns and computed here are packed.
    if (!run.strip.contains(mr) || mc < 1 || mc > run.geometry.ncols || !computes(mr, mc)) continue;
    // The unit number travels as a double and is read back by truncation below.
    packed.push_back(static_cast<double>(u));
    for (const ConstGridView& g : grids) packed.push_back(g(mr, mc));
    for (const ConstStackView& s : stacks) {
      for (int l = 0; l <= s.level_count(); ++l) packed.push_back(s(mr, mc, l));
    }
  }

  const int count = static_cast<int>(packed.size());
  std::vector<int>& counts = counts_;
  counts.assign(static_cast<std::size_t>(run.process_count), 0);
  // Counts are in doubles, a multiple of the record length on every process.
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int>& displacements = displacements_;
  displacements.assign(counts.size(), 0);
  int total = 0;
  for (std::size_t p = 0; p < counts.size(); ++p) {
    displacements[p] = total;
    total += counts[p];
  }
  std::vector<double>& all = gathered_;
  all.resize(static_cast<std::size_t>(total));
  MPI_Allgatherv(packed.data(), count, MPI_DOUBLE, all.data(), counts.data(), displacements.data(), MPI_DOUBLE,
                 MPI_COMM_WORLD);

  // Units whose master no record names keep zeros and found_ 0, so has() is false for them.
  values_.assign(units.size() * width_, 0.0);
  found_.assign(units.size(), 0);
  // Records are read with a stride of width_ + 1.
  for (std::size_t at = 0; at + record <= all.size(); at += record) {
    const auto u = static_cast<std::size_t>(all[at]);
    found_[u] = 1;
    for (std::size_t k = 0; k < width_; ++k) values_[u * width_ + k] = all[at + 1 + k];
  }
}

void ResponseUnitMasterValues::CopyTo(std::size_t unit, int r, int c, std::span<const GridView> grids,
                                      std::span<const StackView> stacks) const {
  if (!has(unit)) return;
  for (std::size_t g = 0; g < grids.size(); ++g) grids[g](r, c) = grid(unit, g);
  for (std::size_t s = 0; s < stacks.size(); ++s) {
    for (int l = 0; l <= stacks[s].level_count(); ++l) stacks[s](r, c, l) = level(unit, s, l);
  }
}

void WriteInputTakenOver(DiagnosticsLog& log, int rank, std::string_view what, const ExactSum& taken,
                         const ExactSum& cells) {
  std::array<ExactSum, 2> sums = {taken, cells};
  std::vector<std::int64_t> scratch;
  ReduceExactSums(sums, scratch);
  // The reduction runs on every process; only process 0 writes, and with no cells no line is
  // written, which also avoids dividing by 0.
  if (rank != 0 || sums[1].Value() <= 0) return;
  std::array<char, 512> line;
  const int length = std::snprintf(
      line.data(), line.size(),
      "%s that the non-master cells of hydrologic response units took over from their masters beyond their own: "
      "%.9f mm\n",
      std::string(what).c_str(), sums[0].Value() / sums[1].Value());
  if (length <= 0) return;
  // snprintf returns the length it would have written, so a cut line is clipped to the buffer
  // minus its terminator.
  const std::size_t written = std::min(static_cast<std::size_t>(length), line.size() - 1);
  AppendModelLog(log, 0, std::string_view(line.data(), written), "line of the response units' copies");
}

}  // namespace tolvo
