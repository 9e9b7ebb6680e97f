#include <gtest/gtest.h>

#include <signal.h>

#include <csignal>
#include <string>

#include "framework/signals.h"

namespace tolvo {
namespace {

TEST(Signals, CtrlCAsksTheRunToFinishOnce) {
  volatile std::sig_atomic_t interrupt = 0;
  SignalTargets targets;
  targets.interrupt_state = &interrupt;
  SetCurrentApplication(&targets);
  InstallSignalHandlers();
  std::raise(SIGINT);
  EXPECT_EQ(interrupt, 1);
  // SIGINT is ignored until the handler is armed again: a second press changes nothing.
  interrupt = 3;
  std::raise(SIGINT);
  EXPECT_EQ(interrupt, 3);
  interrupt = 0;
  ArmCtrlCHandler();
  std::raise(SIGINT);
  EXPECT_EQ(interrupt, 1);
  // A state other than 0 is left as it is.
  interrupt = 2;
  ArmCtrlCHandler();
  std::raise(SIGINT);
  EXPECT_EQ(interrupt, 2);
  SetCurrentApplication(nullptr);
  DisarmCtrlCHandler();
}

// Readers set SIGINT to be ignored while they read and then restore its default action;
// during a run Ctrl-C must still ask the run to finish after a read.
TEST(Signals, AReadDuringARunLeavesCtrlCArmed) {
  volatile std::sig_atomic_t interrupt = 0;
  SignalTargets targets;
  targets.interrupt_state = &interrupt;
  SetCurrentApplication(&targets);
  ShieldFileWorkFromCtrlC();
  DisarmCtrlCHandler();
  std::raise(SIGINT);
  EXPECT_EQ(interrupt, 1);
  SetCurrentApplication(nullptr);
  DisarmCtrlCHandler();
  struct sigaction action {};
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
  // Before a run, a read ignores Ctrl-C.
  ShieldFileWorkFromCtrlC();
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
  DisarmCtrlCHandler();
}

TEST(Signals, AStopRequestIsKeptUntilClearedWhateverCtrlCDoes) {
  InstallStopRequestHandler();
  ClearStopRequest();
  // Before a run is built the request waits for its first step.
  SetCurrentApplication(nullptr);
  std::raise(SIGUSR1);
  EXPECT_TRUE(StopRequested());
  ClearStopRequest();
  volatile std::sig_atomic_t interrupt = 0;
  SignalTargets targets;
  targets.interrupt_state = &interrupt;
  SetCurrentApplication(&targets);
  InstallSignalHandlers();
  // A stop request during a file write arrives, and leaves the interrupt state to the
  // agreement of the next step.
  ShieldFileWorkFromCtrlC();
  std::raise(SIGUSR1);
  EXPECT_TRUE(StopRequested());
  EXPECT_EQ(interrupt, 0);
  // So does a SIGINT during a file write of a run: it asks the run to finish (a batch job's
  // SIGINT that landed in a write was lost).
  std::raise(SIGINT);
  EXPECT_EQ(interrupt, 1);
  // The handler stays installed: a request after the first was taken is marked again.
  ClearStopRequest();
  EXPECT_FALSE(StopRequested());
  std::raise(SIGUSR1);
  EXPECT_TRUE(StopRequested());
  ClearStopRequest();
  SetCurrentApplication(nullptr);
  DisarmCtrlCHandler();
}

TEST(Signals, OnlyTheEchoingProcessPrintsTheStopRequest) {
  InstallStopRequestHandler();
  for (const bool echo : {false, true}) {
    ClearStopRequest();
    EchoStopRequest(echo);
    testing::internal::CaptureStdout();
    std::raise(SIGUSR1);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(StopRequested());
    EXPECT_EQ(console.find("SIGUSR1 received") != std::string::npos, echo) << console;
  }
  ClearStopRequest();
}

TEST(Signals, AFloatingPointErrorMarksEverySubmodelOnce) {
  std::array<volatile std::sig_atomic_t, 8> states{};
  SignalTargets targets;
  for (std::size_t i = 0; i < states.size(); ++i) targets.fpe_report_states[i] = &states[i];
  SetCurrentApplication(&targets);
  InstallSignalHandlers();
  TakeThreadFpeSignal();
  std::raise(SIGFPE);
  for (const auto& state : states) EXPECT_EQ(state, 1);
  // The thread that received it is marked, once.
  EXPECT_TRUE(TakeThreadFpeSignal());
  EXPECT_FALSE(TakeThreadFpeSignal());
  // While the soil model's report is pending, further signals change nothing.
  states[3] = 0;
  std::raise(SIGFPE);
  EXPECT_EQ(states[3], 0);
  EXPECT_FALSE(TakeThreadFpeSignal());
  SetCurrentApplication(nullptr);
  std::signal(SIGFPE, SIG_DFL);
  DisarmCtrlCHandler();
}

}  // namespace
}  // namespace tolvo
