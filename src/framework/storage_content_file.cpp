/*
 * Stages the storage content file in a partial file beside it, renames that over the file once
 * every section is written, and removes it when a write is abandoned.
 */
#include "framework/storage_content_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {

std::string StorageContentPartialPath(std::string_view path) { return std::string(path) + ".partial"; }

void CommitStorageContentFile(DiagnosticsLog& log, const std::string& path) {
  const std::string partial = StorageContentPartialPath(path);
  // ENOENT means no section created the partial file, so the earlier file stays in place.
  if (std::rename(partial.c_str(), path.c_str()) == 0 || errno == ENOENT) return;
  fatal(log, kWriteErrorCode, "the storage content file ", path, " cannot be replaced by the sections written into ",
        partial, ": ", std::strerror(errno));
}

void DiscardStorageContentFile(const std::string& path) noexcept {
  std::remove(StorageContentPartialPath(path).c_str());
}

}  // namespace tolvo
