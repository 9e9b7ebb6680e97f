#pragma once
// The program started in the background, for tests that act on a job while it runs: watch
// its console output, send it signals, and collect its exit status.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvo::test {

class BackgroundProgram {
 public:
  // Starts the program with the arguments in `workdir`, under mpirun with `processes`
  // processes (or directly when processes is 0), each with one OpenMP thread, with
  // standard input from /dev/null (as in a batch job) and standard output and error into
  // the file ".console" of `workdir`.
  BackgroundProgram(const std::vector<std::string>& arguments, const std::filesystem::path& workdir, int processes);
  // Kills the job (SIGKILL to the started process and every process of the job) when it
  // still runs.
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Waits until the console shows `text`; false when the job ended or `timeout_seconds`
  // passed before.
  bool WaitForOutput(const std::string& text, int timeout_seconds) const;
  std::string Output() const;
  // The started process: mpirun, or the program itself.
  pid_t pid() const { return pid_; }
  // The processes of the job's ranks (rank order): the program's processes that mpirun
  // started, or the program itself.
  std::vector<pid_t> RankProcesses() const;
  // Sends the signal to each of the processes.
  static void Signal(const std::vector<pid_t>& processes, int signal_number);
  // Waits for the job to end: its exit status (8 bits), or 128 + the signal that ended it;
  // none when it still runs after `timeout_seconds` (the destructor then kills it).
  std::optional<int> Wait(int timeout_seconds);

 private:
  std::filesystem::path console_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int processes_ = 0;
};

}  // namespace tolvo::test
