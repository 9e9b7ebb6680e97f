/*
 * Couples the run to an external program through files. At the start of a coupling period, process
 * 0 polls for the external command file while handling Ctrl-C and stop requests. Every process
 * then takes the command it found, and the external grids are read. At the period's end the
 * external statistics are written, and process 0 puts the next command, or the finish command, in
 * place. The mode letter decides when a period starts and when it ends.
 */
#include "application/synchronisation.h"

#include <mpi.h>

#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <thread>

#include "application/interrupt_menu.h"
#include "application/modell_application.h"
#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/signals.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {
namespace {

// Whether the part of the date that the period letter names differs; false for a letter
// that names no part.
bool PartDiffers(char mode, const ModelDate& a, const ModelDate& b) {
  // E.g. with 'D', dates on the 3rd and the 4th differ; with both on the 3rd, a changed hour alone
  // does not count.
  switch (mode) {
    case 'H': return a.hour != b.hour;
    case 'D': return a.day != b.day;
    case 'M': return a.month != b.month;
    case 'Y': return a.year != b.year;
    default: return false;
  }
}

void Pause(const PollPause& pause) {
  std::this_thread::sleep_for(std::chrono::seconds(pause.seconds) + std::chrono::nanoseconds(pause.nanoseconds));
}

// The menu of the wait: the choice read from the keyboard (any other character is 0, a
// choice above 3 is 0); 2 fails with 98.
int AskWhileWaiting(DiagnosticsLog& log, const std::string& path, std::FILE* keyboard) {
  log << "SKIP: \n\nCtrl-C pressed while waiting for " << path
      << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose one of the above "
         "options: "
      << "[end-entry]";
  const int ch = std::getc(keyboard);
  // Only the first character counts: '3' gives 3, '7' is above 3 and gives 0, and a letter or a
  // newline gives 0.
  int choice = ch >= '0' && ch <= '9' ? ch - '0' : 0;
  if (choice > 3) choice = 0;
  // Choice 2 aborts the wait here by raising kStopWithoutSaving, so the buffers are not written.
  if (choice == 2) RaiseError(kStopWithoutSaving);
  ArmCtrlCHandler();
  return choice;
}

std::string FirstLine(std::FILE* file) {
  std::array<char, kMaxCommandLine + 1> buffer{};
  // Reads at most kMaxCommandLine characters; an empty or unreadable file gives an empty string,
  // which CommandState rejects.
  if (std::fgets(buffer.data(), static_cast<int>(buffer.size()), file) == nullptr) return {};
  return buffer.data();
}

}  // namespace

// Takes the word after the first "Command=", made of letters, digits and underscores up to the
// first other character.
std::optional<int> CommandState(std::string_view first_line) {
  constexpr std::string_view kKey = "Command=";
  const std::size_t at = first_line.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view word = first_line.substr(at + kKey.size());
  std::size_t length = 0;
  while (length < word.size() && (std::isalnum(static_cast<unsigned char>(word[length])) != 0 || word[length] == '_')) {
    ++length;
  }
  word = word.substr(0, length);
  // Matched by containment in this order, so SaveAndContinue must come before Continue, which it
  // contains. E.g. "Command=SaveAndContinue" gives 3, while "Command=Halt" gives no state.
  constexpr std::array<std::pair<std::string_view, int>, 4> kWords = {
      {{"SaveAndContinue", 3}, {"Continue", 0}, {"Finish", 1}, {"StopWithoutSaving", 2}}};
  for (const auto& [name, state] : kWords) {
    if (word.find(name) != std::string_view::npos) return state;
  }
  return std::nullopt;
}

PollPause PollPauseOf(long long interval_ms) {
  // E.g. 2500 ms gives 2 s and 500000000 ns; zero or a negative interval gives the default pause.
  if (interval_ms <= 0) return {};
  return {interval_ms / 1000, (interval_ms % 1000) * 1000000};
}

bool SyncDue(char mode, const ModelDate& date, const ModelDate& last) {
  // Mode 'I' synchronises at every step; a letter that PartDiffers does not know never
  // synchronises.
  return mode == 'I' || PartDiffers(mode, date, last);
}

bool EndsCouplingPeriod(char mode, bool end_of_input, const ModelDate& next, const ModelDate& last) {
  return mode == 'I' || end_of_input || PartDiffers(mode, next, last);
}

CalendarEnds CalendarEndsOf(const ModelDate& next, const ModelDate& last, bool end_of_input) {
  // E.g. with next on 1 Feb and last on 31 Jan of the same year, the day and the month end but the
  // year does not; at the end of input all three end.
  return {.day = end_of_input || next.day != last.day,
          .month = end_of_input || next.month != last.month,
          .year = end_of_input || next.year != last.year};
}

void WriteCommandFile(DiagnosticsLog& log, const std::string& target, std::string_view text) {
  const auto fail = [&](const char* what, const std::string& path) {
    fatal(log, kWriteErrorCode, "error ", what, " synchronisation file ", path);
  };
  // Written under the temporary name and renamed only after the write and the close succeeded, so
  // the target is put in place only with the complete text. Each failure is fatal with
  // kWriteErrorCode.
  std::FILE* file = std::fopen(kTemporaryCommandFile, "w");
  if (file == nullptr) fail("opening", kTemporaryCommandFile);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) fail("writing", kTemporaryCommandFile);
  if (std::rename(kTemporaryCommandFile, target.c_str()) != 0) {
    fail("renaming", std::string(kTemporaryCommandFile) + " to " + target);
  }
}

void WriteFinishCommandFile(DiagnosticsLog& log, const std::string& target) {
  WriteCommandFile(log, target, kFinishCommand);
}

int WaitForCommandFile(DiagnosticsLog& log, const std::string& path, long long interval_ms,
                       volatile std::sig_atomic_t& state, std::FILE* keyboard, bool keyboard_is_terminal) {
  log << "waiting for external synchronisation file " << path << "...";
  const PollPause pause = PollPauseOf(interval_ms);
  // What was agreed at the step start, or chosen in the menu, waits for the command here;
  // `state` itself only tells whether Ctrl-C was pressed during the wait.
  int pending = state;
  state = 0;
  std::FILE* file = nullptr;
  bool finish_taken = false;
  for (;;) {
    const bool stop_requested = StopRequested();
    // Only the first such request is acted on (finish_taken). A stop request, or a Ctrl-C nobody
    // can answer, becomes the finish choice instead of the menu.
    if ((stop_requested || (state != 0 && !keyboard_is_terminal)) && !finish_taken) {
      // Nobody can answer the menu: the request ends the run after this step.
      state = 0;
      ArmCtrlCHandler();
      log << "INFO: " << (stop_requested ? "stop requested (SIGUSR1)" : "Ctrl-C (SIGINT) without a terminal")
          << " while waiting for " << path << ": the run ends after this step, writing all grids and buffers"
          << "[end-entry]";
      pending = kFinishChoice;
      finish_taken = true;
    } else if (state != 0 && keyboard_is_terminal) {
      state = 0;
      // A menu answer of 0 keeps the pending state; 1 or 3 replaces it.
      const int choice = AskWhileWaiting(log, path, keyboard);
      if (choice != 0) pending = choice;
    }
    state = 0;
    file = std::fopen(path.c_str(), "r");
    if (file != nullptr) break;
    Pause(pause);
    ArmCtrlCHandler();
  }
  log << "found it! "
      << "[end-entry]";
  const std::string line = FirstLine(file);
  std::fclose(file);
  // A command found in the file wins. Without one, the pending state stands, e.g. a finish taken
  // from SIGUSR1 during the wait.
  state = CommandState(line).value_or(pending);
  return 1;
}

// --- the application's side ------------------------------------------------------------

long ModellApplication::BusyWait(long ticks) {
  // std::clock measures this process's processor time, so the wait spins on a core rather than
  // sleeping.
  const std::clock_t start = std::clock();
  std::clock_t now = start;
  while (now - start < ticks) now = std::clock();
  return static_cast<long>(now);
}

int ModellApplication::WaitForFile(const std::string& path, long long interval_ms) {
  try {
    return WaitForCommandFile(log(), path, interval_ms, InterruptState, stdin, keyboard_is_terminal);
  } catch (const ErrorCode&) {
    // The failure is logged, then rethrown unchanged to the caller.
    log() << "FATAL: Exception in Modellapplication::WaitForFile() caught!"
          << "[end-entry]";
    throw;
  }
}

void ModellApplication::SynchroniseAtStepStart(const ModelDate& date) {
  SyncMode = reader_->GetExternalGridMode();
  if (!SyncDue(SyncMode, date, LastSyncDate)) return;
  // A stop at once agreed at the step start does not wait for the external program.
  if (InterruptState == 2) return;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) WaitForFile(reader_->GetWaitFileName(), reader_->GetWaitInterval());
  MPI_Barrier(MPI_COMM_WORLD);
  // Process 0 alone has read the command; the others take its state.
  int state = rank == 0 ? static_cast<int>(InterruptState) : 0;
  int agreed = 0;
  // The maximum over all processes, where only process 0 contributes a non-zero value, is
  // broadcast, so every process ends with process 0's state.
  MPI_Reduce(&state, &agreed, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
  MPI_Bcast(&agreed, 1, MPI_INT, 0, MPI_COMM_WORLD);
  InterruptState = agreed;
  // Recorded only after a wait has happened, so the next period is measured from this date.
  LastSyncDate = date;
  reader_->ReadExternalGrids(date.year, date.month, date.day, date.hour);
  // The external groundwater table is applied to the soil model after the grids of this date have
  // been read.
  if (reader_->HasExternalGroundwaterTable()) soil_->applyExternalGroundwaterTable(reader_->GetExternalTimeStep());
}

void ModellApplication::SynchroniseAtStepEnd(bool run_ends) {
  // The date of the next step.
  const ModelDate next = DateOfStep();
  SyncMode = reader_->GetExternalGridMode();
  // Within a period the outputs are only accumulated: nothing is written and no barrier is
  // reached.
  if (!EndsCouplingPeriod(SyncMode, end_of_input_, next, LastSyncDate)) {
    reader_->AccumulateExternalOutputs();
    return;
  }
  const CalendarEnds ends = CalendarEndsOf(next, LastSyncDate, end_of_input_);
  reader_->WriteExternalStatistics(next.hour, next.day, next.month, next.year, ends.day, ends.month, ends.year);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) {
    const std::string& inform = reader_->GetInformFileName();
    // The finish command only when the run really ends: the end of a spin-up repetition
    // is an ordinary period end.
    if (end_of_input_ && run_ends) {
      WriteFinishCommandFile(log(), inform);
      // The same finish command also goes to a second file, named with kDoneSuffix.
      WriteFinishCommandFile(log(), inform + std::string(kDoneSuffix));
    } else {
      WriteCommandFile(log(), inform, reader_->GetInformFileText());
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace tolvo
