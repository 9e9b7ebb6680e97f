#pragma once
// The collective calls sub-models make, over every process of the run. Each is collective:
// every process calls it, in the same order, or the run hangs.
//
// Decisions that one process makes for all (process 0 reads a file, builds a list, checks a
// grid it alone holds whole) end with every process knowing the outcome, so that all stop
// together on a fault instead of leaving the others waiting in their next collective call.

#include <span>
#include <vector>

#include "framework/error_code.h"

namespace tolvo {

// Runs `decide` on process 0 only. An ErrorCode it throws (after writing its FATAL entry)
// reaches every process, and all of them throw it together; otherwise all go on.
template <typename Decide>
void decide_on_process_zero(int rank, Decide&& decide);

// The largest of the processes' error codes (0: none), known to every process.
int agreed_error_code(int code);
// Throws the largest of the processes' error codes on every process, when any is not 0.
void raise_agreed_error(int code);

// Whether the condition holds on any process.
bool any_process(bool condition);

// Element-wise reductions over the processes, in place: every process ends with the result.
void all_reduce_sum(std::span<int> values);
void all_reduce_max(std::span<int> values);
void all_reduce_max(std::span<double> values);
void all_reduce_min(std::span<double> values);
double all_reduce_max(double value);
double all_reduce_min(double value);
int all_reduce_max(int value);

// Process 0's values, given to every process.
void broadcast_from_process_zero(std::span<int> values);
void broadcast_from_process_zero(std::span<double> values);
int broadcast_from_process_zero(int value);

// Every process's value in rank order on process 0; elsewhere as many zeros.
std::vector<int> gather_on_process_zero(int value);
// The processes' values one after the other in rank order into `all` on process 0, process
// p's at displs[p], counts[p] of them (counts and displs as process 0 holds them; `all`
// and both lists are read on process 0 only).
void gather_on_process_zero(std::span<const int> mine, std::span<int> all, std::span<const int> counts,
                            std::span<const int> displs);
void gather_on_process_zero(std::span<const double> mine, std::span<double> all, std::span<const int> counts,
                            std::span<const int> displs);

// Element-wise sums of counts over the processes, in place: every process ends with them.
void all_reduce_sum(std::span<long long> values);

template <typename Decide>
void decide_on_process_zero(int rank, Decide&& decide) {
  int code = 0;
  if (rank == 0) {
    try {
      decide();
    } catch (const ErrorCode& error) {
      code = error.code;
    }
  }
  code = broadcast_from_process_zero(code);
  if (code != 0) RaiseError(code);
}

}  // namespace tolvo
