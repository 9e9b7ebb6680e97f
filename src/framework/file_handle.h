#pragma once
// An open C stdio file owned by one object and closed when the owner goes away. Code that
// must learn whether closing worked releases the pointer and calls fclose itself.

#include <cstdio>
#include <memory>

namespace tolvo {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The line (from 1) on which the read position of `file` stands: one more than the line
// ends before it. Meant for error reports: it reads the file from its start up to the
// position and returns there.
inline long LineAtPosition(std::FILE* file) {
  const long position = std::ftell(file);
  if (position < 0 || std::fseek(file, 0, SEEK_SET) != 0) return 0;
  long line = 1;
  for (long at = 0; at < position; ++at) {
    const int c = std::fgetc(file);
    if (c == EOF) break;
    if (c == '\n') ++line;
  }
  std::fseek(file, position, SEEK_SET);
  return line;
}

}  // namespace tolvo
