#pragma once
// Output files that a run writes again and again under the same name (a grid or stack
// written at every step, each time replacing the last) stay open between their writes.
//
// Creating, truncating and closing a file every step costs far more than writing it: the
// file system commits the replaced content on every close, and on a busy disk each step
// then waits for it. A kept file is rewound, written and cut to its new length instead;
// its content is flushed to the system after every write, so a run that stops anywhere
// leaves each file as complete as the last write made it.
//
// A name is kept from its second write on, so that files written once (names with a date
// in them) are closed as before; at most kMaxKept files are kept, the others are opened and
// closed at each write. The kept files are closed when the keeper goes away at the end of
// the run.

#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "framework/file_handle.h"

namespace tolvo {

class KeptOutputFiles {
 public:
  static constexpr std::size_t kMaxKept = 256;

  // The open file of `path` to be written anew from its start (fopen mode "w" or "wb"),
  // positioned at its start; null when the caller is to open and close the file itself.
  // Null as well when a kept file cannot be reopened: the caller's own fopen then reports.
  std::FILE* reopen_for_rewrite(const std::string& path, const char* mode);
  // Closes and forgets the kept file of `path` (after a failed write).
  void forget(const std::string& path);
  std::size_t kept_count() const { return kept_.size(); }

 private:
  std::set<std::string> written_once_;
  std::map<std::string, FilePtr> kept_;
};

}  // namespace tolvo
