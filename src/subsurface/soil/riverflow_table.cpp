// The river flow table's datatype, reduction and the exchange around a soil sub-step.

#include "subsurface/soil/riverflow_table.h"

#include <array>
#include <cstddef>

#include "framework/cell_order_relay.h"
#include "framework/collective.h"

namespace tolvo {

// There are eight blocks, the first holding ten doubles from flow_mm. The resize to
// sizeof(RiverflowRecord) makes a count of n step over n whole records, padding included. The
// struct type is freed once the resized type exists.
MPI_Datatype MakeRiverflowRecordType() {
  const std::array<int, 8> counts = {10, 1, 1, 1, 1, 1, 1, 1};
  const std::array<MPI_Aint, 8> offsets = {
      offsetof(RiverflowRecord, flow_mm),        offsetof(RiverflowRecord, flowm3s),
      offsetof(RiverflowRecord, speed),          offsetof(RiverflowRecord, area_km2),
      offsetof(RiverflowRecord, reinfiltration), offsetof(RiverflowRecord, reserved),
      offsetof(RiverflowRecord, routing_object), offsetof(RiverflowRecord, channel)};
  const std::array<MPI_Datatype, 8> types = {MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE,
                                             MPI_DOUBLE, MPI_DOUBLE, MPI_INT,    MPI_INT};
  MPI_Datatype fields = MPI_DATATYPE_NULL;
  MPI_Type_create_struct(8, counts.data(), offsets.data(), types.data(), &fields);
  MPI_Datatype record = MPI_DATATYPE_NULL;
  MPI_Type_create_resized(fields, 0, sizeof(RiverflowRecord), &record);
  MPI_Type_free(&fields);
  MPI_Type_commit(&record);
  return record;
}

void RiverflowTableSum(void* in, void* inout, int* len, MPI_Datatype* /*type*/) {
  const auto* a = static_cast<const RiverflowRecord*>(in);
  auto* b = static_cast<RiverflowRecord*>(inout);
  // Only re-infiltration is summed; process 0's flows, areas and codes are left as they were.
  for (int i = 0; i < *len; ++i) b[i].reinfiltration += a[i].reinfiltration;
}

RiverflowExchange::~RiverflowExchange() {
  // MPI objects may not be freed after MPI_Finalize, so the destructor checks first.
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (finalized != 0) return;
  if (sum_ != MPI_OP_NULL) MPI_Op_free(&sum_);
  if (type_ != MPI_DATATYPE_NULL) MPI_Type_free(&type_);
}

void RiverflowExchange::MakeTypeAndSum() {
  // Made lazily on the first exchange; the 1 passed to MPI_Op_create marks the sum as commutative.
  if (type_ == MPI_DATATYPE_NULL) type_ = MakeRiverflowRecordType();
  if (sum_ == MPI_OP_NULL) MPI_Op_create(&RiverflowTableSum, 1, &sum_);
}

void RiverflowExchange::Broadcast(std::span<RiverflowRecord> table) {
  MakeTypeAndSum();
  MPI_Bcast(table.data(), static_cast<int>(table.size()), type_, 0, MPI_COMM_WORLD);
  received_.resize(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) received_[i] = table[i].reinfiltration;
}

void RiverflowExchange::Reduce(std::span<RiverflowRecord> table) {
  int rank = 0;
  // The rank is queried here rather than handed in.
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MakeTypeAndSum();
  const MPI_Datatype type = type_;
  const MPI_Op sum = sum_;
  const int count = static_cast<int>(table.size());
  if (rank == 0) {
    // Process 0 uses MPI_IN_PLACE, so its table is both its contribution and the result.
    MPI_Reduce(MPI_IN_PLACE, table.data(), count, type, sum, 0, MPI_COMM_WORLD);
  } else {
    increments_.assign(table.begin(), table.end());
    for (std::size_t i = 0; i < table.size(); ++i) {
      const double before = i < received_.size() ? received_[i] : 0.0;
      increments_[i].reinfiltration = table[i].reinfiltration - before;
    }
    // The other processes send increments and give no receive buffer, since only the root
    // receives.
    MPI_Reduce(increments_.data(), nullptr, count, type, sum, 0, MPI_COMM_WORLD);
  }
}

void RiverflowExchange::TakeTurns(std::span<const std::uint8_t> drawn) {
  std::vector<int> processes(drawn.begin(), drawn.end());
  // Summing the 0/1 marks gives the number of drawing processes per river; more than 1 means
  // shared.
  all_reduce_sum(processes);
  shared_.assign(processes.size(), 0);
  alone_.assign(processes.size(), 0);
  for (std::size_t i = 0; i < processes.size(); ++i) {
    shared_[i] = processes[i] > 1 ? 1 : 0;
    // Alone needs both a count of 1 and this process's own mark.
    alone_[i] = processes[i] == 1 && drawn[i] != 0 ? 1 : 0;
  }
  takes_.assign(processes.size(), 0.0);
  takes_turns_ = true;
}

void RiverflowExchange::AwaitEarlierTakes(std::span<RiverflowRecord> table) {
  for (std::size_t i = 0; i < table.size() && i < takes_.size(); ++i) takes_[i] = table[i].reinfiltration;
  receive_from_earlier_cells(takes_);
  for (std::size_t i = 0; i < table.size() && i < takes_.size(); ++i) {
    // Rivers drawn on by this process alone keep their own value; all others take the relayed
    // takes.
    if (alone_[i] == 0) table[i].reinfiltration = takes_[i];
  }
}

void RiverflowExchange::PassOnTakes(std::span<const RiverflowRecord> table) {
  // The whole re-infiltration column is sent on, including rivers this process does not draw on.
  for (std::size_t i = 0; i < table.size() && i < takes_.size(); ++i) takes_[i] = table[i].reinfiltration;
  send_to_later_cells(takes_);
}

}  // namespace tolvo
