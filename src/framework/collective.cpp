#include "framework/collective.h"

#include <mpi.h>

namespace tolvo {

namespace {

void AllReduceInPlace(void* values, int count, MPI_Datatype type, MPI_Op op) {
  if (count > 0) MPI_Allreduce(MPI_IN_PLACE, values, count, type, op, MPI_COMM_WORLD);
}

}  // namespace

int AgreedErrorCode(int code) { return AllReduceMax(code); }

void RaiseAgreedError(int code) {
  const int agreed = AgreedErrorCode(code);
  if (agreed != 0) RaiseError(agreed);
}

bool AnyProcess(bool condition) { return AllReduceMax(condition ? 1 : 0) != 0; }

void AllReduceMax(std::span<int> values) {
  AllReduceInPlace(values.data(), static_cast<int>(values.size()), MPI_INT, MPI_MAX);
}
void AllReduceMax(std::span<double> values) {
  AllReduceInPlace(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, MPI_MAX);
}
void AllReduceMin(std::span<double> values) {
  AllReduceInPlace(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, MPI_MIN);
}
double AllReduceMax(double value) {
  AllReduceMax(std::span<double>(&value, 1));
  return value;
}
double AllReduceMin(double value) {
  AllReduceMin(std::span<double>(&value, 1));
  return value;
}
int AllReduceMax(int value) {
  AllReduceMax(std::span<int>(&value, 1));
  return value;
}

void BroadcastFromProcessZero(std::span<int> values) {
  if (!values.empty()) MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_INT, 0, MPI_COMM_WORLD);
}
void BroadcastFromProcessZero(std::span<double> values) {
  if (!values.empty()) MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
}
int BroadcastFromProcessZero(int value) {
  BroadcastFromProcessZero(std::span<int>(&value, 1));
  return value;
}

std::vector<int> GatherOnProcessZero(int value) {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  std::vector<int> all(static_cast<std::size_t>(size), 0);
  MPI_Gather(&value, 1, MPI_INT, all.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  return all;
}
void GatherOnProcessZero(std::span<const int> mine, std::span<int> all, std::span<const int> counts,
                         std::span<const int> displs) {
  MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT,
              0, MPI_COMM_WORLD);
}
void GatherOnProcessZero(std::span<const double> mine, std::span<double> all, std::span<const int> counts,
                         std::span<const int> displs) {
  MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_DOUBLE, all.data(), counts.data(), displs.data(),
              MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

}  // namespace tolvo
