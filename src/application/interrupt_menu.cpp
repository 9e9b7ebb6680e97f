/*
 * Picks the interrupt menu's choice: a stop request, or a keyboard that cannot answer, ends the
 * run after the step without asking; otherwise the menu is logged and one key is read.
 */
#include "application/interrupt_menu.h"

#include <unistd.h>

#include "framework/diagnostics_log.h"

namespace tolvo {

int InterruptChoice(DiagnosticsLog& log, bool stop_requested, bool keyboard_is_terminal, std::FILE* keyboard) {
  if (stop_requested) {
    log << "INFO: stop requested (SIGUSR1): the run ends after this step, writing all grids and buffers"
        << "[end-entry]";
    return kFinishChoice;
  }
  if (!keyboard_is_terminal) {
    log << "INFO: Ctrl-C (SIGINT) without a terminal to answer the menu: the run ends after this step, writing all "
           "grids and buffers (choice 1)"
        << "[end-entry]";
    return kFinishChoice;
  }
  log << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all "
         "grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one "
         "of the above options: "
      << "[end-entry]";
  const int ch = std::getc(keyboard);
  // Only the first character counts: '3' gives 3, while a letter or EOF gives 0, so the run
  // continues.
  return (ch >= '0' && ch <= '9') ? ch - '0' : 0;
}

// The process group holds the terminal's foreground when tcgetpgrp equals getpgrp.
bool KeyboardIsTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

}  // namespace tolvo
