#pragma once
// The values of the master cells of the hydrologic response units, whichever process
// computes them.
//
// During a spin-up with response units every other cell of a unit takes the values of its
// unit's master cell. The master may lie on another process's rows: each process packs the
// values of the masters it computes, and one all-gather hands them to every process, so
// that a cell copies the same values under any number of processes. Units whose master no
// process computes have no values; their cells keep their own.

#include <cstddef>
#include <functional>
#include <string_view>
#include <span>
#include <vector>

#include "framework/exact_sum.h"
#include "framework/matrix.h"
#include "framework/run_context.h"
#include "setup/spin_up.h"

namespace tolvo {

class DiagnosticsLog;

class ResponseUnitMasterValues {
 public:
  // Collective: every process calls it with the same units and the same number of grids
  // and stacks (of the same levels). `computes(r, c)` tells whether this process computes
  // the cell (a master it computes is packed; it is asked only for rows of the strip).
  void Exchange(const RunContext& run, std::span<const HruRecord> units, std::span<const ConstGridView> grids,
                std::span<const ConstStackView> stacks, const std::function<bool(int, int)>& computes);

  // Whether unit `unit` has a master that some process computes.
  bool has(std::size_t unit) const { return unit < found_.size() && found_[unit] != 0; }
  // The value of grid `g` (in the order given to Exchange) at the unit's master.
  double grid(std::size_t unit, std::size_t g) const { return values_[unit * width_ + g]; }
  // Level `l` of stack `s` at the unit's master.
  double level(std::size_t unit, std::size_t s, int l) const {
    return values_[unit * width_ + stack_offsets_[s] + static_cast<std::size_t>(l)];
  }

  // Cell (r, c) takes the master values of its unit in every grid and stack (all levels),
  // given in the order of Exchange; nothing changes for a unit without values.
  void CopyTo(std::size_t unit, int r, int c, std::span<const GridView> grids,
              std::span<const StackView> stacks = {}) const;

 private:
  std::size_t width_ = 0;                   // values per unit
  std::vector<std::size_t> stack_offsets_;  // where each stack's level 0 stands in a unit's values
  std::vector<double> values_;              // width_ values per unit, unit 0 unused
  std::vector<char> found_;                 // per unit: some process computes its master
  // Buffers of the exchange, kept so that the steps after the first allocate nothing.
  std::vector<double> packed_;
  std::vector<int> counts_;
  std::vector<int> displacements_;
  std::vector<double> gathered_;
};

// The water input that the non-master cells of response units took over from their masters
// beyond what the sub-model above gave them (`taken`, mm summed over this process's cells
// and the run), as mm over the basin's `cells`, into the model log modell_0.log, where the
// basin's balance books it as water the copies made. Collective: every process calls it.
void WriteInputTakenOver(DiagnosticsLog& log, int rank, std::string_view what, const ExactSum& taken,
                         const ExactSum& cells);

}  // namespace tolvo
