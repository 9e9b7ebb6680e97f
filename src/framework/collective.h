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
#include "framework/riverflow_record.h"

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

// Element-wise sum of doubles over the processes, in place: every process ends with the
// result. The order in which the processes' values are added is MPI's: for counts and other
// exact sums, or values only reported.
void all_reduce_sum(std::span<double> values);
// Waits until every process has come here.
void wait_for_every_process();

// Values sent to, or received from, one other process (or this one).
struct SentValues {
  std::span<const double> values;
  int to = 0;
};
struct ReceivedValues {
  std::span<double> values;
  int from = 0;
};
// Point to point: posts every send, then every receive, and waits for all of them; empty
// ones are skipped. Each must meet the matching call of its peer with as many values.
void exchange_with_peers(std::span<const SentValues> sends, std::span<const ReceivedValues> receives);

// Point to point, for work handed along a chain of processes: sends `values` to process
// `to`, or receives as many from process `from` (waiting for them). Each send must meet a
// receive of its peer with as many values; between two processes they meet in order.
void send_to_peer(std::span<const double> values, int to);
void receive_from_peer(std::span<double> values, int from);

// Every process gives one value to each process: `mine[p]` goes to process p, and the
// result holds at p what process p gave this one.
std::vector<int> all_to_all(std::span<const int> mine);
// Every process sends counts[p] of its values, from offsets[p] on, to process p, and
// receives all_counts[p] values from process p into `all` from all_offsets[p] on.
void all_to_all(std::span<const int> mine, std::span<const int> counts, std::span<const int> offsets,
                std::span<int> all, std::span<const int> all_counts, std::span<const int> all_offsets);
void all_to_all(std::span<const double> mine, std::span<const int> counts, std::span<const int> offsets,
                std::span<double> all, std::span<const int> all_counts, std::span<const int> all_offsets);

// The river flow table, one record per sub-basin: process 0's records, given to every
// process.
void broadcast_from_process_zero(std::span<RiverflowRecord> records);
// Adds the re-infiltration of every other process's records to that of process 0's, in
// place on process 0; every other field of process 0's records stays.
void sum_reinfiltration_on_process_zero(std::span<RiverflowRecord> records);

}  // namespace tolvo
