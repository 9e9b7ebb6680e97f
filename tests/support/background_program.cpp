/*
 * Starts a job in a child process, either under mpirun or as the program itself, with a filtered
 * environment and its console sent into a file of the work folder. The test then polls that file,
 * finds the rank processes through /proc, signals them and reaps the job. The constructor forks
 * once. WaitForOutput and Wait poll the started pid every 5 ms, and the destructor kills and reaps
 * the job unless Wait has already recorded its end. RankProcesses maps ranks to pids by reading
 * the stat and environ files of mpirun's children.
 */
#include "support/background_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_support.h"

extern char** environ;

namespace tolvo::test {
namespace {

using Clock = std::chrono::steady_clock;
// The sleep between checks of every polling loop here.
constexpr auto kPoll = std::chrono::milliseconds(5);

// The environment of the job: the test's own, without what MPI set for the test itself
// (the job would take itself for a part of the test's job), with the permissions the test
// suite runs with, one thread per process and threads that sleep while they wait.
std::vector<std::string> JobEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    // An entry without '=' has its whole text taken as its name.
    const std::string name = variable.substr(0, variable.find('='));
    const bool from_mpi = name.starts_with("OMPI_") || name.starts_with("PMIX_") || name.starts_with("ORTE_");
    if (from_mpi || name.starts_with("OMP_")) continue;
    environment.push_back(variable);
  }
  for (const char* variable :
       {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1", "OMPI_MCA_rmaps_base_oversubscribe=1",
        "OMPI_MCA_mpi_yield_when_idle=1", "OMP_WAIT_POLICY=passive", "OMP_NUM_THREADS=1"}) {
    environment.emplace_back(variable);
  }
  return environment;
}

// The pointers point into the strings' own buffers and end with the null that execve needs, so
// `texts` must outlive them and must not be resized.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The parent process and the environment variable `name` of process `pid`.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces or ')', so the state and the parent pid are
  // read after the last ')'. For example, "123 (a b) S 45 ..." gives 45.
  const std::size_t close = text.rfind(')');
  // A process that ended in between leaves an empty text, which gives -1.
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

std::string EnvironmentValue(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  // The entries of /proc/<pid>/environ are separated by NUL bytes.
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  }
  return "";
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& arguments, const std::filesystem::path& workdir,
                                     int processes)
    : console_(workdir / ".console"), processes_(processes) {
  std::vector<std::string> command;
  if (processes > 0) {
    command = {TOLVO_MPIEXEC, "--oversubscribe", "-np", std::to_string(processes)};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      // "-x" passes the named sanitizer variable on to every rank.
      if (std::getenv(name) != nullptr) command.insert(command.end(), {"-x", name});
    }
  }
  command.emplace_back(TOLVO_PROGRAM);
  command.insert(command.end(), arguments.begin(), arguments.end());
  // Everything the child needs is built before the fork, so the child does no allocation.
  std::vector<std::string> environment = JobEnvironment();
  std::vector<char*> argv = Pointers(command);
  std::vector<char*> envp = Pointers(environment);
  const std::string directory = workdir.string();
  const std::string console = console_.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 127 is what Wait then reports for a job that could not start.
    if (in < 0 || out < 0 || ::chdir(directory.c_str()) != 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

BackgroundProgram::~BackgroundProgram() {
  // A failed fork leaves pid_ at -1, and a job that Wait reaped is not touched.
  if (pid_ <= 0 || ended_) return;
  // The ranks are killed before mpirun, while mpirun is still their parent, because RankProcesses
  // finds them by their parent pid.
  Signal(RankProcesses(), SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string BackgroundProgram::Output() const { return ReadFile(console_.string()); }

bool BackgroundProgram::WaitForOutput(const std::string& text, int timeout_seconds) const {
  const Clock::time_point end = Clock::now() + std::chrono::seconds(timeout_seconds);
  while (Clock::now() < end) {
    if (Output().find(text) != std::string::npos) return true;
    siginfo_t ended{};
    // WNOWAIT leaves the child unreaped so that Wait can still collect its status. An error from
    // waitid also counts as the job being gone.
    const bool gone = ::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0;
    // The output is read once more, since the job may have written the text just before it ended.
    if (gone) return Output().find(text) != std::string::npos;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

std::vector<pid_t> BackgroundProgram::RankProcesses() const {
  if (processes_ == 0) return {pid_};
  std::vector<pid_t> ranks(static_cast<std::size_t>(processes_), -1);
  // mpirun gets up to 10 seconds to start all ranks. Ranks still missing stay -1, which Signal
  // skips.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
  for (bool complete = false; !complete && Clock::now() < end; std::this_thread::sleep_for(kPoll)) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Only the numeric entries of /proc are processes.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (ParentOf(pid) != pid_) continue;
      const std::string rank = EnvironmentValue(pid, "OMPI_COMM_WORLD_RANK");
      if (rank.empty()) continue;
      const int r = std::stoi(rank);
      // A rank variable outside 0..processes_-1 is ignored.
      if (r >= 0 && r < processes_) ranks[static_cast<std::size_t>(r)] = pid;
    }
    complete = std::find(ranks.begin(), ranks.end(), -1) == ranks.end();
  }
  return ranks;
}

void BackgroundProgram::Signal(const std::vector<pid_t>& processes, int signal_number) {
  for (const pid_t pid : processes) {
    if (pid > 0) ::kill(pid, signal_number);
  }
}

std::optional<int> BackgroundProgram::Wait(int timeout_seconds) {
  const Clock::time_point end = Clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
  ended_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, SIGKILL (9) gives 137.
  return 128 + WTERMSIG(status);
}

}  // namespace tolvo::test
