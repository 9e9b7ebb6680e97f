#pragma once
// The storage content file of a process is written at the end of a run section by
// section, each sub-model that keeps state adding its own. The sections go into a partial
// file beside it (the file's name with ".partial" appended), which takes the file's place
// only once the last section is complete: a run that fails while writing them (a full
// disk) leaves the file of the earlier run whole, never a file cut after some sections
// that a continued run would read as a cold start of the sub-models whose sections are
// missing.

#include <string>
#include <string_view>

#include "framework/diagnostics_log.h"

namespace tolvo {

// The file the sections are written into while the storage content file at `path` is
// being written.
std::string StorageContentPartialPath(std::string_view path);

// Puts the complete partial file in the place of the storage content file at `path`;
// nothing when no section was written. A failed rename is FATAL with kWriteErrorCode.
void CommitStorageContentFile(DiagnosticsLog& log, const std::string& path);

// Removes the partial file of a write that did not complete.
void DiscardStorageContentFile(const std::string& path) noexcept;

}  // namespace tolvo
