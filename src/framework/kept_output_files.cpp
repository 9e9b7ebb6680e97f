/*
 * Keeps files open across rewrites of one path: the first request only records the path and
 * returns null, the second opens and keeps the file, and later ones rewind it, up to kMaxKept
 * files.
 */
#include "framework/kept_output_files.h"

#include <cstring>

namespace tolvo {

std::FILE* KeptOutputFiles::reopen_for_rewrite(const std::string& path, const char* mode) {
  if (std::strcmp(mode, "w") != 0 && std::strcmp(mode, "wb") != 0) return nullptr;
  if (const auto kept = kept_.find(path); kept != kept_.end()) {
    std::FILE* file = kept->second.get();
    if (std::fseek(file, 0, SEEK_SET) == 0) return file;
    // A kept file that cannot be rewound is dropped from the table, so the caller's own fopen
    // takes over.
    kept_.erase(kept);
    return nullptr;
  }
  if (written_once_.insert(path).second || kept_.size() >= kMaxKept) return nullptr;
  FilePtr file{std::fopen(path.c_str(), mode)};
  if (!file) return nullptr;
  std::FILE* raw = file.get();
  kept_.emplace(path, std::move(file));
  return raw;
}

void KeptOutputFiles::forget(const std::string& path) { kept_.erase(path); }

}  // namespace tolvo
