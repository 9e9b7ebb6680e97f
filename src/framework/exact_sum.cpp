#include "framework/exact_sum.h"

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

namespace tolvo {

namespace {

constexpr int kLowestExponent = -1074;  // weight of digit 0: the smallest subnormal

}  // namespace

void ExactSum::AddNonFinite(double x) {
  if (std::isnan(x)) {
    ++counters_[2];
  } else if (x > 0) {
    ++counters_[0];
  } else {
    ++counters_[1];
  }
}

void ExactSum::Normalize() {
  // A sum of water depths uses a handful of the digits: those below the lowest non-zero
  // one stay zero, and above the highest the carry runs out. The carry runs up in a
  // register rather than through the next digit in memory.
  const std::size_t top = digits_.size() - 1;
  std::size_t i = 0;
  while (i < top && digits_[i] == 0) ++i;
  std::size_t last = top;
  while (last > i && digits_[last] == 0) --last;
  std::int64_t carry = 0;
  for (; i < top && (i <= last || carry != 0); ++i) {
    const std::int64_t v = digits_[i] + carry;
    // The low 32 bits read as a signed number: v - low is a multiple of 2^32.
    const auto low = static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    digits_[i] = low;
    carry = (v - low) / (std::int64_t{1} << 32);
  }
  digits_[top] += carry;
  pending_ = 0;
}

void ExactSum::Merge(const ExactSum& other) {
  if (pending_ + other.pending_ + 1 >= kMaxPending) Normalize();
  for (std::size_t i = 0; i < digits_.size(); ++i) digits_[i] += other.digits_[i];
  for (std::size_t k = 0; k < counters_.size(); ++k) counters_[k] += other.counters_[k];
  pending_ += other.pending_ + 1;
  if (pending_ >= kMaxPending) Normalize();
}

bool ExactSum::IsZero() const {
  ExactSum copy = *this;
  copy.Normalize();
  return copy.UsedDigits()[1] < 0 && counters_ == std::array<std::int64_t, kCounters>{};
}

std::array<int, 2> ExactSum::UsedDigits() const {
  int first = kDigits;
  int last = -1;
  for (int i = 0; i < kDigits; ++i) {
    if (digits_[static_cast<std::size_t>(i)] == 0) continue;
    if (first == kDigits) first = i;
    last = i;
  }
  return {first, last};
}

void ExactSum::Pack(int first, int last, std::span<std::int64_t> out) const {
  assert(out.size() == static_cast<std::size_t>(last - first + 1 + kCounters));
  std::size_t k = 0;
  for (int i = first; i <= last; ++i) out[k++] = digits_[static_cast<std::size_t>(i)];
  for (const std::int64_t counter : counters_) out[k++] = counter;
}

void ExactSum::Unpack(int first, int last, std::span<const std::int64_t> in) {
  assert(in.size() == static_cast<std::size_t>(last - first + 1 + kCounters));
  digits_.fill(0);
  std::size_t k = 0;
  for (int i = first; i <= last; ++i) digits_[static_cast<std::size_t>(i)] = in[k++];
  for (std::int64_t& counter : counters_) counter = in[k++];
  // Unpacked digits may each be the sum of many processes' normalised digits.
  Normalize();
}

double ExactSum::Value() const {
  const auto& [pos_inf, neg_inf, nan] = counters_;
  if (nan > 0 || (pos_inf > 0 && neg_inf > 0)) return std::numeric_limits<double>::quiet_NaN();
  if (pos_inf > 0) return std::numeric_limits<double>::infinity();
  if (neg_inf > 0) return -std::numeric_limits<double>::infinity();

  ExactSum m = *this;
  m.Normalize();
  // With balanced digits the sign of the sum is the sign of its highest non-zero digit.
  int top_balanced = kDigits - 1;
  while (top_balanced >= 0 && m.digits_[static_cast<std::size_t>(top_balanced)] == 0) --top_balanced;
  if (top_balanced < 0) return 0.0;
  int lowest = 0;
  while (m.digits_[static_cast<std::size_t>(lowest)] == 0) ++lowest;
  const bool negative = m.digits_[static_cast<std::size_t>(top_balanced)] < 0;
  // Digits in [0, 2^32) from here on: the magnitude as a plain binary number. The top digit
  // is positive and takes up the borrows from below; the digits above it stay zero.
  const std::int64_t sign = negative ? -1 : 1;
  std::int64_t carry = 0;
  for (int i = lowest; i < top_balanced; ++i) {
    const std::int64_t v = sign * m.digits_[static_cast<std::size_t>(i)] + carry;
    const std::int64_t low = v & 0xffffffff;
    m.digits_[static_cast<std::size_t>(i)] = low;
    carry = (v - low) / (std::int64_t{1} << 32);
  }
  m.digits_[static_cast<std::size_t>(top_balanced)] = sign * m.digits_[static_cast<std::size_t>(top_balanced)] + carry;
  int top = top_balanced;
  while (top > 0 && m.digits_[static_cast<std::size_t>(top)] == 0) --top;
  const auto digit = [&m](int i) -> std::uint64_t {
    return i < 0 ? 0 : static_cast<std::uint64_t>(m.digits_[static_cast<std::size_t>(i)]);
  };
  // Highest set bit of the magnitude.
  const int top_bit = top * 32 + static_cast<int>(std::bit_width(digit(top))) - 1;
  if (top_bit + kLowestExponent >= 1024) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  double magnitude = 0;
  if (top_bit < 53) {
    // At most 53 significant bits above the smallest subnormal: exactly representable.
    const std::uint64_t value = digit(0) | (digit(1) << 32);
    magnitude = std::ldexp(static_cast<double>(value), kLowestExponent);
  } else {
    // The 64 bits from top_bit down, and whether any lower bit is set.
    const int low_bit = top_bit - 63;
    std::uint64_t window = 0;
    for (int b = top * 32; b >= low_bit - 31; b -= 32) {
      const int i = b / 32;
      if (i < 0) break;
      const int offset = i * 32 - low_bit;  // position of digit i's bit 0 in the window
      const std::uint64_t d = digit(i);
      if (offset >= 0) {
        window |= d << offset;
      } else if (offset > -32) {
        window |= d >> -offset;
      }
    }
    bool sticky = false;
    for (int i = lowest; i * 32 < low_bit && !sticky; ++i) {
      const int bits_below = low_bit - i * 32;  // bits of digit i under the window
      const std::uint64_t d = digit(i);
      sticky = bits_below >= 32 ? d != 0 : (d & ((std::uint64_t{1} << bits_below) - 1)) != 0;
    }
    // Round the 64-bit window to 53 bits, to nearest with ties to even.
    std::uint64_t mantissa = window >> 11;
    const std::uint64_t rest = window & 0x7ff;
    if (rest > 0x400 || (rest == 0x400 && (sticky || (mantissa & 1) != 0))) ++mantissa;
    magnitude = std::ldexp(static_cast<double>(mantissa), low_bit + 11 + kLowestExponent);
  }
  return negative ? -magnitude : magnitude;
}

std::int32_t SparseExactSums::NewGroup(std::size_t g) {
  const auto first = static_cast<std::int32_t>(pool_.size());
  made_.push_back(g);
  pool_.resize(pool_.size() + per_group_);
  first_[g] = first;
  return first;
}

void SparseExactSums::Clear() {
  for (ExactSum& sum : pool_) sum.Clear();
}

void SparseExactSums::Merge(const SparseExactSums& other) {
  assert(other.groups() == groups() && other.per_group_ == per_group_);
  for (std::size_t j = 0; j < other.made_.size(); ++j) {
    ExactSum* group = Group(other.made_[j]);
    for (std::size_t k = 0; k < per_group_; ++k) group[k].Merge(other.pool_[j * per_group_ + k]);
  }
}

namespace {

// Up to this many packed integers the sums travel with every digit, in one collective
// call; larger sets first agree on the window of digits in use, which takes a second one.
// A step makes many small reductions (the zone tables of every sub-model), and on a
// machine with other work each synchronisation point waits for the scheduler, which costs
// far more than a message of this size.
constexpr std::size_t kWholeDigitsLimit = 8192;

// Collective: adds the packed digits of every process, in place on process 0 or on every
// process; whether this process received the sums.
bool AddPacked(std::span<std::int64_t> packed, bool everywhere) {
  const int count = static_cast<int>(packed.size());
  if (everywhere) {
    MPI_Allreduce(MPI_IN_PLACE, packed.data(), count, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    return true;
  }
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) {
    MPI_Reduce(packed.data(), nullptr, count, MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    return false;
  }
  MPI_Reduce(MPI_IN_PLACE, packed.data(), count, MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
  return true;
}

// The window of digits the sums of a reduction travel with. Every process passes the same
// number of sums, so all of them choose alike: a few sums travel with all their digits, in
// one collective call; more take the window that holds every process's non-zero digits,
// agreed in a first call (the lowest first digit and the highest last digit, negated, so
// that one MPI_MIN finds both). A wider window than a sum needs changes nothing: the
// digits outside its own are zero.
class DigitWindow {
 public:
  explicit DigitWindow(std::size_t n_sums)
      : whole_(n_sums * (ExactSum::kDigits + ExactSum::kCounters) <= kWholeDigitsLimit) {
    if (whole_) window_ = {0, 1 - ExactSum::kDigits};
  }
  // Normalises a sum of this process (as Pack needs it) and widens the window to its digits.
  void Take(ExactSum& sum) {
    sum.Normalize();
    if (whole_) return;
    const std::array<int, 2> used = sum.UsedDigits();
    window_[0] = std::min(window_[0], used[0]);
    window_[1] = std::min(window_[1], -used[1]);
  }
  // Collective (where the window is agreed): the first and last digit that travel.
  std::array<int, 2> Agree() {
    if (!whole_) MPI_Allreduce(MPI_IN_PLACE, window_.data(), 2, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return {window_[0], std::max(-window_[1], window_[0] - 1)};
  }

 private:
  bool whole_;
  std::array<int, 2> window_{ExactSum::kDigits, 1};
};

// Sums the groups of every process on process 0, or on every process.
void CombineExactSums(std::span<const std::span<ExactSum>> groups, std::vector<std::int64_t>& scratch,
                      bool everywhere) {
  int n_processes = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n_processes);
  if (n_processes == 1) {
    // Nothing to add: the sums end normalised, as the reduction leaves them.
    for (const std::span<ExactSum> sums : groups) {
      for (ExactSum& sum : sums) sum.Normalize();
    }
    return;
  }
  std::size_t n_sums = 0;
  for (const std::span<ExactSum> sums : groups) n_sums += sums.size();
  DigitWindow window(n_sums);
  for (const std::span<ExactSum> sums : groups) {
    for (ExactSum& sum : sums) window.Take(sum);
  }
  const auto [first, last] = window.Agree();
  const auto per_sum = static_cast<std::size_t>(last - first + 1 + ExactSum::kCounters);
  const std::size_t total = per_sum * n_sums;
  if (scratch.size() < total) scratch.resize(total);
  const std::span<std::int64_t> packed(scratch.data(), total);
  std::size_t k = 0;
  for (const std::span<ExactSum> sums : groups) {
    for (const ExactSum& sum : sums) sum.Pack(first, last, packed.subspan(k++ * per_sum, per_sum));
  }

  if (!AddPacked(packed, everywhere)) return;
  k = 0;
  for (const std::span<ExactSum> sums : groups) {
    for (ExactSum& sum : sums) sum.Unpack(first, last, packed.subspan(k++ * per_sum, per_sum));
  }
}

// The packed integers of one piece of a sequence's reduction (1 MiB).
constexpr std::size_t kPieceLimit = std::size_t{1} << 17;

// Adds the sparse sums of every process; the totals go to process 0, or to every process.
void CombineSparseExactSums(std::span<SparseExactSums* const> sums, std::span<const std::span<double>> totals,
                            std::vector<std::int64_t>& scratch, bool everywhere) {
  // The sums of every set as one sequence, set by set; each pass below runs through
  // it in order, so the set of sum k is found from the set of the sum before.
  struct Cursor {
    std::span<SparseExactSums* const> sums;
    std::size_t set = 0;
    std::size_t begin = 0;
    // The set of sum k (set) and k's index among its sums.
    std::size_t Locate(std::size_t k) {
      if (k < begin) set = begin = 0;
      while (k >= begin + Size(set)) begin += Size(set++);
      return k - begin;
    }
    std::size_t Size(std::size_t i) const { return sums[i]->groups() * sums[i]->sums_per_group(); }
    ExactSum* At(std::size_t k) {
      const std::size_t i = Locate(k);
      ExactSum* group = sums[set]->Find(i / sums[set]->sums_per_group());
      return group == nullptr ? nullptr : group + i % sums[set]->sums_per_group();
    }
  };
  Cursor cursor{sums};
  std::size_t n_sums = 0;
  for (std::size_t i = 0; i < sums.size(); ++i) n_sums += cursor.Size(i);

  int n_processes = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n_processes);
  const auto hand_total = [&](std::size_t k, const ExactSum& total) {
    const std::size_t i = cursor.Locate(k);
    assert(i < totals[cursor.set].size());
    totals[cursor.set][i] = total.Value();
  };
  if (n_processes == 1) {
    // Nothing to add: the totals are this process's sums.
    const ExactSum zero;
    for (std::size_t k = 0; k < n_sums; ++k) {
      const ExactSum* sum = cursor.At(k);
      hand_total(k, sum != nullptr ? *sum : zero);
    }
    return;
  }
  DigitWindow window(n_sums);
  for (std::size_t k = 0; k < n_sums; ++k) {
    if (ExactSum* sum = cursor.At(k); sum != nullptr) window.Take(*sum);
  }
  const auto [first, last] = window.Agree();
  const auto per_sum = static_cast<std::size_t>(last - first + 1 + ExactSum::kCounters);
  // Every process cuts the sequence into the same pieces.
  const std::size_t piece_sums = std::max<std::size_t>(1, kPieceLimit / per_sum);
  ExactSum total;
  for (std::size_t begin = 0; begin < n_sums; begin += piece_sums) {
    const std::size_t end = std::min(n_sums, begin + piece_sums);
    const std::size_t words = (end - begin) * per_sum;
    if (scratch.size() < words) scratch.resize(words);
    const std::span<std::int64_t> packed(scratch.data(), words);
    for (std::size_t k = begin; k < end; ++k) {
      const std::span<std::int64_t> out = packed.subspan((k - begin) * per_sum, per_sum);
      if (const ExactSum* sum = cursor.At(k); sum != nullptr) {
        sum->Pack(first, last, out);
      } else {
        std::fill(out.begin(), out.end(), 0);
      }
    }
    if (!AddPacked(packed, everywhere)) continue;
    for (std::size_t k = begin; k < end; ++k) {
      total.Unpack(first, last, packed.subspan((k - begin) * per_sum, per_sum));
      hand_total(k, total);
    }
  }
}

}  // namespace

void ReduceSparseExactSums(std::span<SparseExactSums* const> sums, std::span<const std::span<double>> totals,
                           std::vector<std::int64_t>& scratch) {
  CombineSparseExactSums(sums, totals, scratch, false);
}

void AllReduceSparseExactSums(std::span<SparseExactSums* const> sums, std::span<const std::span<double>> totals,
                              std::vector<std::int64_t>& scratch) {
  CombineSparseExactSums(sums, totals, scratch, true);
}

void ReduceExactSums(std::span<ExactSum> sums, std::vector<std::int64_t>& scratch) {
  const std::span<ExactSum> group[] = {sums};
  CombineExactSums(group, scratch, false);
}

void ReduceExactSums(std::span<const std::span<ExactSum>> groups, std::vector<std::int64_t>& scratch) {
  CombineExactSums(groups, scratch, false);
}

void AllReduceExactSums(std::span<const std::span<ExactSum>> groups, std::vector<std::int64_t>& scratch) {
  CombineExactSums(groups, scratch, true);
}

}  // namespace tolvo
