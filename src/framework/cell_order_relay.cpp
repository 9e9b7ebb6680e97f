// The hand-over of a state from process to process in the order of the cells.

#include "framework/cell_order_relay.h"

#include <mpi.h>

namespace tolvo {
namespace {

constexpr int kCellOrderTag = 7919;

int Rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int Size() {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

}  // namespace

void receive_from_earlier_cells(std::span<double> values) {
  const int rank = Rank();
  if (rank + 1 >= Size() || values.empty()) return;
  MPI_Recv(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, rank + 1, kCellOrderTag, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
}

void send_to_later_cells(std::span<const double> values) {
  const int rank = Rank();
  if (rank == 0 || values.empty()) return;
  MPI_Send(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, rank - 1, kCellOrderTag, MPI_COMM_WORLD);
}

}  // namespace tolvo
