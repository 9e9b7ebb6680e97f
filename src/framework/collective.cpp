#include "framework/collective.h"

#include <mpi.h>

namespace tolvo {

namespace {

void all_reduce_in_place(void* values, int count, MPI_Datatype type, MPI_Op op) {
  if (count > 0) MPI_Allreduce(MPI_IN_PLACE, values, count, type, op, MPI_COMM_WORLD);
}

}  // namespace

int agreed_error_code(int code) { return all_reduce_max(code); }

void raise_agreed_error(int code) {
  const int agreed = agreed_error_code(code);
  if (agreed != 0) RaiseError(agreed);
}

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
  if (!values.empty()) MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_INT, 0, MPI_COMM_WORLD);
}
void broadcast_from_process_zero(std::span<double> values) {
  if (!values.empty()) MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}
int broadcast_from_process_zero(int value) {
  broadcast_from_process_zero(std::span<int>(&value, 1));
  return value;
}

std::vector<int> gather_on_process_zero(int value) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  std::vector<int> all(static_cast<std::size_t>(size), 0);
  MPI_Gather(&value, 1, MPI_INT, all.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  return all;
}
void gather_on_process_zero(std::span<const int> mine, std::span<int> all, std::span<const int> counts,
                            std::span<const int> displs) {
  MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT, 0,
              MPI_COMM_WORLD);
}
void gather_on_process_zero(std::span<const double> mine, std::span<double> all, std::span<const int> counts,
                            std::span<const int> displs) {
  MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_DOUBLE, all.data(), counts.data(), displs.data(),
              MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

void all_reduce_sum(std::span<long long> values) {
  all_reduce_in_place(values.data(), static_cast<int>(values.size()), MPI_LONG_LONG, MPI_SUM);
}

}  // namespace tolvo
