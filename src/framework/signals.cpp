#include "framework/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tolvo {
namespace {

std::atomic<const SignalTargets*> g_current{nullptr};
// SIGFPE is delivered to the thread whose operation failed: its mark says where.
thread_local volatile std::sig_atomic_t t_fpe_signalled = 0;
volatile std::sig_atomic_t g_stop_requested = 0;
// A batch system sends SIGUSR1 to every process of the job: one line on the console is enough.
volatile std::sig_atomic_t g_echo_stop_request = 1;

void WriteConsole(const char* text) {
  ssize_t ignored = ::write(STDOUT_FILENO, text, std::strlen(text));
  (void)ignored;
}

}  // namespace

void SetCurrentApplication(const SignalTargets* targets) { g_current.store(targets); }

void OnCtrlC(int /*signal_number*/) {
  std::signal(SIGINT, SIG_IGN);
  const SignalTargets* targets = g_current.load();
  if (targets != nullptr && targets->interrupt_state != nullptr && *targets->interrupt_state == 0) {
    *targets->interrupt_state = 1;
    WriteConsole("\nCntr-C pressed! please wait...\n\n");
  }
}

void OnStopRequest(int /*signal_number*/) {
  if (g_stop_requested != 0) return;
  g_stop_requested = 1;
  if (g_echo_stop_request != 0)
    WriteConsole("\nSIGUSR1 received: the run ends after its current step, writing all grids and buffers...\n\n");
}

void EchoStopRequest(bool on_this_process) { g_echo_stop_request = on_this_process ? 1 : 0; }
bool StopRequested() { return g_stop_requested != 0; }
void ClearStopRequest() { g_stop_requested = 0; }

void OnFloatingPointError(int /*signal_number*/) {
  std::signal(SIGFPE, OnFloatingPointError);
  const SignalTargets* targets = g_current.load();
  if (targets == nullptr || targets->fpe_report_states[0] == nullptr || *targets->fpe_report_states[0] != 0) return;
  for (volatile std::sig_atomic_t* state : targets->fpe_report_states) {
    if (state != nullptr) *state = 1;
  }
  t_fpe_signalled = 1;
  WriteConsole("floating point error\n");
}

bool TakeThreadFpeSignal() {
  const bool signalled = t_fpe_signalled != 0;
  t_fpe_signalled = 0;
  return signalled;
}

void ArmCtrlCHandler() { std::signal(SIGINT, OnCtrlC); }
void DisarmCtrlCHandler() {
  // While a run goes on, Ctrl-C keeps asking it to finish: a file read between two writes
  // must not leave SIGINT to end the process without its outputs.
  std::signal(SIGINT, g_current.load() != nullptr ? OnCtrlC : SIG_DFL);
}
void ShieldFileWorkFromCtrlC() {
  // std::signal restarts the interrupted read or write (SA_RESTART) once the handler returns.
  std::signal(SIGINT, g_current.load() != nullptr ? OnCtrlC : SIG_IGN);
}

void InstallStopRequestHandler() {
  struct sigaction action {};
  action.sa_handler = OnStopRequest;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes of files go on where they stopped.
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
}

void InstallSignalHandlers() {
  std::signal(SIGINT, OnCtrlC);
  std::signal(SIGFPE, OnFloatingPointError);
  InstallStopRequestHandler();
}

}  // namespace tolvo
