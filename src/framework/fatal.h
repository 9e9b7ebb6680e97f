#pragma once
// A fatal error in one call: writes the "FATAL: " entry from its pieces to the diagnostics
// log and throws the error code, which the program entry turns into the abort code.
//
//   fatal(log, kReadErrorCode, "cannot read ", file_name, " in line ", line);
//   require(count > 0, log, kMissingControlItem, "no soil layers in ", file_name);
//
// The pieces are written one after the other, exactly as `log << piece` would write them,
// so an entry reads the same whichever way it is raised.

#include <string>
#include <string_view>
#include <type_traits>

#include "framework/diagnostics_log.h"
#include "framework/error_code.h"

namespace tolvo {

namespace detail {

inline void WritePiece(DiagnosticsLog& log, std::string_view piece) { log << std::string(piece); }
inline void WritePiece(DiagnosticsLog& log, const char* piece) { log << piece; }
inline void WritePiece(DiagnosticsLog& log, const std::string& piece) { log << piece; }
template <typename T>
requires(std::is_arithmetic_v<T>) void WritePiece(DiagnosticsLog& log, T value) { log << value; }

}  // namespace detail

template <typename... Pieces>
[[noreturn]] void fatal(DiagnosticsLog& log, int code, const Pieces&... pieces) {
  log << "FATAL: ";
  (detail::WritePiece(log, pieces), ...);
  log << "[end-entry]";
  RaiseError(code);
}

// Raises the fatal error unless `condition` holds; the pieces are only written when it fails.
template <typename... Pieces>
void require(bool condition, DiagnosticsLog& log, int code, const Pieces&... pieces) {
  if (!condition) fatal(log, code, pieces...);
}

}  // namespace tolvo
