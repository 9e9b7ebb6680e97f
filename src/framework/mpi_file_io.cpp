/*
 * Helpers for MPI file access by the whole run: opening a file on all processes at once, with a
 * failure reported as one fatal error, and ending the run after a write stored fewer values than
 * asked.
 */
#include "framework/mpi_file_io.h"

#include <sys/stat.h>

#include <cstdio>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"

namespace tolvo {

MPI_File OpenForAllProcesses(modelobject& object, const std::string& path, int mode) {
  MPI_File file;
  const int open_result = MPI_File_open(MPI_COMM_WORLD, const_cast<char*>(path.c_str()), mode, MPI_INFO_NULL, &file);
  // A process whose own open succeeded still ends when the check reports a failure, naming the
  // cause "failed on another process".
  if (any_process(open_result != MPI_SUCCESS)) {
    fatal(object.log(), kOutputOrNetCDFError, "error opening ", path, " (",
          (open_result != MPI_SUCCESS ? MpiReason(open_result) : std::string("failed on another process")), ")");
  }
  return file;
}

void EndAfterIncompleteWrite(modelobject& object, const std::string& path) {
  struct stat status {};
  // Only process 0 removes the file, and only a regular file that stat finds.
  const bool removed = object.rank() == 0 && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                       std::remove(path.c_str()) == 0;
  object.log() << "FATAL: cannot write " << path << ": fewer values written than asked (disk full?)"
               << (removed ? "; the incomplete file was removed" : "") << "[end-entry]";
  // WriteError ends the run.
  object.WriteError(path, kWriteErrorCode);
}

}  // namespace tolvo
