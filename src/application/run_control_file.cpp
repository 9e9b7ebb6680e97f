/*
 * Runs one control file: registers the application with the signal handlers, runs it, frees its
 * memory, unregisters it, and checks the end date only after a normal end.
 */
#include "application/run_control_file.h"

#include "application/modell_application.h"
#include "framework/signals.h"

namespace tolvo {

int RunControlFile(DiagnosticsLog& log, int argc, char** argv, int position) {
  ModellApplication application(log, argc, argv, position);
  SetCurrentApplication(&application.signal_targets());
  InstallSignalHandlers();
  const int result = application.run();
  application.ClearMemory();
  SetCurrentApplication(nullptr);
  if (result == 0) application.CheckEndDateReached();
  return result;
}

}  // namespace tolvo
