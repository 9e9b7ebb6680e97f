#pragma once
// The river flow table between processes. Process 0 holds the routing's values; before a
// soil sub-step every process gets a copy, its river cells add their re-infiltration to
// it, and after the sub-step the additions of every process are summed into process 0's
// copy. Each process sends only what it added during the sub-step (its copy's
// re-infiltration minus the value it received), so water taken before the sub-step is
// counted once, whatever the number of processes.
//
// Where the cells of several processes draw on one river (river cells computed where
// they lie), the processes take their turns in the order of the cells: each receives the
// takes that the processes before it left, its cells take from what the rivers still
// carry, and it hands the takes on. Process 0 comes last and ends with every take, so
// the rivers are shared out as on one process and no reduction follows.

#include <mpi.h>

#include <cstdint>
#include <span>
#include <vector>

#include "framework/riverflow_record.h"

namespace tolvo {

// The MPI datatype of one record: the eight fields as eight blocks at their places, the
// extent that of the record (committed; the caller frees it).
MPI_Datatype MakeRiverflowRecordType();

// The user reduction: for each of the len records, the output's re-infiltration gains the
// input's; every other field of the output stays.
void RiverflowTableSum(void* in, void* inout, int* len, MPI_Datatype* type);

class RiverflowExchange {
 public:
  RiverflowExchange() = default;
  RiverflowExchange(const RiverflowExchange&) = delete;
  RiverflowExchange& operator=(const RiverflowExchange&) = delete;
  // Frees the datatype and the reduction, unless MPI has ended already.
  ~RiverflowExchange();

  // Collective: every process's table becomes process 0's; remembers the re-infiltration
  // each record holds then.
  void Broadcast(std::span<RiverflowRecord> table);
  // Collective: adds every other process's re-infiltration since the broadcast to process
  // 0's records (process 0's own additions are in its copy already).
  void Reduce(std::span<RiverflowRecord> table);

  // Collective: makes the processes take their turns. `drawn` marks (1) the records of the
  // rivers that cells of this process draw on.
  void TakeTurns(std::span<const std::uint8_t> drawn);
  bool takes_turns() const { return takes_turns_; }
  // Per record: 1 where the cells of more than one process draw on the river.
  std::span<const std::uint8_t> shared_rivers() const { return shared_; }
  // Point to point, on a process's turn: every river but those only this process draws on
  // gets the takes the processes before it left.
  void AwaitEarlierTakes(std::span<RiverflowRecord> table);
  // Point to point, after the turn: the takes go to the process whose cells follow.
  void PassOnTakes(std::span<const RiverflowRecord> table);

 private:
  std::vector<double> received_;           // re-infiltration per record after the broadcast
  std::vector<RiverflowRecord> increments_;  // the records sent by a process other than 0
  bool takes_turns_ = false;
  std::vector<std::uint8_t> shared_;  // per record: drawn on by several processes
  std::vector<std::uint8_t> alone_;   // per record: drawn on by this process alone
  std::vector<double> takes_;         // the re-infiltration per record as it travels
  // Made at the first exchange and kept for the run: every sub-step exchanges the table.
  MPI_Datatype type_ = MPI_DATATYPE_NULL;
  MPI_Op sum_ = MPI_OP_NULL;
  void MakeTypeAndSum();
};

}  // namespace tolvo
