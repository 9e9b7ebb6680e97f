#pragma once
// Small helpers for files that every process writes together through MPI file access.

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

namespace tolvo {

class modelobject;

// Opens `path` for writing by every process together (MPI_File_open with `mode`). When it
// fails on any process, every process ends with the output error naming the file.
MPI_File OpenForAllProcesses(modelobject& object, const std::string& path, int mode);

// After a write of every process together that fell short on some process: process 0
// removes the incomplete file (never a device), and every process logs the FATAL entry and
// ends with the write error.
void EndAfterIncompleteWrite(modelobject& object, const std::string& path);

template <typename T>
MPI_Datatype MpiFileType() {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, float> || std::is_same_v<T, char>);
  if constexpr (std::is_same_v<T, double>) return MPI_DOUBLE;
  if constexpr (std::is_same_v<T, float>) return MPI_FLOAT;
  return MPI_CHAR;
}

// The MPI library's text for an error code, such as "MPI_ERR_NO_SUCH_FILE: no such file".
inline std::string MpiReason(int result) {
  std::array<char, MPI_MAX_ERROR_STRING> text{};
  int length = 0;
  MPI_Error_string(result, text.data(), &length);
  return std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

// Writes `count` values at a byte offset, in pieces whose counts an int can hold. False
// when a write fails or writes less than asked.
template <typename T>
bool WriteAt(MPI_File file, MPI_Offset offset, const T* values, std::size_t count) {
  constexpr std::size_t kPiece = std::size_t{1} << 28;
  while (count > 0) {
    const int n = static_cast<int>(std::min(count, kPiece));
    MPI_Status status;
    int written = 0;
    if (MPI_File_write_at(file, offset, values, n, MpiFileType<T>(), &status) != MPI_SUCCESS ||
        MPI_Get_count(&status, MpiFileType<T>(), &written) != MPI_SUCCESS || written != n) {
      return false;
    }
    offset += static_cast<MPI_Offset>(n) * static_cast<MPI_Offset>(sizeof(T));
    values += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tolvo
