#pragma once
// The interrupt menu of a step: the choice process 0 makes once the processes have agreed
// that the run was interrupted, by Ctrl-C (SIGINT) or by a stop request (SIGUSR1).
//
// Ctrl-C on a terminal shows the menu and reads the choice from the keyboard. A run that
// has no terminal to answer (a batch job, standard input from a file or /dev/null, a job
// in the background) cannot be asked: Ctrl-C there, like a stop request anywhere, takes
// choice 1: the run ends after the step, writing every grid, buffer and the storage
// content.

#include <cstdio>

namespace tolvo {

class DiagnosticsLog;

inline constexpr int kFinishChoice = 1;

// The menu's choice (0 to 9; any other key reads as 0). `stop_requested`: some process
// received SIGUSR1; `keyboard_is_terminal`: the keyboard can answer the menu.
int InterruptChoice(DiagnosticsLog& log, bool stop_requested, bool keyboard_is_terminal, std::FILE* keyboard);

// Whether standard input is a terminal that this process may read, that is, one whose
// foreground it holds (a job in the background would be stopped by the read).
bool KeyboardIsTerminal();

}  // namespace tolvo
