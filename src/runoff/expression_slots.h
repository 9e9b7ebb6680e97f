#pragma once
// Variables of user formulas bound to fixed slots, for a formula that runs cell after cell:
// the names are looked up once, when the formulas are bound, and each run then reads and
// writes its variables by index. ExpressionSlots gives every name one slot (names compared
// without regard to ASCII letter case, as the language compares them); ExpressionSlotValues
// holds one value per slot and whether the slot is defined, and is emptied cell by cell
// without allocating. A program run on slots (ExpressionProgram::Bind) gives the values and
// the errors it gives on a variable list holding the same names.

#include <cassert>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

class ExpressionSlots {
 public:
  // The slot of the name; a new slot for a name not bound yet.
  int Bind(std::string_view name);
  int size() const { return static_cast<int>(names_.size()); }

 private:
  std::vector<std::string> names_;
};

class ExpressionSlotValues {
 public:
  explicit ExpressionSlotValues(int n_slots) : slots_(static_cast<std::size_t>(n_slots) + 2 * kPadding) {}

  // Every slot undefined.
  void Clear() {
    for (std::size_t i = kPadding; i < slots_.size() - kPadding; ++i) slots_[i].defined = false;
  }
  void Set(int slot, double value) {
    Slot& s = slots_[Index(slot)];
    s.value = value;
    s.defined = true;
  }
  // The value of the slot, or null while it is undefined.
  const double* Find(int slot) const {
    const Slot& s = slots_[Index(slot)];
    return s.defined ? &s.value : nullptr;
  }
  // The value of the slot, or the fallback while it is undefined.
  double ValueOr(int slot, double fallback) const {
    const double* value = Find(slot);
    return value != nullptr ? *value : fallback;
  }

 private:
  struct Slot {
    double value = 0;
    bool defined = false;
  };
  // Each thread of a cell loop evaluates with values of its own, written for every cell;
  // the buffers of the threads are allocated one after the other. Unused slots on either
  // side keep the slots of two threads off the same cache lines (two lines of 64 bytes,
  // as processors fetch lines in pairs).
  static constexpr std::size_t kPadding = 128 / sizeof(Slot);

  std::size_t Index(int slot) const {
    assert(slot >= 0 && static_cast<std::size_t>(slot) + 2 * kPadding < slots_.size());
    return static_cast<std::size_t>(slot) + kPadding;
  }
  std::vector<Slot> slots_;
};

}  // namespace tolvo
