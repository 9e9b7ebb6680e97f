/*
 * Appends text to the log file of one process rank, named by that rank. The file is opened in
 * append mode, so each call adds to what earlier calls wrote.
 */
#include "framework/model_log.h"

#include <cstdio>
#include <string>

#include "framework/file_handle.h"

namespace tolvo {

void AppendModelLog(DiagnosticsLog& log, int rank, std::string_view text, std::string_view what) {
  const std::string name = "modell_" + std::to_string(rank) + ".log";
  FilePtr file(std::fopen(name.c_str(), "a+"));
  // A short write fails like a failed open: either way the text is lost and only a warning is
  // logged.
  if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
    log << "WARNING: the model log " << name << " cannot be written; its " << std::string(what) << " is skipped"
        << "[end-entry]";
  }
}

}  // namespace tolvo
