#pragma once
// The program's signal handlers: Ctrl-C (SIGINT) asks the running application to stop
// after the current step, SIGUSR1 (which mpirun forwards to every process, and which batch
// schedulers send ahead of a job's time limit) asks it to finish after the step with every
// grid, buffer and the storage content written, a floating-point error (SIGFPE) marks the sub-models so that the
// first of them to look reports it, and marks the thread that received it, so that a loop
// over rows can tell which of its cells it came from (fpe_report.h). Handlers only store
// small integers and print a fixed text with async-signal-safe calls.

#include <array>
#include <csignal>

namespace tolvo {

// What the handlers may touch of the application being run.
struct SignalTargets {
  // The application's InterruptState (0 go on, 1 finish after this step, ...).
  volatile std::sig_atomic_t* interrupt_state = nullptr;
  // The FpeReportState of the nine sub-models that report floating-point errors; the
  // first entry is the soil-water model's, whose state decides whether to mark them all.
  std::array<volatile std::sig_atomic_t*, 9> fpe_report_states{};
};

// Sets or clears (nullptr) the application the handlers act on.
void SetCurrentApplication(const SignalTargets* targets);

void OnCtrlC(int signal_number);
// Marks the process's stop request and says so on the console; stays installed (it only
// stores a flag, so an output write it lands in goes on unharmed). A request that arrives
// while no run steps (during the set-up) waits for the first step of the next run.
void OnStopRequest(int signal_number);
// Whether a stop request has arrived since it was last cleared.
bool StopRequested();
// Clears the stop request (once the processes have agreed on it).
void ClearStopRequest();
// Marks the sub-models and the receiving thread when the soil-water model's report state is
// 0 (one signal, one report); prints "floating point error".
void OnFloatingPointError(int signal_number);
// Installs OnCtrlC for SIGINT.
void ArmCtrlCHandler();
// After a file read: restores the default SIGINT action, or, while an application is
// current (its run goes on), installs OnCtrlC again.
void DisarmCtrlCHandler();
// Keeps Ctrl-C from ending the process while a file is read or written: before a run it
// is ignored; during a run it is taken as always (the handler only stores the request, and
// the read or write goes on), so that a batch job's SIGINT that lands in a write is not lost.
void ShieldFileWorkFromCtrlC();
// Whether a floating-point error marked the calling thread since its last look; clears the
// mark.
bool TakeThreadFpeSignal();
// Installs the Ctrl-C and floating-point handlers (done before each run) and the stop
// request handler.
void InstallSignalHandlers();
// Installs the stop request handler alone (done at start-up, so that a SIGUSR1 during the
// set-up does not end the process).
void InstallStopRequestHandler();
// Whether this process prints the stop request's line on the console (process 0 only: the
// batch system signals every process of the job).
void EchoStopRequest(bool on_this_process);

}  // namespace tolvo
