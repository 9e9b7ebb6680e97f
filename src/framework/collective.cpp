/*
 * Wraps MPI calls over MPI_COMM_WORLD for the sub-models. Reductions of ints, doubles and long
 * longs go through one helper that skips empty spans, and each scalar form uses its parameter as a
 * one-element buffer and returns the result. Error agreement and any_process ride on the max
 * reduction, so the largest value wins on every process. River flow records travel as a derived
 * datatype that is built and freed within each call. The re-infiltration sum uses a user operation
 * that is created and freed around a single reduction.
 */
#include "framework/collective.h"

#include <mpi.h>

#include <array>
#include <cstddef>

namespace tolvo {

namespace {

// Skipping a zero count means every process must pass the same size; if only some call
// MPI_Allreduce, they wait forever. MPI_IN_PLACE makes the buffer both input and result.
void all_reduce_in_place(void* values, int count, MPI_Datatype type, MPI_Op op) {
  if (count > 0) MPI_Allreduce(MPI_IN_PLACE, values, count, type, op, MPI_COMM_WORLD);
}

}  // namespace

// Codes are compared by value: codes 0, 18 and 98 on three processes give 98 everywhere, and a
// negative code loses to 0.
int agreed_error_code(int code) { return all_reduce_max(code); }

void raise_agreed_error(int code) {
  const int agreed = agreed_error_code(code);
  // Every process sees the same agreed value, so either all throw or none does.
  if (agreed != 0) RaiseError(agreed);
}

// Mapping the flag to 0 or 1 turns the max reduction into a logical OR.
bool any_process(bool condition) { return all_reduce_max(condition ? 1 : 0) != 0; }

void all_reduce_sum(std::span<int> values) {
  all_reduce_in_place(values.data(), static_cast<int>(values.size()), MPI_INT, MPI_SUM);
}
void all_reduce_max(std::span<int> values) {
  all_reduce_in_place(values.data(), static_cast<int>(values.size()), MPI_INT, MPI_MAX);
}
void all_reduce_max(std::span<double> values) {
  all_reduce_in_place(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, MPI_MAX);
}
void all_reduce_min(std::span<double> values) {
  all_reduce_in_place(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, MPI_MIN);
}
// The by-value parameter is the buffer reduced in place, and it is then returned.
double all_reduce_max(double value) {
  all_reduce_max(std::span<double>(&value, 1));
  return value;
}
double all_reduce_min(double value) {
  all_reduce_min(std::span<double>(&value, 1));
  return value;
}
int all_reduce_max(int value) {
  all_reduce_max(std::span<int>(&value, 1));
  return value;
}

void broadcast_from_process_zero(std::span<int> values) {
  // As with the reductions, an empty span skips the call, so every process must pass the same
  // size.
  if (!values.empty()) MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_INT, 0, MPI_COMM_WORLD);
}
void broadcast_from_process_zero(std::span<double> values) {
  if (!values.empty()) MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}
int broadcast_from_process_zero(int value) {
  broadcast_from_process_zero(std::span<int>(&value, 1));
  return value;
}

// Every rank sizes the vector to the process count, but MPI_Gather fills it on process 0 alone.
// With three processes giving 5, 7 and 2, process 0 gets {5, 7, 2}.
std::vector<int> gather_on_process_zero(int value) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  std::vector<int> all(static_cast<std::size_t>(size), 0);
  MPI_Gather(&value, 1, MPI_INT, all.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  return all;
}
void gather_on_process_zero(std::span<const int> mine, std::span<int> all, std::span<const int> counts,
                            std::span<const int> displs) {
  // On every rank, mine.size() must equal the count that process 0 holds for that rank.
  MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT, 0,
              MPI_COMM_WORLD);
}
void gather_on_process_zero(std::span<const double> mine, std::span<double> all, std::span<const int> counts,
                            std::span<const int> displs) {
  MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_DOUBLE, all.data(), counts.data(), displs.data(),
              MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

void all_reduce_sum(std::span<double> values) {
  all_reduce_in_place(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, MPI_SUM);
}

void wait_for_every_process() { MPI_Barrier(MPI_COMM_WORLD); }

// Every send is posted non-blocking before any receive, and one Waitall completes them all. Two
// peers that send to each other at once therefore do not deadlock. The spans must stay valid only
// until this call returns.
void exchange_with_peers(std::span<const SentValues> sends, std::span<const ReceivedValues> receives) {
  std::vector<MPI_Request> requests;
  requests.reserve(sends.size() + receives.size());
  for (const SentValues& s : sends) {
    if (s.values.empty()) continue;
    requests.emplace_back();
    MPI_Isend(s.values.data(), static_cast<int>(s.values.size()), MPI_DOUBLE, s.to, 0, MPI_COMM_WORLD,
              &requests.back());
  }
  for (const ReceivedValues& r : receives) {
    if (r.values.empty()) continue;
    requests.emplace_back();
    MPI_Irecv(r.values.data(), static_cast<int>(r.values.size()), MPI_DOUBLE, r.from, 0, MPI_COMM_WORLD,
              &requests.back());
  }
  if (!requests.empty()) MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

namespace {
// The tag of the messages along a chain of processes, apart from those of the exchanges.
constexpr int kPeerChainTag = 7927;
}  // namespace

void send_to_peer(std::span<const double> values, int to) {
  // This is a blocking standard send under a tag kept apart from the exchanges' tag 0. It may not
  // return until the peer posts receive_from_peer.
  MPI_Send(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, to, kPeerChainTag, MPI_COMM_WORLD);
}

void receive_from_peer(std::span<double> values, int from) {
  MPI_Recv(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, from, kPeerChainTag, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
}

std::vector<int> all_to_all(std::span<const int> mine) {
  // mine must hold exactly one value per process, because the result takes its size from mine.
  std::vector<int> all(mine.size(), 0);
  MPI_Alltoall(mine.data(), 1, MPI_INT, all.data(), 1, MPI_INT, MPI_COMM_WORLD);
  return all;
}
void all_to_all(std::span<const int> mine, std::span<const int> counts, std::span<const int> offsets,
                std::span<int> all, std::span<const int> all_counts, std::span<const int> all_offsets) {
  // Counts and offsets are in elements, not bytes. all_counts[p] on this process must equal
  // counts[this rank] on process p.
  MPI_Alltoallv(mine.data(), counts.data(), offsets.data(), MPI_INT, all.data(), all_counts.data(), all_offsets.data(),
                MPI_INT, MPI_COMM_WORLD);
}
void all_to_all(std::span<const double> mine, std::span<const int> counts, std::span<const int> offsets,
                std::span<double> all, std::span<const int> all_counts, std::span<const int> all_offsets) {
  MPI_Alltoallv(mine.data(), counts.data(), offsets.data(), MPI_DOUBLE, all.data(), all_counts.data(),
                all_offsets.data(), MPI_DOUBLE, MPI_COMM_WORLD);
}

namespace {

// The datatype of one river flow record: its eight fields at their places, the extent that
// of the record (committed; freed with the object).
class RiverflowRecordType {
 public:
  RiverflowRecordType() {
    // The type has one block of ten doubles at flow_mm, five single doubles and two ints. Resizing
    // the extent to sizeof(RiverflowRecord) makes consecutive records step by the C++ size,
    // padding included. The unresized type is freed once the resized one exists.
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
    MPI_Type_create_resized(fields, 0, sizeof(RiverflowRecord), &type_);
    MPI_Type_free(&fields);
    MPI_Type_commit(&type_);
  }
  ~RiverflowRecordType() { MPI_Type_free(&type_); }
  RiverflowRecordType(const RiverflowRecordType&) = delete;
  RiverflowRecordType& operator=(const RiverflowRecordType&) = delete;
  MPI_Datatype get() const { return type_; }

 private:
  MPI_Datatype type_ = MPI_DATATYPE_NULL;
};

// The reduction: for each of the len records, the output's re-infiltration gains the
// input's; every other field of the output stays.
void add_reinfiltration(void* in, void* inout, int* len, MPI_Datatype* /*type*/) {
  const auto* a = static_cast<const RiverflowRecord*>(in);
  auto* b = static_cast<RiverflowRecord*>(inout);
  // With re-infiltration 1.5, 2.0 and 0.5 on processes 0 to 2, process 0's record ends at 4.0.
  for (int i = 0; i < *len; ++i) b[i].reinfiltration += a[i].reinfiltration;
}

}  // namespace

void broadcast_from_process_zero(std::span<RiverflowRecord> records) {
  // The committed type lives only for this call and is freed when `type` goes out of scope. Every
  // process must pass as many records.
  const RiverflowRecordType type;
  MPI_Bcast(records.data(), static_cast<int>(records.size()), type.get(), 0, MPI_COMM_WORLD);
}

void sum_reinfiltration_on_process_zero(std::span<RiverflowRecord> records) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const RiverflowRecordType type;
  MPI_Op sum = MPI_OP_NULL;
  // The flag 1 declares the operation commutative, so MPI may combine the contributions in any
  // order.
  MPI_Op_create(&add_reinfiltration, 1, &sum);
  const int count = static_cast<int>(records.size());
  // Process 0 passes MPI_IN_PLACE, so its own records are both its contribution and the result.
  // The other processes pass no receive buffer, which MPI reads only at the root.
  if (rank == 0) {
    MPI_Reduce(MPI_IN_PLACE, records.data(), count, type.get(), sum, 0, MPI_COMM_WORLD);
  } else {
    MPI_Reduce(records.data(), nullptr, count, type.get(), sum, 0, MPI_COMM_WORLD);
  }
  MPI_Op_free(&sum);
}

void all_reduce_sum(std::span<long long> values) {
  all_reduce_in_place(values.data(), static_cast<int>(values.size()), MPI_LONG_LONG, MPI_SUM);
}

}  // namespace tolvo
